// Stand-ins of the model catalog's services, until its own subsystem replaces this file:
// the models folder (the one of the downloads) and its free space are real, the file scan finds
// nothing and a download reports that it is not available yet.
#include <system_error>

#include "ai/local_catalog/paths/paths.hpp"
#include "ui/panels/catalog_services.hpp"

namespace tarnvik::ui::panels {

std::filesystem::path models_root_dir() {
    return ai::local_catalog::paths::models_root_dir();
}

std::optional<uint64_t> available_disk_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    auto info = std::filesystem::space(path, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(info.available);
}

std::vector<state::LocalModel> scan_local_model_files() {
    return {};
}

Result<std::string, std::string> download_model_job(const DownloadRequest&) {
    return Err(std::string(kNotAvailableYet));
}

}  // namespace tarnvik::ui::panels
