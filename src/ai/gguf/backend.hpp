#pragma once
// The llama.cpp backend: its one-time initialisation (with llama.cpp's own logging
// silenced unless TARNVIK_GGUF_LOGS asks for it), the device list computed once per
// process, and the hardware profile that combines it with the host figures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/vram/vram.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::gguf {

// Device kinds with the codes the rest of the system carries: 0 the CPU; 1 to 3 graphics
// or accelerator devices, 3 sharing the system's memory; 4 any other kind.
enum class BackendDeviceType : uint8_t {
    Cpu = 0,
    Gpu = 1,
    Accelerator = 2,
    IntegratedGpu = 3,
    Other = 4
};

struct BackendDevice {
    size_t index = 0;
    std::string name;
    std::string description;
    std::string backend;
    uint64_t memory_total = 0;
    uint64_t memory_free = 0;
    BackendDeviceType type = BackendDeviceType::Other;
    bool operator==(const BackendDevice&) const = default;
};

bool is_accelerator(BackendDeviceType t);

// Idempotent; a failure is not remembered, so the next call tries again.
Result<void, std::string> init_llama_backend();

// Keeps llama.cpp's error log lines while it lives (one capture at a time: the runtime's
// work is serialised by its exclusive lock).
class LlamaErrorCapture {
  public:
    LlamaErrorCapture();
    ~LlamaErrorCapture();
    LlamaErrorCapture(const LlamaErrorCapture&) = delete;
    LlamaErrorCapture& operator=(const LlamaErrorCapture&) = delete;
    // The line that says why llama.cpp failed (its closing "failed to load model" line
    // is passed over for the one before it), or none when it logged no error.
    std::optional<std::string> reason() const;
};

// TARNVIK_GGUF_LOGS, not trimmed, ASCII-lower-cased, is "1", "on", "yes" or "true".
bool gguf_logs_enabled();

// The device list (all kinds) or the backend initialisation error, computed on first use.
const Result<std::vector<BackendDevice>, std::string>& backend_device_list();

// The GPU, integrated GPU and accelerator devices, in device order, or the error text.
Result<std::vector<BackendDevice>, std::string> list_accelerator_devices();

// Host figures plus the llama.cpp accelerators, or nvidia-smi's GPU list when llama.cpp
// reports none. Blocking (nvidia-smi may take seconds).
vram::HardwareProfile probe_hardware_profile();

// The Gpu record of one llama.cpp accelerator device.
vram::Gpu gpu_from_device(const BackendDevice& d);

}  // namespace tarnvik::ai::gguf
