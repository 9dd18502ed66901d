#include "ai/imagegen/folders.hpp"

#include <string>

#include "ai/local_catalog/paths/paths.hpp"
#include "base/fs.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::imagegen {
namespace {

namespace stdfs = std::filesystem;

// Owner only, like the data folder that holds them; a failure shows when the folder is used.
stdfs::path made(stdfs::path dir) {
    (void)fs::create_dirs_private(dir);
    return dir;
}

stdfs::path product_folder(const char* leaf) {
    if (auto root = product_data_dir()) return made(*root / leaf);
    return made(leaf);
}

}  // namespace

std::optional<stdfs::path> product_data_dir() {
    if (auto xdg = envstore::get("XDG_DATA_HOME"); xdg && stdfs::path(*xdg).is_absolute()) {
        return stdfs::path(*xdg) / "tarnvik-ruvuze";
    }
    if (auto home = envstore::get("HOME"); home && !home->empty()) {
        return stdfs::path(*home) / ".local" / "share" / "tarnvik-ruvuze";
    }
    return std::nullopt;
}

stdfs::path obras_dir() {
    return product_folder("obras");
}

stdfs::path loras_dir() {
    return product_folder("loras");
}

// The same folder the downloads write to.
stdfs::path models_dir() {
    return local_catalog::paths::models_root_dir();
}

}  // namespace tarnvik::ai::imagegen
