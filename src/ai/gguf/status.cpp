/*
 * Builds a snapshot of the local runtime from the device list and the model slot, then reduces it
 * to one line of display text. Model details enter the snapshot only when the loaded file is the
 * one the environment configures. The text is derived from the snapshot alone, so a live reading
 * and a default-built one go through the same formatter.
 */
#include "ai/gguf/status.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/gguf/loader.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/gguf/utf8/utf8.hpp"

namespace tarnvik::ai::gguf {

std::vector<std::string> accelerator_device_labels(const std::vector<BackendDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) {
        // An accelerator with neither description nor name adds nothing, so the result can be
        // shorter than the number of accelerators.
        if (!is_accelerator(d.type)) continue;
        if (!d.description.empty()) {
            out.push_back(d.description);
        } else if (!d.name.empty()) {
            out.push_back(d.name);
        }
    }
    return out;
}

GgufRuntimeStatus gguf_runtime_status() {
    GgufRuntimeStatus s;
    const auto& list = backend_device_list();
    if (list) {
        s.devices = list.value();
    } else {
        s.last_error = list.error();
    }
    auto loaded = try_peek_model_slot();
    if (loaded) {
        auto configured = gguf_model_path_from_env();
        std::optional<std::filesystem::path> canonical;
        if (configured) {
            // With a null buffer realpath allocates the result, which must be freed here. It fails
            // for a missing file, leaving `canonical` empty so that nothing matches.
            if (char* r = ::realpath(configured->c_str(), nullptr)) {
                canonical = std::filesystem::path(r);
                std::free(r);
            }
        }
        // Only the configured side is resolved here. The second comparison goes component by
        // component, so "/m//a.gguf" equals "/m/a.gguf" although the texts differ.
        const bool same =
            canonical && (canonical->native() == loaded->model_path.native() ||
                          std::equal(canonical->begin(), canonical->end(),
                                     loaded->model_path.begin(), loaded->model_path.end()));
        if (same) {
            s.model_loaded = utf8::lossy(loaded->model_path.native());
            s.active_backend = loaded->backend_label;
            s.model_name = loaded->model_name;
            s.gpu_fallback = loaded->gpu_fallback;
            s.gpu_layers = loaded->gpu_layers;
            s.context_size = loaded->context_size;
            s.verified = loaded->verified;
        }
    }
    s.compiled = true;
    s.build_backends = kBuildBackends;
    return s;
}

std::string gguf_status_line(const GgufRuntimeStatus& s) {
    const auto& b = s.build_backends;
    if (!s.compiled) return "GGUF não incluído neste build";
    // The order of these tests is the priority: an error hides an active backend, and an active
    // backend hides the device list.
    if (s.last_error) return fmt::format("{} · erro: {}", b, *s.last_error);
    if (s.active_backend && !s.gpu_fallback)
        return fmt::format("{} · ativo em {}", b, *s.active_backend);
    if (s.active_backend)
        return fmt::format("{} · ativo em {} · fallback GPU", b, *s.active_backend);
    auto labels = accelerator_device_labels(s.devices);
    if (!labels.empty()) return fmt::format("{} · {}", b, fmt::join(labels, ", "));
    return fmt::format("{} · CPU", b);
}

std::string gguf_status_line() {
    return gguf_status_line(gguf_runtime_status());
}

LocalModelFacts local_model_facts() {
    LocalModelFacts f;
    f.model_path = gguf_model_path_from_env();
    if (f.model_path) {
        f.label = model_display_name(*f.model_path);
        f.projector_path = resolve_mmproj_path(f.model_path);
    }
    f.status_line = gguf_status_line();
    return f;
}

}  // namespace tarnvik::ai::gguf
