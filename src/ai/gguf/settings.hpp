#pragma once
// The local runtime's settings: every TARNVIK_GGUF_ variable, read into one snapshot per
// load or generation (the GUI may change them at any time; a snapshot keeps one
// generation consistent and reads the environment through the locked store only), the
// clamped readers, the two settings records and the model path rules.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnvik::ai::gguf {

// The TARNVIK_GGUF_ variables as they were at one moment. Values that are not valid
// UTF-8 count as unset.
class GgufEnv {
  public:
    GgufEnv() = default;
    // Reads every TARNVIK_GGUF_ variable from the environment store, under its lock.
    static GgufEnv capture();
    // For tests: exactly these variables.
    static GgufEnv from_map(std::map<std::string, std::string> vars);

    std::optional<std::string> get(std::string_view name) const;

  private:
    std::map<std::string, std::string, std::less<>> vars_;
};

// Optional plus sign and decimal digits, no trimming; unset or malformed gives `def`;
// the result is clamped to [min, max].
uint32_t env_u32_clamped(const GgufEnv& env, std::string_view name, uint32_t def, uint32_t min,
                         uint32_t max);
// Optional sign and decimal digits; overflow of the signed range is malformed.
int32_t env_i32_clamped(const GgufEnv& env, std::string_view name, int32_t def, int32_t min,
                        int32_t max);
// A finite decimal floating-point value, no trimming; clamped to [0, max].
float env_f32_clamped(const GgufEnv& env, std::string_view name, float def, float max);
// Trimmed, ASCII-lower-cased: true exactly for "1", "on", "yes", "true".
bool env_flag_enabled(const std::optional<std::string>& value);

// Parses "+123" / "123" (no trimming, optional plus sign). None on anything else.
std::optional<uint32_t> parse_u32_plain(std::string_view s);
std::optional<int32_t> parse_i32_plain(std::string_view s);

enum class GpuLayersMode : uint8_t { Auto, All, Count };
enum class GgufDevice : uint8_t { Auto, Cpu, Accelerator };

struct GgufRuntimeConfig {
    GpuLayersMode gpu_layers_mode = GpuLayersMode::Auto;
    uint32_t gpu_layers = 0;  // only meaningful with Count
    uint64_t vram_reserve_mb = 1024;
    uint32_t context_size = 4096;
    uint32_t batch_size = 512;
    int32_t threads = 3;
    GgufDevice device = GgufDevice::Auto;
    bool operator==(const GgufRuntimeConfig&) const = default;
};

struct GgufSamplingConfig {
    bool max_tokens_fixed = true;
    int32_t max_tokens = 512;
    int32_t plan_output_tokens = 512;
    float temperature = 0.7f;
    int32_t top_k = 40;
    float top_p = 0.95f;
    float min_p = 0.05f;
    int32_t repeat_last_n = 128;
    float repeat_penalty = 1.1f;
    uint32_t seed = 42;
};

// CPUs available to the process (affinity and cgroup quota considered) minus one, at
// least 1; 3 when that cannot be told.
int32_t default_thread_count();

GgufRuntimeConfig gguf_runtime_config_from_env(const GgufEnv& env);
GgufSamplingConfig gguf_sampling_config_from_env(const GgufEnv& env, int32_t default_output_tokens,
                                                 bool adaptive);

// TARNVIK_GGUF_MODEL when it names an existing regular file (links followed).
std::optional<std::filesystem::path> gguf_model_path_from_env(const GgufEnv& env);
// The same, reading the one variable from the environment store now.
std::optional<std::filesystem::path> gguf_model_path_from_env();

// TARNVIK_GGUF_MMPROJ when it names a regular file, else the companion search beside the
// model (nothing without one). Lists folders: never on the window's thread.
std::optional<std::filesystem::path> resolve_mmproj_path(
    const GgufEnv& env, const std::optional<std::filesystem::path>& model_path);
std::optional<std::filesystem::path> resolve_mmproj_path(
    const std::optional<std::filesystem::path>& model_path);

// Lower-cased name ends with ".gguf" and starts with "mmproj" or contains "-mmproj".
bool is_mmproj_file_name(std::string_view file_name);

// The last component without its last extension ("sem modelo" when there is none).
std::string model_display_name(const std::filesystem::path& path);

enum class ProjectorPrecision : uint8_t { F16 = 0, Bf16 = 1, Other = 2 };
// (precision announced by the file name, lower-cased file name): the companion search
// sorts projectors by it.
std::pair<ProjectorPrecision, std::string> projector_precision_key(
    const std::filesystem::path& path);

// The "word" parse: trimmed and ASCII-lower-cased.
std::string trim_lower_ascii(std::string_view s);
bool is_regular_file_following_links(const std::filesystem::path& p);

}  // namespace tarnvik::ai::gguf
