/*
 * Estimates the memory a model needs, rates that against the machine, and recommends a single row.
 * recommend_local_models walks the grouped catalog, pick_family_entry reduces each repository to
 * its best row, and pick_less ranks those winners against each other. The comparisons rely on
 * ModelFit values running from best to worst, so reordering that enum would change the
 * recommendations.
 */
#include "ai/local_catalog/fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnvik::ai::local_catalog {
namespace {

bool pick_less(const FamilyPick& a, const FamilyPick& b) {
    if (a.fit != b.fit) return a.fit < b.fit;
    if (a.tag_is_primary != b.tag_is_primary) return a.tag_is_primary;
    return a.size_score < b.size_score;
}

// Negated so that a lower score means a larger model: 8B scores -80 and goes ahead of 4B at -40.
// NaN scores 0, and the clamps come before the cast because converting an out-of-range float is
// undefined.
int32_t size_score_of(float params_b) {
    float v = params_b * -10.0f;
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<float>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

double model_need_gb(const LocalModelEntry& row) {
    // A 5.0 GB file needs 5.0 * 1.15 + 0.8, about 6.55.
    float need = row.size_gb * 1.15f + 0.8f;
    return static_cast<double>(need);
}

ModelFit assess_model_fit(const vram::HardwareProfile& hw, const LocalModelEntry& row) {
    const double need = model_need_gb(row);
    const double available = static_cast<double>(hw.ram_available_mb) / 1024.0;
    const double total = static_cast<double>(hw.ram_total_mb) / 1024.0;

    std::optional<uint64_t> best_vram;
    bool unified = false;
    for (const auto& gpu : hw.gpus) {
        // The largest usable card counts alone; memory of several cards isn't added up. Unified
        // memory is only flagged, because it is judged against RAM below, and a card under 2048 MB
        // is treated as absent.
        if (!gpu.gguf_backend) continue;
        if (gpu.unified_memory) {
            unified = true;
            continue;
        }
        if (gpu.vram_mb < 2048) continue;
        if (!best_vram || gpu.vram_mb > *best_vram) best_vram = gpu.vram_mb;
    }
    if (best_vram) {
        const double vram = static_cast<double>(*best_vram) / 1024.0;
        if (need <= vram) return ModelFit::Fits;
        // At least 40% of the need must sit in VRAM to rate as offload. With 16 GB of RAM
        // available, a need of 6.55 on a 6 GB card gives 0.92 and passes, while a need of 12 on a
        // 4 GB card gives 0.33 and is CruelSpeed.
        if (need <= vram + 0.85 * available)
            return vram / need >= 0.4 ? ModelFit::FitsWithOffload : ModelFit::CruelSpeed;
        // This bound uses total RAM, not what is available now, so memory in use lowers the rating
        // without ruling the model out.
        if (need <= vram + 0.9 * total) return ModelFit::CruelSpeed;
        return ModelFit::WontFit;
    }
    if (unified) {
        if (need <= 0.85 * available) return ModelFit::Fits;
        if (need <= 0.9 * total) return ModelFit::CruelSpeed;
        return ModelFit::WontFit;
    }
    // Without a usable GPU, even a model that fits in RAM rates as Fits only up to 4B parameters.
    if (need <= 0.85 * available) {
        return row.params_b <= 4.0f ? ModelFit::Fits : ModelFit::CruelSpeed;
    }
    if (need <= 0.9 * total) return ModelFit::CruelSpeed;
    return ModelFit::WontFit;
}

const LocalModelEntry* best_in_family(const vram::HardwareProfile& hw,
                                      std::span<const LocalModelEntry* const> candidates) {
    const LocalModelEntry* best = nullptr;
    ModelFit best_fit = ModelFit::WontFit;
    for (const LocalModelEntry* row : candidates) {
        ModelFit fit = assess_model_fit(hw, *row);
        if (fit == ModelFit::WontFit) continue;
        if (!best) {
            best = row;
            best_fit = fit;
            continue;
        }
        bool better = false;
        if (fit != best_fit) {
            better = fit < best_fit;
        } else {
            int ra = quant_preference_rank(row->quant), rb = quant_preference_rank(best->quant);
            if (ra != rb) {
                better = ra < rb;
            } else {
                float a = row->size_gb, b = best->size_gb;
                // The smaller file wins, a NaN size loses to a real one, and a full tie keeps the
                // earlier candidate.
                better = std::isless(a, b) || (!std::isnan(a) && std::isnan(b));
            }
        }
        if (better) {
            best = row;
            best_fit = fit;
        }
    }
    return best;
}

std::optional<FamilyPick> pick_family_entry(CatalogGoal goal, const vram::HardwareProfile& hw,
                                            const CatalogRepo& repo) {
    std::vector<const LocalModelEntry*> candidates;
    const bool exotic = goal == static_cast<CatalogGoal>(ModelTag::Exotic);
    for (const LocalModelEntry* row : repo.entries) {
        // Only the Exotic goal demands the tag on the row itself; for other goals an untagged row
        // may stand for its repository.
        if (!exotic || row->has_tag(goal)) candidates.push_back(row);
    }
    const LocalModelEntry* best = best_in_family(hw, candidates);
    if (!best) return std::nullopt;
    ModelFit fit = assess_model_fit(hw, *best);
    // best_in_family puts fit first, so if its choice is CruelSpeed no other candidate does better
    // and the repository is skipped.
    if (fit >= ModelFit::CruelSpeed) return std::nullopt;
    FamilyPick pick;
    pick.fit = fit;
    pick.tag_is_primary =
        std::any_of(repo.entries.begin(), repo.entries.end(),
                    [goal](const LocalModelEntry* e) { return e->primary_tag_is(goal); });
    pick.size_score = size_score_of(best->params_b);
    pick.entry = best;
    return pick;
}

const LocalModelEntry* recommend_local_models(const vram::HardwareProfile& hw, CatalogGoal goal) {
    std::optional<FamilyPick> best;
    for (const auto& family : group_catalog_by_family(goal)) {
        for (const auto& repo : family.repos) {
            auto pick = pick_family_entry(goal, hw, repo);
            if (!pick) continue;
            // Strictly better is required, so tied repositories keep the one met first.
            if (!best || pick_less(*pick, *best)) best = pick;
        }
    }
    return best ? best->entry : nullptr;
}

}  // namespace tarnvik::ai::local_catalog
