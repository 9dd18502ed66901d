/*
 * Turns provider credentials, synced model lists and custom brains into one flat list of
 * selectable entries, each carrying the id, label, model and transport needed to reach it.
 * build_brain_catalog drives the work: for each provider with a key, catalogue_model_ids merges
 * and filters the candidate ids, and each id that is kept becomes one entry. Custom brains pass
 * the same model id check but skip the merging, and the two local entries come last with a
 * complete route. Nothing is kept between calls, so changed credentials show up only in a newly
 * built list.
 */
#include "ai/catalog.hpp"

#include <optional>

#include <unicode/utf8.h>

#include "ai/endpoint/text.hpp"
#include "ai/gguf/local_runtime.hpp"
#include "ai/provider_models.hpp"

namespace tarnvik::ai {
namespace {

// A negative value, which U8_NEXT gives for ill-formed bytes, is not a control character here, so
// callers test for it themselves.
bool is_control(UChar32 c) {
    return (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

// True for a valid UTF-8 text of at most `max_chars` scalar values without a control
// character.
bool is_clean_text(std::string_view s, size_t max_chars) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    size_t count = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // The count rises only after the other two tests pass, and before the comparison: with a
        // limit of 256, the 256th character passes and the 257th fails. Empty text returns true,
        // which is why is_catalogue_model_id tests for blank separately.
        if (c < 0 || is_control(c) || ++count > max_chars) return false;
    }
    return true;
}

// A model id the catalogue can carry: not blank, at most 256 characters, no control
// character. Ill-formed UTF-8 cannot be sent as the id it is, so it is refused too.
bool is_catalogue_model_id(std::string_view id) {
    return !endpoint::is_blank(id) && is_clean_text(id, kMaxCatalogueModelChars);
}

// A custom brain's name as a label: control characters removed (ill-formed UTF-8 becomes
// U+FFFD), cut to the first 128 remaining characters, trimmed.
std::string custom_brain_label(std::string_view name) {
    const auto* p = reinterpret_cast<const uint8_t*>(name.data());
    const auto len = static_cast<int32_t>(name.size());
    std::string kept;
    kept.reserve(name.size());
    int32_t i = 0;
    size_t count = 0;
    // The limit counts kept characters, not bytes, so removed control characters use none of it
    // and a multi-byte character is never split.
    while (i < len && count < kMaxCustomBrainLabelChars) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c >= 0 && is_control(c)) continue;
        if (c < 0) {
            kept += "\xEF\xBF\xBD";
        } else {
            kept.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
        ++count;
    }
    // Trimming comes after the cut, so the label can end up shorter than the limit or empty;
    // build_brain_catalog handles the empty case.
    return std::string(endpoint::trim_white_space(kept));
}

// Holds only views and pointers, so the credentials and the base URL string must outlive it.
struct KeyedProvider {
    std::string_view id;
    std::string_view label;
    const std::optional<std::string>* key;
    const std::string* base_url;
    const std::string* model;
};

}  // namespace

std::vector<std::string> catalogue_model_ids(std::string_view provider_id,
                                             std::string_view configured_model,
                                             const SyncedModelLists& synced) {
    std::vector<std::string> kept;
    size_t looked_at = 0;
    auto consider = [&](std::string_view candidate) {
        if (looked_at >= kMaxCatalogueCandidates) return;
        // Counted before the checks, so blank, invalid and duplicate candidates use up the limit
        // too. This also bounds the linear duplicate search below.
        ++looked_at;
        if (!is_catalogue_model_id(candidate)) return;
        for (const auto& k : kept) {
            if (k == candidate) return;
        }
        kept.emplace_back(candidate);
    };
    // Going first puts the configured model at the head of the list and keeps a long synced list
    // from crowding it out.
    consider(configured_model);
    for (const auto& row : curated_provider_models(provider_id)) {
        // Skipped before being counted, so a deprecated row costs no candidate. The same id still
        // gets in if it is configured or synced.
        if (!row.deprecated) consider(row.id);
    }
    if (auto it = synced.find(provider_id); it != synced.end()) {
        for (const auto& id : it->second) {
            if (looked_at >= kMaxCatalogueCandidates) break;
            consider(id);
        }
    }
    return kept;
}

void push_provider_model_brains(std::vector<BrainEntry>& target, std::string_view provider_id,
                                std::string_view label, std::string_view base_url,
                                std::string_view api_key, std::vector<std::string> model_ids) {
    target.reserve(target.size() + model_ids.size());
    for (auto& model : model_ids) {
        BrainEntry e;
        // The id must be built before the model string is moved into the entry below.
        e.id = std::string(provider_id) + ":" + model;
        e.label = std::string(label);
        e.provider = std::string(provider_id);
        e.transport = transport::OpenAiCompatible{std::string(base_url), std::string(api_key)};
        e.model = std::move(model);
        target.push_back(std::move(e));
    }
}

std::vector<BrainEntry> build_brain_catalog(const ProviderCredentials& c,
                                            const SyncedModelLists& synced,
                                            std::string_view openai_base_url) {
    std::vector<BrainEntry> out;

    // A named string, because the table stores a pointer to it that must stay valid through the
    // loop.
    const std::string openai_base(openai_base_url);
    const KeyedProvider compatible[] = {
        {"opencode", "OpenCode Zen", &c.opencode_key, &c.opencode_base_url, &c.opencode_model},
        {"moonshot", "Moonshot", &c.moonshot_key, &c.moonshot_base_url, &c.moonshot_model},
        {"openai", "OpenAI", &c.openai_key, &openai_base, &c.openai_model},
        {"zai", "ZAI", &c.zai_key, &c.zai_base_url, &c.zai_model},
    };
    for (const auto& p : compatible) {
        // Tests whether a key is present, not whether it has text: a present but empty key still
        // yields entries.
        if (!*p.key) continue;
        push_provider_model_brains(out, p.id, p.label, *p.base_url, **p.key,
                                   catalogue_model_ids(p.id, *p.model, synced));
    }

    auto push_native = [&](std::string_view provider_id, std::string_view label,
                           const std::string& configured, auto make_transport) {
        for (auto& model : catalogue_model_ids(provider_id, configured, synced)) {
            BrainEntry e;
            e.id = std::string(provider_id) + ":" + model;
            e.label = std::string(label);
            e.provider = std::string(provider_id);
            // Called once per model, so each entry owns its own copy of the key.
            e.transport = make_transport();
            e.model = std::move(model);
            out.push_back(std::move(e));
        }
    };
    if (c.anthropic_key) {
        push_native("anthropic", "Anthropic", c.anthropic_model,
                    [&] { return transport::AnthropicNative{*c.anthropic_key}; });
    }
    if (c.gemini_key) {
        push_native("gemini", "Gemini", c.gemini_model,
                    [&] { return transport::GeminiNative{*c.gemini_key}; });
    }

    for (const auto& brain : c.custom_brains) {
        // Unlike provider ids, a custom model is trimmed first: brain 7 with model " m1 " gets the
        // id "custom:7:m1" and the provider "custom:7".
        const std::string_view model = endpoint::trim_white_space(brain.model);
        if (!is_catalogue_model_id(model)) continue;
        const std::string number = std::to_string(brain.id);
        BrainEntry e;
        e.id = "custom:" + number + ":" + std::string(model);
        e.label = custom_brain_label(brain.name);
        if (e.label.empty()) e.label = "Brain custom " + number;
        e.model = std::string(model);
        e.provider = "custom:" + number;
        e.transport = transport::OpenAiCompatible{brain.base_url, brain.api_key};
        out.push_back(std::move(e));
    }

    if (auto path = gguf::gguf_model_path_from_env()) {
        std::string name = gguf::model_display_name(*path);
        BrainEntry e;
        e.id = "local:gguf";
        e.label = "GGUF Local";
        e.model = name;
        e.provider = "gguf";
        e.transport =
            transport::Route{BrainRoute{"", "", name, path->string(), ProviderKind::local_gguf()}};
        out.push_back(std::move(e));
    }

    if (c.student_artifact_dir) {
        BrainEntry e;
        e.id = "local:nimbrel";
        e.label = "Nimbrel Local";
        e.model = "nimbrel-compact-local";
        e.provider = "nimbrel";
        e.transport =
            transport::Route{BrainRoute{"", "", "nimbrel-compact-local", *c.student_artifact_dir,
                                        ProviderKind::compact_student()}};
        out.push_back(std::move(e));
    }
    return out;
}

// Must stay the same string as the provider field build_brain_catalog gives a custom brain.
std::string custom_brain_test_key(int64_t custom_brain_id) {
    return "custom:" + std::to_string(custom_brain_id);
}

size_t custom_brain_keys(std::span<const std::string> builtin_row_keys,
                         std::span<const CustomBrain> custom_brains,
                         const std::function<bool(const std::string& key)>& is_verified) {
    size_t count = 0;
    for (const auto& key : builtin_row_keys) {
        if (is_verified(key)) ++count;
    }
    // Brains are counted by key alone, so one whose model the catalogue skips still counts if its
    // key is verified.
    for (const auto& brain : custom_brains) {
        if (is_verified(custom_brain_test_key(brain.id))) ++count;
    }
    return count;
}

}  // namespace tarnvik::ai
