#pragma once
// What the screens and the shell use of the brains layer: the provider settings and their builder,
// the custom brain record, the two text helpers for finished answers and provider failures, and the
// brain catalogue.
#include "ai/catalog.hpp"
#include "ai/provider_models.hpp"
#include "ai/provider_texts.hpp"
#include "ai/routes.hpp"

namespace tarnvik::ui::common {

using ai::BrainEntry;
using ai::build_brain_catalog;
using ai::CustomBrain;
using ai::humanize_provider_error;
using ai::provider_credentials_from_env;
using ai::provider_model;
using ai::ProviderCredentials;
using ai::strip_think_blocks;
using ai::SyncedModelLists;

}  // namespace tarnvik::ui::common
