// Stand-ins of the model catalog's services, until its own subsystem replaces this file:
// the models folder and its free space are real, the file scan finds nothing and a
// download reports that it is not available yet.
#include <system_error>

#include "envstore/envstore.hpp"
#include "ui/panels/catalog_services.hpp"

namespace tarnvik::ui::panels {

std::filesystem::path models_root_dir() {
    std::filesystem::path data;
    if (auto x = envstore::get("XDG_DATA_HOME"); x && std::filesystem::path(*x).is_absolute()) {
        data = *x;
    } else if (auto home = envstore::get("HOME"); home && !home->empty()) {
        data = std::filesystem::path(*home) / ".local" / "share";
    } else {
        return ".";
    }
    auto dir = data / "tarnvik-ruvuze" / "models";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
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
