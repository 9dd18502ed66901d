/*
 * Turns provider settings into routes, picks among them by fixed orders of preference or by a
 * picker label, and judges whether a prompt is complex. The routes built here from a configurable
 * base URL go through one helper that validates the URL, so a refused base ends as no route. The
 * picker writes labels whose first part the label lookup compares literally, so the two must
 * change together. Nothing is kept between calls.
 */
#include "ai/routing.hpp"

#include <array>

#include <unicode/utf8.h>

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/text.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/provider_http.hpp"

namespace tarnvik::ai {
namespace {

// Lower-case stems, sought as substrings of the lowered prompt: "analyz" finds "Analyzing", and
// "proof" also finds "waterproof". The declared size must equal the number of entries: a larger
// one would leave empty views at the end, which are found in every text and would make every
// non-empty prompt complex.
constexpr std::array<std::string_view, 49> kComplexKeywords = {
    "arquitet", "planej",    "analis", "estratég",  "explique", "explicar", "por que",
    "por quê",  "refator",   "prova",  "otimiz",    "detalhad", "profund",  "compare",
    "comparar", "architect", "analyz", "analys",    "strateg",  "explain",  "why",
    "refactor", "proof",     "optimi", "detailed",  "in depth", "in-depth", "thorough",
    "evaluate", "design",    "debug",  "trade-off", "tradeoff", "架构",     "规划",
    "分析",     "策略",      "解释",   "为什么",    "重构",     "证明",     "优化",
    "详细",     "深入",      "比较",   "权衡",      "设计",     "调试",     "评估",
};

// Both ends of each range count. Kana, Hangul and the negative value U8_NEXT gives for ill-formed
// bytes fall outside and weigh 1.
bool is_cjk_ideograph(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}

// The key is copied unchecked, so an empty one still gives a route; only a base that yields no
// endpoint gives none.
std::optional<BrainRoute> remote(std::string_view base, const std::string& key,
                                 const std::string& model, ProviderKind provider) {
    auto endpoint = provider_completions_endpoint(base);
    if (!endpoint) return std::nullopt;
    return BrainRoute{std::move(*endpoint), key, model, std::nullopt, std::move(provider)};
}

}  // namespace

std::optional<std::string> provider_completions_endpoint(std::string_view base_url) {
    auto validated = endpoint::validate_endpoint_base_url(base_url);
    if (!validated) return std::nullopt;
    auto joined = endpoint::join_endpoint_path(*validated, "chat/completions");
    if (!joined) return std::nullopt;
    return joined->href();
}

bool is_complex_prompt(std::string_view prompt) {
    if (prompt.empty()) return false;
    size_t weight = 0;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(prompt.size());
    const auto* p = reinterpret_cast<const uint8_t*>(prompt.data());
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        weight += is_cjk_ideograph(c) ? 4 : 1;
    }
    // The limit itself is not long: 150 ideographs weigh 600 and go on to the later tests, 151
    // weigh 604 and end here.
    if (weight > 600) return true;
    const std::string lowered = endpoint::unicode_lower(prompt);
    size_t marks = 0;
    for (size_t at = 0; at < lowered.size(); ++at) {
        if (lowered[at] == '?') ++marks;
    }
    // The full-width mark is three bytes in UTF-8, so it needs a text search; both kinds add to
    // one count, and "ok? 好？" reaches 2.
    for (size_t at = lowered.find("？"); at != std::string::npos; at = lowered.find("？", at + 1))
        ++marks;
    if (marks >= 2) return true;
    for (auto k : kComplexKeywords) {
        if (lowered.find(k) != std::string::npos) return true;
    }
    return false;
}

std::optional<BrainRoute> openai_route(const ProviderCredentials& c) {
    if (!c.openai_key) return std::nullopt;
    return BrainRoute{std::string(kOpenAiChatCompletionsUrl), *c.openai_key, c.openai_model,
                      std::nullopt, ProviderKind::open_ai()};
}

std::optional<BrainRoute> moonshot_route(const ProviderCredentials& c) {
    if (!c.moonshot_key) return std::nullopt;
    return remote(c.moonshot_base_url, *c.moonshot_key, c.moonshot_model, ProviderKind::moonshot());
}

std::optional<BrainRoute> zai_route(const ProviderCredentials& c) {
    if (!c.zai_key) return std::nullopt;
    return remote(c.zai_base_url, *c.zai_key, c.zai_model, ProviderKind::zai());
}

std::optional<BrainRoute> opencode_route(const ProviderCredentials& c) {
    if (!c.opencode_key) return std::nullopt;
    return remote(c.opencode_base_url, *c.opencode_key, c.opencode_model,
                  ProviderKind::named("OpenCode Zen"));
}

// Endpoint and key stay empty, and the folder travels in model_path; whether it exists is not
// checked here.
std::optional<BrainRoute> compact_student_route(const ProviderCredentials& c) {
    if (!c.student_artifact_dir) return std::nullopt;
    return BrainRoute{"", "", "nimbrel-compact-local", *c.student_artifact_dir,
                      ProviderKind::compact_student()};
}

std::optional<BrainRoute> custom_brain_route(const CustomBrain& brain) {
    return remote(brain.base_url, brain.api_key, brain.model, ProviderKind::named(brain.name));
}

std::optional<BrainRoute> route_for_simple_prompt(const ProviderCredentials& c,
                                                  const std::optional<BrainRoute>& local) {
    if (local) return local;
    if (c.zai_key) return zai_route(c);
    if (c.openai_key) return openai_route(c);
    // Here neither Z.ai nor OpenAI has a key, so only OpenCode Zen or Moonshot can still answer.
    return route_for_complex_prompt(c);
}

// The presence of a key decides, before the endpoint is built: with keys for OpenCode Zen and
// OpenAI and a refused OpenCode base, the result is none, not the OpenAI route.
std::optional<BrainRoute> route_for_complex_prompt(const ProviderCredentials& c) {
    if (c.opencode_key) return opencode_route(c);
    if (c.moonshot_key) return moonshot_route(c);
    if (c.openai_key) return openai_route(c);
    if (c.zai_key) return zai_route(c);
    return std::nullopt;
}

std::string_view brain_label_head(std::string_view label) {
    const auto at = label.find(" — ");
    return at == std::string_view::npos ? label : label.substr(0, at);
}

// Only the head selects; the model comes from `c`, so a label made before a model change gives a
// route with the present model.
std::optional<BrainRoute> route_for_brain_label(const ProviderCredentials& c,
                                                std::string_view label,
                                                const std::optional<BrainRoute>& local) {
    const std::string_view head = brain_label_head(label);
    if (head == "ZAI") return zai_route(c);
    if (head == "OpenAI") return openai_route(c);
    if (head == "Moonshot") return moonshot_route(c);
    if (head == "OpenCode Zen") return opencode_route(c);
    if (head == "GGUF Local") return local;
    if (head == "Nimbrel" || head == "Nimbrel Cloud") return hosted_service_route(c);
    if (head == "Nimbrel Local") return compact_student_route(c);
    // Built-in heads are tested first and win over a custom brain of the same name.
    for (const auto& b : c.custom_brains) {
        if (b.name == head) return custom_brain_route(b);
    }
    return std::nullopt;
}

std::vector<std::string> brain_picker_labels(const ProviderCredentials& c) {
    std::vector<std::string> out{"AUTO"};
    if (c.opencode_key) out.push_back("OpenCode Zen — " + c.opencode_model);
    if (c.moonshot_key) out.push_back("Moonshot — " + c.moonshot_model);
    if (c.zai_key) out.push_back("ZAI — " + c.zai_model);
    if (c.openai_key) out.push_back("OpenAI — " + c.openai_model);
    if (auto hosted = hosted_service_route(c)) out.push_back("Nimbrel Cloud — " + hosted->model);
    if (auto path = gguf::gguf_model_path_from_env())
        out.push_back("GGUF Local — " + gguf::model_display_name(*path));
    if (c.student_artifact_dir) out.push_back("Nimbrel Local — compact student");
    for (const auto& b : c.custom_brains) out.push_back(b.name + " — " + b.model);
    return out;
}

std::optional<std::string_view> provider_key_env_var(std::string_view provider_id) {
    if (provider_id == "openai") return "OPENAI_API_KEY";
    if (provider_id == "moonshot") return "MOONSHOT_API_KEY";
    if (provider_id == "zai") return "ZAI_API_KEY";
    return std::nullopt;
}

// Custom brains count even with an empty key, while the local GGUF model and the compact student
// do not count. The hosted URL is tested for presence only.
bool any_cloud_brain_configured(const ProviderCredentials& c) {
    return c.openai_key || c.moonshot_key || c.zai_key || c.opencode_key ||
           !c.custom_brains.empty() || (c.hosted_url && c.hosted_token);
}

}  // namespace tarnvik::ai
