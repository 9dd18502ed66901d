#pragma once
// The Brains screen's sections, for brains_screen.cpp and the tests.
#include <string>
#include <vector>

#include "ui/common/language.hpp"
#include "ui/screens/panels/view/brains_view.hpp"

namespace tarnvik::ui::panels::view {

// One built-in brain as its card shows it.
struct ProviderRow {
    std::string model;
    std::string location;
    std::string_view id;
    std::string_view env_key;
    std::string_view label;
    common::Tr description;
    bool configured = false;
    bool is_local = false;
    bool uses_path = false;
};

// The eight rows in card order.
std::vector<ProviderRow> provider_rows(const ai::ProviderCredentials& credentials,
                                       const ai::gguf::LocalModelFacts& local);

El provider_cards(const ThemePalette& p, const PanelsState& panels,
                  const ai::ProviderCredentials& credentials, const common::KeysRead& keys);
El local_models_section(const ThemePalette& p, const PanelsState& panels);
El custom_brains_section(const ThemePalette& p, const PanelsState& panels);
// The "BAIXAR IAs" tab: the local model store.
El download_catalog_view(const ThemePalette& p, const PanelsState& panels);

}  // namespace tarnvik::ui::panels::view
