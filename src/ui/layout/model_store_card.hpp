#pragma once
// The "how to start" card the chat screen shows while no brain of any kind is configured:
// one recommended local model to download, or an API key for one of three providers.
#include <optional>

#include "ai/local_catalog/catalog.hpp"
#include "ui/common/vram_records.hpp"
#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

// The catalog entry the card offers: the catalog's recommendation for this hardware, else
// the smallest Q4_K_M / Q5_K_M entry (the earlier one on equal sizes).
const ai::local_catalog::LocalModelEntry& store_card_model(
    const std::optional<common::HardwareProfile>& hardware);

// "{Baixando} {percent}% · {family}": the share received, capped at 100, 0 with no total.
std::string store_card_progress(uint64_t received, uint64_t total, std::string_view family);

El model_store_view(const state::AppState& s, bool dark);

}  // namespace tarnvik::ui::layout
