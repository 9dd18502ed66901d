#pragma once
// How well a catalog row would run on this machine, and the one row to recommend for a goal.
// Pure arithmetic over the constant rows and the probed hardware.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ai/local_catalog/catalog.hpp"
#include "ai/vram/vram.hpp"

namespace tarnvik::ai::local_catalog {

// Best first.
enum class ModelFit : uint8_t { Fits = 0, FitsWithOffload = 1, CruelSpeed = 2, WontFit = 3 };

// The GB the row wants: size × 1.15 + 0.8, in single precision.
double model_need_gb(const LocalModelEntry& row);

ModelFit assess_model_fit(const vram::HardwareProfile& hw, const LocalModelEntry& row);

// The best runnable candidate: lowest class, then quantisation preference, then smaller size.
const LocalModelEntry* best_in_family(const vram::HardwareProfile& hw,
                                      std::span<const LocalModelEntry* const> candidates);

struct FamilyPick {
    ModelFit fit = ModelFit::WontFit;
    bool tag_is_primary = false;
    int32_t size_score = 0;  // params × −10, truncated
    const LocalModelEntry* entry = nullptr;
};

std::optional<FamilyPick> pick_family_entry(CatalogGoal goal, const vram::HardwareProfile& hw,
                                            const CatalogRepo& repo);

// The recommendation for a goal (9, all, never matches a primary tag), or none.
const LocalModelEntry* recommend_local_models(const vram::HardwareProfile& hw, CatalogGoal goal);

}  // namespace tarnvik::ai::local_catalog
