/*
 * Chooses which brain answers a prompt and opens the stream to it. Settings from the environment
 * and keys from a credential reader are gathered into one ProviderCredentials; route_prompt turns
 * that into a BrainRoute by a fixed precedence, and open_brain_stream picks the transport from the
 * route's provider tag. Settings and keys are filled by separate steps, so either can be refreshed
 * without touching the other. Choosing a route contacts no provider, and a missing or unusable
 * setting shows up as an empty optional.
 */
#include "ai/routes.hpp"

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/text.hpp"
#include "ai/provider_models.hpp"
#include "ai/provider_texts.hpp"
#include "ai/relay.hpp"
#include "ai/student_stream.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::ai {
namespace {

// The chat-completions route of a base URL; none when the base or the join fails.
std::optional<BrainRoute> remote_route(std::string_view base, std::string key, std::string model,
                                       ProviderKind provider) {
    auto validated = endpoint::validate_endpoint_base_url(base);
    if (!validated) return std::nullopt;
    auto url = endpoint::join_endpoint_path(*validated, "chat/completions");
    if (!url) return std::nullopt;
    return BrainRoute{url->href(), std::move(key), std::move(model), std::nullopt,
                      std::move(provider)};
}

// The limit counts bytes, not characters, so accented letters use it up faster: 800 bytes still go
// through the word search, 801 do not. Words match inside longer ones too, so "decoder" counts
// through "code".
bool is_code_or_long(std::string_view prompt) {
    if (prompt.size() >= 801) return true;
    const std::string lower = endpoint::unicode_lower(prompt);
    for (std::string_view w : {"code", "rust", "python", "function", "refactor"}) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

// Reports a refusal as an ordinary stream, so callers need no second error path. The relay treats
// it like any failure before content and may switch to the local model.
BrainStreamPtr one_failure(std::string_view text) {
    return events_stream({event::Failed{std::string(text)}});
}

}  // namespace

std::optional<std::string> read_builtin_credential(std::string_view name) {
    return process_security::load_builtin_credential(name);
}

// Unset, not UTF-8 and blank all give none, so callers can apply a default with value_or. " x "
// gives "x".
std::optional<std::string> env_value_trimmed(std::string_view name) {
    auto v = envstore::get(name);
    if (!v || !endpoint::is_valid_utf8(*v)) return std::nullopt;
    auto trimmed = endpoint::trim_white_space(*v);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

namespace {

// What the environment says of the providers (models, hosts, the student's folder), over
// `c`, whose bases and keys stay.
void read_provider_settings(ProviderCredentials& c) {
    c.moonshot_model = provider_model("moonshot");
    c.openai_model = provider_model("openai");
    c.anthropic_model = provider_model("anthropic");
    c.gemini_model = provider_model("gemini");
    c.zai_model = provider_model("zai");
    c.hosted_model =
        env_value_trimmed("TARNVIK_NIMBREL_CLOUD_MODEL").value_or("nimbrel-qwen3.5-4b");
    c.opencode_model = provider_model("opencode");
    // Cleared first because `c` may be a copy that holds an earlier host; a variable since removed
    // or now invalid must not leave the old one in place.
    c.hosted_url.reset();
    if (auto url = env_value_trimmed("TARNVIK_NIMBREL_CLOUD_URL")) {
        if (auto v = endpoint::validate_endpoint_base_url(*url))
            c.hosted_url = endpoint::trim_trailing_slashes(v->url.href());
    }
    c.student_artifact_dir = env_value_trimmed("NIMBREL_ARTIFACT_DIR");
}

}  // namespace

// Custom brains are not filled in here, and the OpenAI address is not part of the bases:
// route_prompt receives it as an argument.
ProviderCredentials provider_credentials_from_env(const CredentialReader& read,
                                                  const ProviderBases& bases) {
    ProviderCredentials c;
    c.moonshot_base_url = bases.moonshot;
    c.zai_base_url = bases.zai;
    c.opencode_base_url = bases.opencode;
    read_provider_settings(c);
    take_provider_keys(c, read_provider_keys(read));
    return c;
}

ProviderKeys read_provider_keys(const CredentialReader& read) {
    ProviderKeys k;
    k.openai = read("OPENAI_PROJECT_API_KEY");
    // The project key wins; the general key is looked up only when there is none.
    if (!k.openai) k.openai = read("OPENAI_API_KEY");
    k.anthropic = read("ANTHROPIC_API_KEY");
    k.gemini = read("GEMINI_API_KEY");
    k.moonshot = read("MOONSHOT_API_KEY");
    k.zai = read("ZAI_API_KEY");
    k.hosted_token = read("TARNVIK_NIMBREL_CLOUD_TOKEN");
    k.opencode = read("OPENCODE_API_KEY");
    return k;
}

// Overwrites each key, also with none, so a key that has since been removed disappears from `c`.
// Models, bases and custom brains stay as they are.
void take_provider_keys(ProviderCredentials& c, ProviderKeys keys) {
    c.openai_key = std::move(keys.openai);
    c.anthropic_key = std::move(keys.anthropic);
    c.gemini_key = std::move(keys.gemini);
    c.moonshot_key = std::move(keys.moonshot);
    c.zai_key = std::move(keys.zai);
    c.hosted_token = std::move(keys.hosted_token);
    c.opencode_key = std::move(keys.opencode);
}

// Rereads the environment settings without going back to the credential reader; the keys are those
// of `held`.
ProviderCredentials provider_settings_again(const ProviderCredentials& held) {
    ProviderCredentials c = held;
    read_provider_settings(c);
    return c;
}

// The first match decides. If its base URL turns out to be unusable the result is none, and the
// providers further down are not tried.
std::optional<BrainRoute> route_prompt(const ProviderCredentials& c, std::string_view prompt,
                                       std::string_view openai_chat_completions_url,
                                       const std::optional<BrainRoute>& local) {
    // Moonshot is considered only for code or long prompts. With both Moonshot and OpenCode keys,
    // "refactor this" goes to Moonshot and "hello" to OpenCode; with a Moonshot key alone, "hello"
    // falls through to the later choices.
    if (is_code_or_long(prompt) && c.moonshot_key) {
        return remote_route(c.moonshot_base_url, *c.moonshot_key, c.moonshot_model,
                            ProviderKind::moonshot());
    }
    if (c.opencode_key) {
        return remote_route(c.opencode_base_url, *c.opencode_key, c.opencode_model,
                            ProviderKind::named("OpenCode Zen"));
    }
    if (c.zai_key)
        return remote_route(c.zai_base_url, *c.zai_key, c.zai_model, ProviderKind::zai());
    if (c.openai_key) {
        // This address is already the complete chat-completions URL, so it skips the validation
        // and join of remote_route.
        return BrainRoute{std::string(openai_chat_completions_url), *c.openai_key, c.openai_model,
                          std::nullopt, ProviderKind::open_ai()};
    }
    if (!c.custom_brains.empty()) {
        // Only the first custom brain takes part in automatic routing.
        const auto& b = c.custom_brains.front();
        return remote_route(b.base_url, b.api_key, b.model, ProviderKind::named(b.name));
    }
    // The local model is preferred to the compact student, which comes last.
    if (local) return local;
    if (c.student_artifact_dir) {
        return BrainRoute{"", "", "nimbrel-compact-local", *c.student_artifact_dir,
                          ProviderKind::compact_student()};
    }
    return std::nullopt;
}

std::optional<BrainRoute> local_gguf_route() {
    return local_gguf_route(gguf::gguf_model_path_from_env());
}

std::optional<BrainRoute> local_gguf_route(const std::optional<std::filesystem::path>& model) {
    if (!model) return std::nullopt;
    return BrainRoute{"", "", gguf::model_display_name(*model), model->string(),
                      ProviderKind::local_gguf()};
}

// Needs both the host and its token; either one missing gives none.
std::optional<BrainRoute> hosted_service_route(const ProviderCredentials& c) {
    if (!c.hosted_url) return std::nullopt;
    auto route = remote_route(*c.hosted_url, "", c.hosted_model, ProviderKind::named("Nimbrel"));
    if (!route || !c.hosted_token) return std::nullopt;
    // Filled in only after the check above has shown that the token is present.
    route->api_key = *c.hosted_token;
    return route;
}

BrainStreamPtr open_brain_stream(const BrainRoute& route, ChatRequest request,
                                 runtime::CancelHandle cancel, const BrainSeams& seams) {
    using Tag = ProviderKind::Tag;
    // Comes before the dispatch so that an image is never silently dropped by a route that is not
    // local GGUF.
    if (request.image && route.provider.tag != Tag::LocalGguf)
        return one_failure(kImageNeedsLocalText);
    if (route.provider.tag == Tag::CompactStudent) {
        return student_token_stream(route.model_path.value_or(""), join_prompt_sections(request),
                                    std::move(cancel));
    }
    if (route.provider.tag == Tag::LocalGguf) {
        if (!route.model_path) return one_failure(kLocalRouteWithoutPathText);
        // 512 is the default output limit in tokens; local_chat_bridge passes it on marked as a
        // default.
        return local_gguf_stream(*route.model_path, std::move(request), 512, std::move(cancel),
                                 seams);
    }
    // Must match the name that hosted_service_route gives its provider; the two strings have to
    // change together.
    const bool hosted = route.provider.tag == Tag::Named && route.provider.name == "Nimbrel";
    // Built before the call because the system text is moved out of the request there, and
    // argument evaluation order is not fixed.
    std::string user = join_prompt_sections(request);
    return stream_chat_completion(route.endpoint, route.api_key, route.model,
                                  std::move(request.system), std::move(user), std::move(cancel),
                                  hosted, seams.cloud);
}

}  // namespace tarnvik::ai
