/*
 * Holds the built-in tables of default models, curated choices and prices, and answers lookups on
 * them. provider_model lets an environment setting override the default, while
 * provider_model_label merges the curated table with an account's own list, using is_chat_model_id
 * to filter what the table lacks. The tables are constants, so spans and views into them stay
 * valid for the whole run. Nothing ties the tables to each other: a changed model id must be
 * carried through defaults, curated rows and prices by hand.
 */
#include "ai/provider_models.hpp"

#include <algorithm>
#include <array>

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai {
namespace {

// An unknown provider gives no value, which provider_model turns into an empty string.
std::optional<std::string_view> default_model(std::string_view id) {
    if (id == "opencode" || id == "zai") return "glm-5.2";
    if (id == "moonshot") return "kimi-k2.7-code";
    if (id == "openai") return "gpt-5.6-luna";
    if (id == "anthropic") return "claude-haiku-4-5";
    if (id == "gemini") return "gemini-3.5-flash";
    return std::nullopt;
}

// In this and the following tables the row order is what callers see, since provider_model_label
// copies rows in sequence. The last value of a row is its deprecated flag. This table serves both
// "zai" and "opencode".
constexpr std::array kGlmModels{
    CuratedModel{"glm-5.2", "GLM-5.2 · topo (1M ctx)", false},
    CuratedModel{"glm-5-turbo", "GLM-5 Turbo · rápido", false},
    CuratedModel{"glm-5.1", "GLM-5.1", false},
    CuratedModel{"glm-5", "GLM-5", false},
    CuratedModel{"glm-4.7", "GLM-4.7 · budget", false},
    CuratedModel{"glm-4.7-flash", "GLM-4.7 Flash · grátis", false},
    CuratedModel{"glm-4.5-air", "GLM-4.5 Air", false},
};

constexpr std::array kMoonshotModels{
    CuratedModel{"kimi-k2.7-code", "Kimi K2.7 Code · 256k", false},
    CuratedModel{"kimi-k2.7-code-highspeed", "K2.7 Code Highspeed", false},
    CuratedModel{"kimi-k2.6", "Kimi K2.6 · generalista", false},
    CuratedModel{"kimi-k2.5", "Kimi K2.5", false},
    CuratedModel{"moonshot-v1-128k", "Moonshot v1 128k · legado", false},
};

// Some ids here begin with another row's id, such as "gemini-2.5-flash" and
// "gemini-2.5-flash-lite"; listing_matches looks at the rest of the id to keep them apart.
constexpr std::array kGeminiModels{
    CuratedModel{"gemini-3.5-flash", "Gemini 3.5 Flash · GA topo", false},
    CuratedModel{"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite · barato", false},
    CuratedModel{"gemini-2.5-pro", "Gemini 2.5 Pro", false},
    CuratedModel{"gemini-2.5-flash", "Gemini 2.5 Flash", false},
    CuratedModel{"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", false},
    CuratedModel{"gemini-2.0-flash", "Gemini 2.0 Flash · saindo", true},
};

constexpr std::array kOpenAiModels{
    CuratedModel{"gpt-5.6-sol", "GPT-5.6 Sol · fronteira", false},
    CuratedModel{"gpt-5.6-terra", "GPT-5.6 Terra · equilíbrio", false},
    CuratedModel{"gpt-5.6-luna", "GPT-5.6 Luna · barato/volume", false},
    CuratedModel{"gpt-5.3-codex", "GPT-5.3 Codex · código agêntico", false},
    CuratedModel{"gpt-5.2", "GPT-5.2 · geração anterior", false},
    CuratedModel{"gpt-4o-mini", "GPT-4o mini · legado barato", false},
    CuratedModel{"gpt-4o", "GPT-4o · saindo", true},
};

constexpr std::array kAnthropicModels{
    CuratedModel{"claude-opus-4-8", "Opus 4.8 · topo recomendado", false},
    CuratedModel{"claude-fable-5", "Fable 5 · máximo (premium)", false},
    CuratedModel{"claude-sonnet-5", "Sonnet 5 · rápido e forte", false},
    CuratedModel{"claude-haiku-4-5", "Haiku 4.5 · barato", false},
    CuratedModel{"claude-opus-4-7", "Opus 4.7", false},
    CuratedModel{"claude-sonnet-4-6", "Sonnet 4.6", false},
    CuratedModel{"claude-opus-4-6", "Opus 4.6", false},
    CuratedModel{"claude-opus-4-1", "Opus 4.1 · sai 2026-08-05", true},
};

struct PriceRow {
    std::string_view id;
    ModelPrice price;
};

// Looked up by exact id. A row of zeros is a known price of nothing, while a model without a row,
// such as "glm-5.1", has an unknown price. The table is independent of the curated ones:
// "glm-4.5-flash" has a price but no curated row.
constexpr std::array kPrices{
    PriceRow{"glm-5.2", {1.4, 4.4}},          PriceRow{"glm-5-turbo", {1.2, 4.0}},
    PriceRow{"glm-4.7", {0.6, 2.2}},          PriceRow{"glm-4.7-flash", {0.0, 0.0}},
    PriceRow{"glm-4.5-flash", {0.0, 0.0}},    PriceRow{"kimi-k2.7-code", {0.95, 4.0}},
    PriceRow{"claude-fable-5", {10.0, 50.0}}, PriceRow{"claude-opus-4-8", {5.0, 25.0}},
    PriceRow{"claude-opus-4-7", {5.0, 25.0}}, PriceRow{"claude-opus-4-6", {5.0, 25.0}},
    PriceRow{"claude-sonnet-5", {3.0, 15.0}}, PriceRow{"claude-sonnet-4-6", {3.0, 15.0}},
    PriceRow{"claude-haiku-4-5", {1.0, 5.0}},
};

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// A listed id that stands for the curated one: the id itself, a dated snapshot
// ("-2…"/"@2…"), "-001" or "-latest" after it.
bool listing_matches(std::string_view listed, std::string_view curated) {
    // A shared beginning is not enough; what follows decides. Against the curated "gpt-4o", a
    // listed "gpt-4o-latest" leaves "-latest" and matches, while "gpt-4o-mini" leaves "-mini" and
    // does not.
    if (!listed.starts_with(curated)) return false;
    const std::string_view suffix = listed.substr(curated.size());
    if (suffix.empty()) return true;
    if (suffix.size() >= 2 && (suffix.starts_with("-2") || suffix.starts_with("@2"))) return true;
    return suffix == "-001" || suffix == "-latest";
}

}  // namespace

std::string provider_model(std::string_view provider_id) {
    auto fallback = default_model(provider_id);
    auto variable = endpoint::model_env_var_for_provider(provider_id);
    // A provider needs both a default and a variable name; if either is missing the result is
    // empty and the environment is not read.
    if (!fallback || !variable) return {};
    auto value = envstore::get(*variable);
    // A setting that is blank or not valid UTF-8 counts as unset and gives way to the default. An
    // accepted value is returned as it stands, with surrounding spaces kept.
    if (value && endpoint::is_valid_utf8(*value) && !endpoint::is_blank(*value)) return *value;
    return std::string(*fallback);
}

// An unknown provider gets an empty span, so provider_model_label can offer it nothing but ids
// from the account's list.
std::span<const CuratedModel> curated_provider_models(std::string_view provider_id) {
    if (provider_id == "zai" || provider_id == "opencode") return kGlmModels;
    if (provider_id == "moonshot") return kMoonshotModels;
    if (provider_id == "gemini") return kGeminiModels;
    if (provider_id == "openai") return kOpenAiModels;
    if (provider_id == "anthropic") return kAnthropicModels;
    return {};
}

std::optional<ModelPrice> model_price_per_mtok(std::string_view model_id) {
    for (const auto& row : kPrices) {
        if (row.id == model_id) return row.price;
    }
    // Reached only when no row matched, so a listed price wins. These ids get a default ModelPrice
    // instead of the "unknown" answer below; the test is case-sensitive.
    if (contains(model_id, "nimbrel") || contains(model_id, "gguf")) return ModelPrice{};
    return std::nullopt;
}

// A null list means the account's models are not known, and each curated row stays Listed. An
// empty list is different: it marks every curated row MissingFromAccount.
std::vector<ProviderModelOption> provider_model_label(std::string_view provider_id,
                                                      const std::vector<std::string>* listed) {
    const auto curated = curated_provider_models(provider_id);
    std::vector<ProviderModelOption> out;
    // Room for the largest possible result, so the vector does not reallocate while it fills.
    out.reserve(curated.size() + (listed ? kMaxNewInAccountOptions : 0));
    for (const auto& row : curated) {
        auto availability = ModelAvailability::Listed;
        if (listed) {
            // One matching snapshot is enough to make a row present; the option still carries the
            // curated id, not the listed one.
            const bool present = std::any_of(listed->begin(), listed->end(), [&](const auto& id) {
                return listing_matches(id, row.id);
            });
            if (!present) availability = ModelAvailability::MissingFromAccount;
        }
        out.push_back({std::string(row.id), std::string(row.label), row.deprecated, availability});
    }
    if (!listed) return out;

    // These views point into the strings of *listed, which must stay unchanged until the loop at
    // the end has copied them.
    std::vector<std::string_view> fresh;
    for (const auto& id : *listed) {
        // Equality is used here, not listing_matches. With "gpt-4o-latest" in the account, the
        // curated "gpt-4o" counts as present and the listed id is also offered as new.
        const bool is_curated = std::any_of(curated.begin(), curated.end(),
                                            [&](const CuratedModel& row) { return row.id == id; });
        if (!is_curated && is_chat_model_id(provider_id, id)) fresh.push_back(id);
    }
    std::sort(fresh.begin(), fresh.end());
    // std::unique removes only neighbouring duplicates, so the sort has to come first. It also
    // means the cut below keeps the first ids in byte order, whatever order the account listed
    // them in.
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    if (fresh.size() > kMaxNewInAccountOptions) fresh.resize(kMaxNewInAccountOptions);
    for (auto id : fresh) {
        out.push_back({std::string(id), std::string(kNewInAccountLabel), false,
                       ModelAvailability::NewInAccount});
    }
    return out;
}

// The tests run from top to bottom and the first hit wins, so "generativelanguage.googleapis.com"
// gives "gemini". The results are string literals and do not depend on the lowered copy, which is
// gone on return.
std::optional<std::string_view> provider_from_host(std::string_view host) {
    const std::string h = endpoint::unicode_lower(host);
    if (contains(h, "openai.com")) return "openai";
    if (contains(h, "anthropic.com")) return "anthropic";
    if (contains(h, "googleapis.com")) return "gemini";
    if (contains(h, "moonshot")) return "moonshot";
    if (contains(h, "kimi")) return "moonshot";
    if (contains(h, "z.ai") || contains(h, "bigmodel")) return "zai";
    if (contains(h, "opencode")) return "opencode";
    return std::nullopt;
}

bool is_chat_model_id(std::string_view provider_id, std::string_view model_id) {
    // Only the model id is lowered; provider_id is compared as given and must already be lower
    // case to meet its rule.
    const std::string id = endpoint::unicode_lower(model_id);
    static constexpr std::array<std::string_view, 20> kNotChat{
        "embed",  "embedding", "tts",    "audio",      "whisper",   "image",      "vision-preview",
        "dall-e", "veo",       "imagen", "moderation", "realtime",  "transcribe", "live",
        "-ocr",   "aqa",       "gecko",  "search",     "translate", "omni"};
    // These words are tested before the provider prefixes, so "gpt-4o-mini-tts" is refused
    // although it starts with "gpt-". They match anywhere in the id.
    for (auto word : kNotChat) {
        if (contains(id, word)) return false;
    }
    const auto digits =
        std::count_if(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Drops dated snapshots. Both signs are needed: a full year, month and day bring at least
    // eight digits, while "gpt-4-20k" contains "-20" but has only three digits and passes.
    if (digits > 5 && (contains(id, "-20") || contains(id, "@20"))) return false;

    if (provider_id == "zai" || provider_id == "opencode") return id.starts_with("glm");
    // The single letter admits ids such as "o3", which lack the "gpt-" prefix.
    if (provider_id == "openai") return id.starts_with("gpt-") || id.starts_with("o");
    if (provider_id == "gemini") return id.starts_with("gemini-");
    if (provider_id == "moonshot") {
        if (id.size() < 4) return false;
        return id.starts_with("kimi") || id.starts_with("moonshot");
    }
    if (provider_id == "anthropic") return id.starts_with("claude-");
    // For a provider without a prefix rule, an id that survived the word and date filters is
    // accepted.
    return true;
}

}  // namespace tarnvik::ai
