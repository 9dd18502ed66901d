#pragma once
// Turning a download request into its files: the repository path rule, shard expansion,
// where each file goes under the models root (companions in the model's hidden companion
// folder, image add-ons by file name at the root), and the free space of the models folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::download {

// What a downloaded file must be: a GGUF model, or a safetensors add-on (style reference,
// composition guide, LoRA).
enum class FileKind : uint8_t { Gguf = 0, Safetensors = 1 };

// The slices between separators, empty ones included.
std::vector<std::string_view> split_path_segments(std::string_view text, char separator);

// Every "/" segment non-empty, not "." or "..", only ASCII letters, digits, "-", "." and "_";
// and the last segment's extension "gguf" (or "safetensors" for an add-on), any case.
bool is_safe_model_path(std::string_view path, FileKind kind);
inline bool is_safe_gguf_path(std::string_view path) {
    return is_safe_model_path(path, FileKind::Gguf);
}

// The repository paths to fetch: all shards of a first shard, else the path alone.
Result<std::vector<std::string>, std::string> expand_download_files(std::string_view path,
                                                                    FileKind kind = FileKind::Gguf);

struct PlannedFile {
    std::string remote;  // path inside the repository
    std::string local;   // path under the models root
    bool operator==(const PlannedFile&) const = default;
};

// Main files first (each under its repository path), then companions in the main file's
// companion folder; an add-on plan keeps every file by its file name at the root.
Result<std::vector<PlannedFile>, std::string> plan_download_files(
    std::string_view main, const std::vector<std::string>& companions,
    FileKind kind = FileKind::Gguf);

// Where an add-on file lives: its file name directly under the models root. The image lab
// looks its add-ons up through the same function.
std::string addon_local_path(std::string_view remote_file);

// The data folder's "tarnvik-ruvuze/models", created (0700) when missing; "." without a data
// folder.
std::filesystem::path models_root_dir();

// Mount points listed by a mount table ("/proc/self/mounts" format), octal escapes undone.
std::vector<std::filesystem::path> parse_mount_table(std::string_view text);

// The mount point holding `path` (whole components; the longest wins), or none.
std::optional<std::filesystem::path> mount_point_for(
    const std::vector<std::filesystem::path>& mount_points, const std::filesystem::path& path);

// Free bytes of the file system holding `path`, or none when that cannot be told.
std::optional<uint64_t> available_disk_bytes(const std::filesystem::path& path);

// "espaço insuficiente: {:.1} GB livres, {:.1} GB necessários (inclui 512 MB de reserva)"
std::string insufficient_space_text(uint64_t free_bytes, uint64_t need_bytes);
inline constexpr uint64_t kSpaceReserve = 536870912;  // 512 MiB

}  // namespace tarnvik::ai::download
