/*
 * Builds the prompt string that a local model is fed from one system text and one user text.
 * render_chat_prompt picks a template, tries it with both roles, then with a single merged user
 * message, and last through the Jinja renderer when the template came from the model itself. The
 * rendered text then passes through apply_thinking_prefill, which may append a closed thinking
 * block. Failures come back as error text that names the template source tried, so the caller can
 * show it as it is.
 */
#include "ai/gguf/chat_template.hpp"

#include <vector>

#include <fmt/format.h>
#include <llama.h>

#include "ai/gguf/jinja_template.hpp"
#include "ai/gguf/llama_util.hpp"
#include "ai/gguf/utf8/utf8.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::gguf {
namespace {

// Owns the texts whose C string pointers apply_template hands to llama.cpp, so the messages must
// stay alive and unchanged for both calls there.
struct Message {
    std::string role;
    std::string content;
};

// The whole prompt, or the reason llama.cpp refused the template.
Result<std::string, std::string> apply_template(const std::string& tmpl,
                                                const std::vector<Message>& messages) {
    std::vector<llama_chat_message> msgs;
    size_t total = 0;
    for (const auto& m : messages) {
        msgs.push_back({m.role.c_str(), m.content.c_str()});
        total += m.role.size() + m.content.size();
    }
    // A first guess at the size: 10 bytes of roles and 200 of content give 210 * 2 + 256 = 676
    // bytes. llama.cpp returns the full length it needs even when the buffer is too short, so a
    // larger result means the text was cut and the call is repeated once with exactly that size.
    std::vector<char> buf(total * 2 + 256);
    int32_t n = llama_chat_apply_template(tmpl.c_str(), msgs.data(), msgs.size(), true, buf.data(),
                                          static_cast<int32_t>(buf.size()));
    if (n < 0) return Err(fmt::format("llama_chat_apply_template returned {}", n));
    if (static_cast<size_t>(n) > buf.size()) {
        buf.resize(static_cast<size_t>(n));
        n = llama_chat_apply_template(tmpl.c_str(), msgs.data(), msgs.size(), true, buf.data(),
                                      static_cast<int32_t>(buf.size()));
        if (n < 0) return Err(fmt::format("llama_chat_apply_template returned {}", n));
    }
    // The length is passed explicitly because the buffer is usually longer than the prompt.
    return std::string(buf.data(), static_cast<size_t>(n));
}

// What every template failure tells the operator to do.
constexpr std::string_view kSetTemplate = "; defina TARNVIK_GGUF_CHAT_TEMPLATE";

// A template text with Jinja markup (a plain word would render as itself).
bool looks_like_jinja(std::string_view t) {
    return t.find("{{") != std::string_view::npos || t.find("{%") != std::string_view::npos;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Returns a view into the argument, so the string behind it must outlive the result.
std::string_view trim_end(std::string_view s) {
    auto t = utf8::trim(s);
    // trim() cuts both ends; keep the start as it was.
    return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

GgufModelIdentity gguf_model_identity(const llama_model* model,
                                      const std::filesystem::path& model_path) {
    GgufModelIdentity id;
    id.architecture = model_meta(model, "general.architecture").value_or("");
    // A blank name in the metadata counts as missing, so the file's stem is used next and a fixed
    // text last; the name is therefore never empty.
    if (auto name = model_meta(model, "general.name"); name && !utf8::is_blank(*name)) {
        id.name = *name;
    } else if (auto stem = model_path.stem().native(); !stem.empty()) {
        id.name = utf8::lossy(stem);
    } else {
        id.name = "modelo GGUF";
    }
    return id;
}

// The first row whose word occurs anywhere in the lower-cased text wins, so row order is part of
// the logic. "llama SmolLM2" holds both "smollm" and "llama" and must meet the smollm row first to
// get chatml; likewise "phi-4" stands before "phi", and "deepseek2" before "deepseek". A new, more
// specific word has to go above the general one it contains.
std::optional<std::string> fallback_chat_template_name(std::string_view architecture,
                                                       std::string_view name) {
    auto text = text::ascii_lower(fmt::format("{} {}", architecture, name));
    static const std::pair<const char*, const char*> kRows[] = {
        {"qwen", "chatml"},
        {"smollm", "chatml"},
        {"llama", "llama3"},
        {"gemma", "gemma"},
        {"phi-4", "phi4"},
        {"phi4", "phi4"},
        {"phi", "phi3"},
        {"deepseek3", "deepseek3"},
        {"deepseek-v3", "deepseek3"},
        {"deepseek2", "deepseek2"},
        {"deepseek-v2", "deepseek2"},
        {"deepseek", "deepseek"},
        {"mistral", "mistral-v3"},
        {"mixtral", "mistral-v3"},
        {"granite", "granite"},
        {"falcon", "falcon3"},
        {"command-r", "command-r"},
        {"chatglm4", "chatglm4"},
        {"chatglm", "chatglm3"},
        {"exaone", "exaone4"},
        {"gpt-oss", "gpt-oss"},
        {"kimi", "kimi-k2"},
    };
    for (const auto& [word, tmpl] : kRows) {
        if (text.find(word) != std::string::npos) return std::string(tmpl);
    }
    return std::nullopt;
}

std::string apply_thinking_prefill(std::string prompt,
                                   const std::optional<std::string>& template_text,
                                   bool thinking_enabled) {
    if (!template_text || thinking_enabled) return prompt;
    const auto& t = *template_text;
    // The template must mention the switch and both tags; otherwise the model may not know this
    // block, and the prompt is left alone.
    if (t.find("enable_thinking") == std::string::npos || t.find("<think>") == std::string::npos ||
        t.find("</think>") == std::string::npos) {
        return prompt;
    }
    // Trailing whitespace is ignored only for the comparison. A prompt ending in "<think>\n" keeps
    // that newline and gets just the closing tag, one ending in "</think>" is already closed, and
    // any other gets an empty block.
    auto trimmed = trim_end(prompt);
    if (ends_with(trimmed, "</think>")) return prompt;
    if (ends_with(trimmed, "<think>")) return prompt + "\n</think>\n\n";
    return prompt + "<think>\n\n</think>\n\n";
}

Result<std::string, std::string> render_chat_prompt(const llama_model* model,
                                                    const std::filesystem::path& model_path,
                                                    const std::string& system,
                                                    const std::string& user, const GgufEnv& env) {
    std::string tmpl, label;
    bool embedded = false;
    // A blank override counts as unset and falls through to the model's own template.
    if (auto o = env.get("TARNVIK_GGUF_CHAT_TEMPLATE"); o && !utf8::is_blank(*o)) {
        tmpl = *o;
        label = "override TARNVIK_GGUF_CHAT_TEMPLATE";
    } else if (const char* text = llama_model_chat_template(model, nullptr)) {
        tmpl = text;
        label = "template embutido no GGUF";
        embedded = true;
    } else {
        auto id = gguf_model_identity(model, model_path);
        auto name = fallback_chat_template_name(id.architecture, id.name);
        if (!name) {
            return Err(
                fmt::format("o GGUF não possui chat template reconhecível (arquitetura={}); defina "
                            "TARNVIK_GGUF_CHAT_TEMPLATE",
                            id.architecture));
        }
        tmpl = *name;
        label = fmt::format("fallback {}", *name);
    }
    // The texts travel as C strings, so a NUL inside one would silently cut the message there; it
    // is refused before rendering.
    if (auto why = nul_byte_reason(system))
        return Err(fmt::format("mensagem system inválida: {}", *why));
    if (auto why = nul_byte_reason(user))
        return Err(fmt::format("mensagem user inválida: {}", *why));

    const bool thinking = env_flag_enabled(env.get("TARNVIK_GGUF_ENABLE_THINKING"));
    // Some templates refuse a system role, so a failure here leads to a second try rather than an
    // error.
    auto first = apply_template(tmpl, {{"system", system}, {"user", user}});
    std::string prompt;
    if (first) {
        prompt = std::move(first.value());
    } else {
        // With a blank system text the user text goes alone, without two leading newlines.
        std::string merged = utf8::is_blank(system) ? user : fmt::format("{}\n\n{}", system, user);
        auto second = apply_template(tmpl, {{"user", merged}});
        if (second) {
            // Only an embedded template with Jinja markup goes on to the Jinja renderer. An
            // override or a built-in name that failed twice ends here with both errors.
            prompt = std::move(second.value());
        } else if (!embedded || !looks_like_jinja(tmpl)) {
            return Err(fmt::format("aplicação do {}: {}; fallback sem role system: {}{}", label,
                                   first.error(), second.error(), kSetTemplate));
        } else {
            // llama_chat_apply_template only knows template families; the model's own
            // template is Jinja, which llama.cpp's common library renders as such.
            auto jinja = render_jinja_chat(model, tmpl, system, user, thinking);
            if (!jinja) {
                return Err(
                    fmt::format("aplicação do {}: {}; fallback sem role system: {}; "
                                "Jinja: {}{}",
                                label, first.error(), second.error(), utf8::lossy(jinja.error()),
                                kSetTemplate));
            }
            prompt = std::move(jinja.value());
        }
    }
    if (utf8::is_blank(prompt))
        return Err(fmt::format("aplicação do {} produziu prompt vazio{}", label, kSetTemplate));
    // The prefill looks at the template in the model's metadata and not at the one just applied,
    // so under an override the model's own template still decides whether a thinking block is
    // closed.
    return apply_thinking_prefill(std::move(prompt), model_meta(model, "tokenizer.chat_template"),
                                  thinking);
}

}  // namespace tarnvik::ai::gguf
