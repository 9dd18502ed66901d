// Stand-in for the brain catalogue (see brains.hpp).
#include <filesystem>

#include "ai/gguf/local_runtime.hpp"
#include "ui/state/neighbours/brains.hpp"

namespace tarnvik::ui::state {
namespace {

// Turns provider settings into an ordered list of selectable brains: keyed providers first, then
// custom brains, then the two local entries. Custom names and models pass through the ASCII trim
// before they are tested or joined into ids.
std::string trim_ascii_space(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Blank text must leave here, since the length below is computed from two real positions.
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<BrainEntry> build_brain_catalog(const ProviderCredentials& c) {
    std::vector<BrainEntry> out;
    auto push = [&](const std::optional<std::string>& key, std::string_view provider,
                    std::string_view label, const std::string& model) {
        // A provider without a key or a model adds no entry, so the calls below need no checks of
        // their own.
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
        const auto model = trim_ascii_space(b.model);
        if (model.empty()) continue;
        auto label = trim_ascii_space(b.name);
        if (label.empty()) label = "Brain custom " + std::to_string(b.id);
        // The id carries the model, so editing a custom brain's model changes its id; the provider
        // part, such as custom:7, stays the same.
        out.push_back({"custom:" + std::to_string(b.id) + ":" + model, label, model,
                       "custom:" + std::to_string(b.id)});
    }
    // The local entry's id is fixed; the model file only changes the name shown.
    if (auto path = ai::gguf::gguf_model_path_from_env()) {
        out.push_back({"local:gguf", "GGUF Local", ai::gguf::model_display_name(*path), "gguf"});
    }
    if (c.student_artifact_dir)
        out.push_back({"local:nimbrel", "Nimbrel Local", "nimbrel-compact-local", "nimbrel"});
    return out;
}

}  // namespace tarnvik::ui::state
