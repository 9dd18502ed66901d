// The projector follows a switch of the local GGUF model.
#include <system_error>

#include "ai/gguf/companion.hpp"
#include "ai/gguf/settings.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "ui/screens/panels/local_models_mmproj.hpp"

namespace tarnvik::ui::panels {
namespace fs = std::filesystem;
namespace {

// Resolves symlinks and dot segments, so two spellings of one file compare equal. The error_code
// overload reports a missing or unreadable path as none instead of throwing.
std::optional<fs::path> canonical_of(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

}  // namespace

std::string reconcile_mmproj(const fs::path& new_model) {
    // Found through the environment, which must still name the old model at this point. If the new
    // model were already recorded, its own companion would count as the previous one and the old
    // projector would look like the operator's choice.
    std::optional<fs::path> previous_companion;
    if (auto configured = ai::gguf::gguf_model_path_from_env()) {
        if (auto companion = ai::gguf::find_companion_mmproj(*configured))
            previous_companion = canonical_of(*companion);
    }

    std::optional<std::string> explicit_text;
    if (auto value = envstore::get("TARNVIK_GGUF_MMPROJ"); value && text::is_valid_utf8(*value)) {
        std::error_code ec;
        // A value naming a file that no longer exists counts as unset, so the new model's
        // companion can replace it.
        if (fs::exists(fs::path(*value), ec) && !ec) explicit_text = *value;
    }

    bool keep = false;
    if (explicit_text) {
        if (auto c = canonical_of(*explicit_text)) {
            // With the old model's companion at /m/a-mmproj.gguf, a variable that resolves to that
            // file is not kept, while one that resolves to /m/b-mmproj.gguf is.
            keep = !previous_companion || *c != *previous_companion;
        } else {
            keep = previous_companion.has_value();
        }
    }

    std::string value;
    if (keep) {
        value = *explicit_text;
        envstore::set("TARNVIK_GGUF_MMPROJ", value);
    } else if (auto companion = ai::gguf::find_companion_mmproj(new_model)) {
        // The returned text is made valid UTF-8, while the environment gets the path's own bytes
        // so that it still opens the file. The two differ only for a path that is not valid UTF-8.
        value = text::lossy_utf8(companion->string());
        envstore::set("TARNVIK_GGUF_MMPROJ", companion->string());
    } else {
        envstore::unset("TARNVIK_GGUF_MMPROJ");
    }
    return value;
}

}  // namespace tarnvik::ui::panels
