#pragma once
// What the shell uses of the brains layer: the provider settings and their builder, the
// custom brain record, the two text helpers for finished answers and provider failures,
// and the brain catalogue. The catalogue is a stand-in until the brains layer builds it:
// one entry per keyed provider's configured model, usable custom brains, the local GGUF
// model and the compact student.
#include <string>
#include <vector>

#include "ai/provider_models.hpp"
#include "ai/provider_texts.hpp"
#include "ai/routes.hpp"

namespace tarnvik::ui::state {

using ai::CustomBrain;
using ai::humanize_provider_error;
using ai::provider_credentials_from_env;
using ai::provider_model;
using ai::ProviderCredentials;
using ai::strip_think_blocks;

// One selectable brain of the catalogue (the fields the shell reads).
struct BrainEntry {
    std::string id;
    std::string label;
    std::string model;
    std::string provider;
};

std::vector<BrainEntry> build_brain_catalog(const ProviderCredentials& credentials);

}  // namespace tarnvik::ui::state
