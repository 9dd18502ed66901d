#pragma once
// What the panels use of the model catalog and downloads, and of image generation: the
// download progress registry, the models folder and its free space, the local model file
// scan and the download job come from the catalog and download services; the mask
// editor's image stays here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/download/job.hpp"
#include "ai/download/plan.hpp"
#include "ai/download/registry.hpp"
#include "ai/local_catalog/scan/scan.hpp"
#include "base/result.hpp"
#include "ui/common/records.hpp"

namespace tarnvik::ui::panels {

using ai::download::available_disk_bytes;
using ai::download::DownloadPhase;
using ai::download::DownloadProgress;
using ai::download::DownloadProgressRegistry;
using ai::download::DownloadRequest;
using ai::download::models_root_dir;
using ai::download::registry_snapshot;

// A scan row as the panels keep it.
common::LocalModel to_panel_local_model(const ai::local_catalog::scan::LocalModel& row);

// GGUF files and compact student folders in the local model folders; the shell's reader
// turns a workspace folder entry into a student row.
std::vector<common::LocalModel> scan_local_model_files(
    const ai::local_catalog::scan::ArtifactReader& read_artifact);

// The image open in the mask editor.
struct MaskImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // RGBA
};

}  // namespace tarnvik::ui::panels
