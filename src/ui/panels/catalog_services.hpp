#pragma once
// What the panels use of the model catalog and downloads, and of image generation: the
// download progress registry, the models folder and its free space, the local model file
// scan, the download job and the mask editor's image. Until those subsystems land, the
// `*_pending.cpp` files answer for them: the file scan finds nothing and a download or an
// image job reports that it is not available yet.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui/state/messages/records.hpp"

namespace tarnvik::ui::panels {

inline constexpr std::string_view kNotAvailableYet = "ainda não disponível";

// The progress of one downloaded item (the key is its catalog id).
struct DownloadProgress {
    uint64_t received_bytes = 0;
    uint64_t total_bytes = 0;  // 0 when unknown
    std::optional<std::string> path;
    std::optional<std::string> error;
    bool finished = false;
    uint8_t phase = 0;  // 4 after a failure
};

// Shared by the download tasks, the panels and the views.
struct DownloadProgressRegistry {
    mutable std::mutex mutex;
    std::map<std::string, DownloadProgress, std::less<>> entries;
};

// A copy of the map taken under the lock.
std::map<std::string, DownloadProgress, std::less<>> registry_snapshot(
    const DownloadProgressRegistry& registry);

// One catalog item to download.
struct DownloadRequest {
    std::string progress_key;
    std::string repo;
    std::string file;
    std::vector<std::string> companions;
    std::shared_ptr<DownloadProgressRegistry> registry;
    uint64_t size_bytes = 0;
};

// The "models" folder of the data folder (created when missing); "." without a data folder.
std::filesystem::path models_root_dir();

// Free bytes of the file system holding `path`, or none.
std::optional<uint64_t> available_disk_bytes(const std::filesystem::path& path);

// GGUF files and compact student folders in the local model folders.
std::vector<state::LocalModel> scan_local_model_files();

// Fetches the item's files; the first file's path, or an operator text.
Result<std::string, std::string> download_model_job(const DownloadRequest& request);

// The image open in the mask editor.
struct MaskImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // RGBA
};

}  // namespace tarnvik::ui::panels
