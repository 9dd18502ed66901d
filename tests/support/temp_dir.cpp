/*
 * Gives tests a private directory that vanishes with its object, helpers to write, read and
 * inspect files, and the source and build locations, which come from the environment with
 * compiled-in defaults.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "envstore/envstore.hpp"

namespace tarnvik::testing {

TempDir::TempDir() {
    std::string base = (std::filesystem::temp_directory_path() / "tarnvik-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer.
    if (::mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = base;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator steps into the folder, so a locked one can still be entered.
        // Links are skipped because the permission change would reach their target.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A failed lstat gives 0, the same as a file with no permission bits.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::filesystem::path source_dir() {
    return envstore::get("TARNVIK_SOURCE_DIR").value_or(TARNVIK_SOURCE_DIR_DEFAULT);
}
std::filesystem::path binary_dir() {
    return envstore::get("TARNVIK_BINARY_DIR").value_or(TARNVIK_BINARY_DIR_DEFAULT);
}

}  // namespace tarnvik::testing
