#pragma once
// Provider model lists: which models a provider account offers. "anthropic" and "gemini"
// speak their own list APIs on their public hosts; every other provider id is
// OpenAI-compatible, listed at the base joined with "models". Only the first page is
// asked for; the body is capped at 4 MiB and at most 1000 entries are looked at. Every id
// passes sanitize_model_id; order and duplicates are kept.
//
// Runs once on the calling thread (an I/O-pool thread in the application).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/probe/provider_call.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::probe {

inline constexpr uint64_t kModelListBodyLimit = 4194304;
inline constexpr size_t kModelListMaxEntries = 1000;
inline constexpr std::string_view kNoModelsText = "resposta sem modelos";

// The listed ids (never empty), or an operator text. `base_url` is used only on the
// OpenAI-compatible path.
Result<std::vector<std::string>, std::string> list_provider_models(
    std::string_view provider_id, std::string_view base_url, std::string_view key,
    const ProviderCallOptions& options = {});

}  // namespace tarnvik::ai::probe
