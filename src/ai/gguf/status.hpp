#pragma once
// A snapshot of the local runtime for other screens, taken without ever waiting for a
// running load or generation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/gguf/backend.hpp"
#include "ai/gguf/settings.hpp"

namespace tarnvik::ai::gguf {

// The compute backends this build carries.
inline constexpr const char* kBuildBackends = "CPU";

struct GgufRuntimeStatus {
    bool compiled = true;
    std::string build_backends = kBuildBackends;
    std::vector<BackendDevice> devices;
    std::optional<std::string> last_error;
    // The rest is present only when the loaded model is the configured one.
    std::optional<std::string> model_loaded;
    std::optional<std::string> active_backend;
    std::optional<std::string> model_name;
    std::optional<std::string> gpu_fallback;
    std::optional<uint32_t> gpu_layers;
    std::optional<uint32_t> context_size;
    bool verified = false;
};

GgufRuntimeStatus gguf_runtime_status();
std::string gguf_status_line();
// The one-line text of a snapshot.
std::string gguf_status_line(const GgufRuntimeStatus& status);

// What the screens show of the configured local model, read at one moment: the file
// TARNVIK_GGUF_MODEL names (when it is one), its display name and the status line. Reading
// it looks at the file system, so the window reads it off its thread and keeps the result.
struct LocalModelFacts {
    std::optional<std::filesystem::path> model_path;
    // The projector an image sent to that model is read with (resolve_mmproj_path), found
    // with the model: the search lists folders.
    std::optional<std::filesystem::path> projector_path;
    std::string label = model_display_name({});
    // Until the first read: a runtime that listed no device and holds no model.
    std::string status_line = gguf_status_line(GgufRuntimeStatus{});
    bool operator==(const LocalModelFacts&) const = default;
};

LocalModelFacts local_model_facts();

// Description (else name) of every GPU, integrated GPU or accelerator, in list order.
std::vector<std::string> accelerator_device_labels(const std::vector<BackendDevice>& devices);

}  // namespace tarnvik::ai::gguf
