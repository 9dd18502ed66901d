// Stand-in for the brains layer (see brains_standin.hpp).
#include "ui/state/neighbours/brains_standin.hpp"

#include <filesystem>
#include <initializer_list>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::ui::state {
namespace {

// Gathers provider settings from the environment and the credential store, turns them into the
// list of selectable brains, and tidies the text of answers and failures. The settings builder
// asks the model lookup for each cloud provider, and the catalogue then reads only the finished
// record, apart from the local GGUF path, which it takes from the environment itself. The Unicode
// trim is shared: it decides what counts as blank and cleans finished answers. The failure texts
// depend on lowercased input and on the order of their tests.
std::string trim_unicode(std::string_view s) {
    size_t first = std::string::npos, last = 0;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < len) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // Malformed UTF-8 gives a negative code point and counts as content, so broken bytes are
        // kept rather than trimmed.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            if (first == std::string::npos) first = static_cast<size_t>(start);
            // This is the end of the latest visible character, one past its last byte: for two
            // spaces, "ab" and a space, first is 2, last is 4 and the length is 2.
            last = static_cast<size_t>(i);
        }
    }
    if (first == std::string::npos) return {};
    return std::string(s.substr(first, last - first));
}

std::optional<std::string> env_value_trimmed(std::string_view name) {
    auto v = envstore::get(name);
    if (!v) return std::nullopt;
    auto t = trim_unicode(*v);
    // A variable holding only white space counts as unset, so callers can rely on a present value
    // having content.
    if (t.empty()) return std::nullopt;
    return t;
}

// ICU lowers accented letters too, so "CONEXÃO" meets the search word "conexão"; a bytewise ASCII
// lowering would miss it.
std::string unicode_lower(std::string_view s) {
    auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower();
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string provider_model(std::string_view id) {
    struct Row {
        std::string_view id, var, fallback;
    };
    static constexpr Row kRows[] = {
        {"zai", "ZAI_MODEL", "glm-5.2"},
        {"openai", "OPENAI_MODEL", "gpt-5.6-luna"},
        {"gemini", "GEMINI_MODEL", "gemini-3.5-flash"},
        {"moonshot", "MOONSHOT_MODEL", "kimi-k2.7-code"},
        {"opencode", "VQ_OPENCODE_MODEL", "glm-5.2"},
        {"anthropic", "ANTHROPIC_MODEL", "claude-haiku-4-5"},
    };
    for (const auto& r : kRows) {
        if (r.id != id) continue;
        auto v = envstore::get(r.var);
        // Trimming only decides whether the override is blank; the value is returned as it was
        // set.
        if (v && !trim_unicode(*v).empty()) return *v;
        return std::string(r.fallback);
    }
    // An unknown id yields an empty model, which the catalogue treats as nothing to offer.
    return {};
}

ProviderCredentials provider_credentials_from_env() {
    using process_security::load_builtin_credential;
    ProviderCredentials c;
    c.moonshot_base_url = "https://api.moonshot.ai/v1";
    c.zai_base_url = "https://api.z.ai/api/paas/v4";
    c.opencode_base_url = "https://opencode.ai/zen/v1";
    c.moonshot_model = provider_model("moonshot");
    c.openai_model = provider_model("openai");
    c.anthropic_model = provider_model("anthropic");
    c.gemini_model = provider_model("gemini");
    c.zai_model = provider_model("zai");
    c.opencode_model = provider_model("opencode");
    c.hosted_model =
        env_value_trimmed("TARNVIK_NIMBREL_CLOUD_MODEL").value_or("nimbrel-qwen3.5-4b");
    c.openai_key = load_builtin_credential("OPENAI_PROJECT_API_KEY");
    // The project key wins; the general key is read only when the project key is absent.
    if (!c.openai_key) c.openai_key = load_builtin_credential("OPENAI_API_KEY");
    c.anthropic_key = load_builtin_credential("ANTHROPIC_API_KEY");
    c.gemini_key = load_builtin_credential("GEMINI_API_KEY");
    c.moonshot_key = load_builtin_credential("MOONSHOT_API_KEY");
    c.zai_key = load_builtin_credential("ZAI_API_KEY");
    c.opencode_key = load_builtin_credential("OPENCODE_API_KEY");
    c.hosted_token = load_builtin_credential("TARNVIK_NIMBREL_CLOUD_TOKEN");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Any other scheme leaves the hosted URL unset.
    if (auto url = env_value_trimmed("TARNVIK_NIMBREL_CLOUD_URL");
        url && url->rfind("https://", 0) == 0) {
        while (!url->empty() && url->back() == '/') url->pop_back();
        // Trailing slashes are gone by now, so a URL ending in "v1//" is stored ending in "v1".
        c.hosted_url = *url;
    }
    c.student_artifact_dir = env_value_trimmed("NIMBREL_ARTIFACT_DIR");
    return c;
}

std::vector<BrainEntry> build_brain_catalog(const ProviderCredentials& c) {
    std::vector<BrainEntry> out;
    auto push = [&](const std::optional<std::string>& key, std::string_view provider,
                    std::string_view label, const std::string& model) {
        // Both a key and a model are required; a keyed provider with an empty model is left out.
        if (!key || model.empty()) return;
        out.push_back({std::string(provider) + ":" + model, std::string(label), model,
                       std::string(provider)});
    };
    push(c.opencode_key, "opencode", "OpenCode Zen", c.opencode_model);
    push(c.moonshot_key, "moonshot", "Moonshot", c.moonshot_model);
    push(c.openai_key, "openai", "OpenAI", c.openai_model);
    push(c.zai_key, "zai", "ZAI", c.zai_model);
    push(c.anthropic_key, "anthropic", "Anthropic", c.anthropic_model);
    push(c.gemini_key, "gemini", "Gemini", c.gemini_model);
    for (const auto& b : c.custom_brains) {
        const auto model = trim_unicode(b.model);
        // The model is tested after trimming, so a custom brain whose model is only spaces is
        // skipped, while a blank name merely gets a numbered label.
        if (model.empty()) continue;
        auto label = trim_unicode(b.name);
        if (label.empty()) label = "Brain custom " + std::to_string(b.id);
        // Brain 7 with model "m1" gets the id "custom:7:m1" and the provider "custom:7", so two
        // custom brains sharing a model stay apart as long as their numbers differ.
        out.push_back({"custom:" + std::to_string(b.id) + ":" + model, label, model,
                       "custom:" + std::to_string(b.id)});
    }
    if (auto model = envstore::get("TARNVIK_GGUF_MODEL")) {
        std::error_code ec;
        // The error code overload reports a missing or unreadable path as false instead of
        // throwing, so a bad path just leaves the entry out.
        if (std::filesystem::is_regular_file(*model, ec)) {
            // The stem drops only the last extension: "a.q4.gguf" is shown as "a.q4".
            out.push_back({"local:gguf", "GGUF Local",
                           std::filesystem::path(*model).stem().string(), "gguf"});
        }
    }
    // The directory only decides whether the entry appears; its path is not part of the entry.
    if (c.student_artifact_dir) {
        out.push_back({"local:nimbrel", "Nimbrel Local", "nimbrel-compact-local", "nimbrel"});
    }
    return out;
}

// Each pass copies the text before an opening tag and resumes after the next closing tag, so
// "a<think>x</think>b" becomes "ab". A closing tag with no opening one before it stays in the
// answer.
std::string strip_think_blocks(std::string_view text) {
    std::string kept;
    std::string_view rest = text;
    for (;;) {
        const auto open = rest.find("<think>");
        if (open == std::string_view::npos) {
            kept += rest;
            break;
        }
        kept += rest.substr(0, open);
        // The 7 skips the opening tag and the 8 below skips the closing one; both must change if
        // the tags do.
        const auto close = rest.find("</think>", open + 7);
        if (close == std::string_view::npos) break;
        rest = rest.substr(close + 8);
    }
    // Trimming comes last because removing a leading block often exposes the line breaks that
    // followed it.
    return trim_unicode(kept);
}

std::string humanize_provider_error(std::string_view raw) {
    // The search words below are compared with this lowered copy, so new ones must be written in
    // lowercase.
    const std::string t = unicode_lower(raw);
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words) {
            // This is a plain substring test, so a word matches anywhere in the text, even inside
            // a longer one.
            if (t.find(w) != std::string::npos) return true;
        }
        return false;
    };
    // The first matching group wins, so this specific marker goes ahead of the status codes: a
    // capacity failure that also mentions 503 still gets this text.
    if (any({"nimbrel_capacity"}))
        return "A Nimbrel esta atendendo outra pessoa agora. Tente novamente em alguns instantes.";
    if (any({"401", "403", "unauthorized", "forbidden", "api key", "authentication"}))
        return "O provedor recusou a credencial. Revise a chave na aba Brains e use TESTAR.";
    if (any({"429", "rate limit", "too many requests", "quota"}))
        return "O provedor limitou as solicitações ou a cota terminou. Aguarde um pouco ou revise "
               "o "
               "plano da conta.";
    if (any({"context length", "context window", "too many tokens", "token limit"}))
        return "A conversa excedeu o contexto desse modelo. Remova anexos grandes ou inicie uma "
               "nova "
               "sessão.";
    if (any({"out of memory", "cuda out", "memória insuficiente", "not enough memory"}))
        return "O modelo local ficou sem RAM ou VRAM. Reduza o contexto ou escolha um modelo "
               "menor.";
    // Tested before the connection and server groups, so "connection timed out" and "504 gateway
    // timeout" both report a timeout.
    if (any({"timeout", "timed out", "tempo limite"}))
        return "O provedor demorou além do limite. Tente novamente; o prompt permaneceu salvo.";
    if (any({"connection", "conexão", "connect error", "dns", "error sending request"}))
        return "Não foi possível conectar ao provedor. Verifique a internet, o endpoint e o status "
               "do "
               "serviço.";
    if (any({"404", "model not found", "modelo não encontrado"}))
        return "O modelo ou endpoint não está disponível. Sincronize os modelos e teste o brain "
               "selecionado.";
    if (any({"500", "502", "503", "504", "internal server", "service unavailable"}))
        return "O provedor está temporariamente indisponível. Tente novamente em alguns instantes.";
    if (any({"resposta vazia", "empty response", "empty stream", "stream vazio",
             "sem produzir conteúdo"}))
        return "O modelo encerrou sem produzir uma resposta. Tente novamente ou selecione outro "
               "brain.";
    if (any({"no provider", "nenhum brain", "todos os assentos falharam"}))
        return "Nenhum brain respondeu. Configure e teste ao menos um provedor na aba Brains.";
    if (any({"artifact not found", "load error", "tokenizer error", "encode error"}))
        return "O modelo local não pôde ser carregado. Verifique o arquivo, o runtime e a memória "
               "disponível.";
    if (any({"parse error", "deserialize", "invalid json", "expected value"}))
        return "O provedor respondeu em um formato inesperado. Teste o brain e tente novamente.";
    // Reached when no group matches, which includes empty input.
    return "A geração não foi concluída. Tente novamente; se persistir, teste o brain na aba "
           "Brains.";
}

}  // namespace tarnvik::ui::state
