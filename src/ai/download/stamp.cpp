#include "ai/download/stamp.hpp"

#include <sys/stat.h>
#include <time.h>

#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace tarnvik::ai::download {
namespace {

// One line; a stamp vouches only when it is byte for byte the line the current identity and
// digest give, so nothing in it is ever parsed.
std::string stamp_text(const std::string& digest, const FileIdentity& id) {
    return fmt::format(
        "tarnvik-verified 1 sha256={} size={} mtime={}.{:09} ctime={}.{:09} "
        "dev={} ino={}\n",
        digest, id.size, id.mtime_sec, id.mtime_nsec, id.ctime_sec, id.ctime_nsec, id.device,
        id.inode);
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.size = static_cast<uint64_t>(st.st_size);
    id.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    id.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
    id.ctime_nsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return id;
}

std::optional<FileIdentity> path_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

bool identity_settled(const FileIdentity& identity) {
    // File times come from the coarse real-time clock (or a finer one that is never behind
    // it); a change made after this reading gets a time at or past `now`.
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    const auto sec = static_cast<int64_t>(now.tv_sec);
    const auto nsec = static_cast<int64_t>(now.tv_nsec);
    return identity.ctime_sec < sec || (identity.ctime_sec == sec && identity.ctime_nsec < nsec);
}

std::filesystem::path verified_stamp_path(const std::filesystem::path& model_path) {
    return std::filesystem::path(model_path.native() + ".verified");
}

bool stamp_vouches(const std::filesystem::path& model_path, const std::string& digest,
                   const FileIdentity& current) {
    const std::string expected = stamp_text(digest, current);
    auto text = fs::read_regular_file_bounded(verified_stamp_path(model_path), 512);
    return text.ok() && text.value() == expected;
}

void write_verified_stamp(const std::filesystem::path& model_path, const std::string& digest,
                          const FileIdentity& hashed) {
    if (!identity_settled(hashed)) return;  // the next check hashes again
    (void)fs::write_file_atomic(verified_stamp_path(model_path), stamp_text(digest, hashed));
}

void remove_verified_stamp(const std::filesystem::path& model_path) {
    std::error_code ec;
    std::filesystem::remove(verified_stamp_path(model_path), ec);
}

}  // namespace tarnvik::ai::download
