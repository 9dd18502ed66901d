#pragma once
// Loading the configured GGUF file into the process-wide model slot: header checks, reuse
// of an unchanged model, the device choice with the automatic VRAM fit and the CPU re-run,
// and the chat-template probe that refuses a model the runtime cannot prompt.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/gguf/records.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/stream/chat_types.hpp"
#include "base/result.hpp"

struct llama_model;
struct llama_model_params;
struct llama_context_params;

namespace tarnvik::ai::gguf {

// What makes a loaded model reusable: the file (canonical path, size, modification time)
// and every setting that shaped the load.
struct GgufModelKey {
    std::optional<uint64_t> modified_ns;  // since the Unix epoch; none when unknown or earlier
    GgufRuntimeConfig config;
    std::filesystem::path canonical_path;
    uint64_t file_size = 0;
};
bool operator==(const GgufModelKey& a, const GgufModelKey& b);

struct LoadedGgufModel {
    GgufModelKey key;
    uint64_t load_ms = 0;
    std::filesystem::path model_path;  // canonical
    std::string backend_label;         // "CPU" or the accelerator backends joined with " + "
    std::string model_name;
    std::optional<std::string> gpu_fallback;
    uint32_t gpu_layers = 0;
    uint32_t context_size = 0;
    std::shared_ptr<llama_model> model;
    bool verified = false;
};

struct FitOutcome {
    std::string backend_label;
    std::shared_ptr<llama_model> model;
    uint32_t gpu_layers = 0;
    uint32_t context_size = 0;
    std::string model_name;
};

// Loads (or reuses) the model at `model_path` with the settings of `env`.
Result<LoadedGgufModel, std::string> load_gguf_model(const std::filesystem::path& model_path,
                                                     const ProgressSink& sink, const GgufEnv& env);

Result<FitOutcome, std::string> fit_and_load_model(const std::filesystem::path& canonical_path,
                                                   const GgufRuntimeConfig& config, bool cpu_rerun,
                                                   const ProgressSink& sink);

// Marks the slot's model verified when it has this key.
Result<void, std::string> mark_model_verified(const GgufModelKey& key);

// A copy of the slot's model when the slot can be had at once (never waits for a load).
// `busy` tells whether the slot was held.
std::optional<LoadedGgufModel> try_peek_model_slot(bool* busy = nullptr);

// llama.cpp's automatic parameter fit (GPU auto mode): leaves `reserve_mb` free on every
// device. `tensor_split` and `overrides` are filled and must outlive the model load.
Result<void, std::string> run_params_fit(const std::filesystem::path& path,
                                         llama_model_params& mparams, llama_context_params& cparams,
                                         uint64_t reserve_mb, uint32_t context_size,
                                         std::vector<float>& tensor_split,
                                         std::vector<char>& overrides);

// The first 8 bytes of a file.
Result<std::string, std::string> read_gguf_magic(const std::filesystem::path& path);

}  // namespace tarnvik::ai::gguf
