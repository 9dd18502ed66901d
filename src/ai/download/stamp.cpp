#include "ai/download/stamp.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>

#include <charconv>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ai/download/mounts.hpp"
#include "base/fs.hpp"

namespace tarnvik::ai::download {
namespace {

constexpr size_t kStampLimit = 512;
constexpr uint64_t kMountInfoLimit = 16u << 20;

// One line; a stamp vouches only when it is byte for byte the line the current identity and
// digest give, so nothing in it is ever parsed. Stamps of version 1 were written as soon as
// the clock had passed the change time, which a later write could still keep: they vouch
// for nothing now.
std::string stamp_text(const std::string& digest, const FileIdentity& id) {
    return fmt::format(
        "tarnvik-verified 2 sha256={} size={} mtime={}.{:09} ctime={}.{:09} "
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

namespace {

// The coarsest time unit of the file systems a models folder lives on (FAT keeps 2 s).
constexpr std::chrono::nanoseconds kCoarsestFileTime = std::chrono::seconds(2);

std::optional<int64_t> vm_setting(const char* name) {
    auto text = fs::read_regular_file_bounded(std::filesystem::path("/proc/sys/vm") / name, 64);
    if (!text.ok()) return std::nullopt;
    std::string_view v = text.value();
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    int64_t out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size() || out < 0) return std::nullopt;
    return out;
}

std::mutex& clock_mutex() {
    static std::mutex mu;
    return mu;
}

StampClock& clock_override() {
    static StampClock clock;
    return clock;
}

std::optional<struct timespec> clock_now() {
    {
        const std::lock_guard lock(clock_mutex());
        if (const auto& clock = clock_override()) return clock();
    }
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
    return now;
}

std::chrono::nanoseconds since_epoch(int64_t sec, int64_t nsec) {
    return std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
}

// The stamp's text, when it is a regular file (not a link) of mode 0600.
std::optional<std::string> read_private_stamp(const std::filesystem::path& path) {
    auto read = fs::read_regular_file_prefix_nofollow(path, kStampLimit);
    if (!read || read->truncated || read->mode != 0600) return std::nullopt;
    return std::move(read->bytes);
}

}  // namespace

namespace {

// Whether pages of a file system of this type are written back; overlays are judged by
// their upper layer.
enum class Writeback { Yes, No, Overlay };

Writeback writeback_of(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case HUGETLBFS_MAGIC:
            return Writeback::No;
        case OVERLAYFS_SUPER_MAGIC:
            return Writeback::Overlay;
        default:
            return Writeback::Yes;
    }
}

// An overlay's written files (and the pages a mapping of them stores into) live in its upper
// layer. An upper layer that cannot be found or reached from here (a container's, named by
// a path of the host), or an overlay without one, leaves it in doubt: counted as not
// written back, so nothing is stamped.
bool overlay_writes_back(const std::filesystem::path& path) {
    const auto id = mount_id_of(path);
    if (!id) return false;
    auto table = fs::read_regular_file_bounded("/proc/self/mountinfo", kMountInfoLimit);
    if (!table.ok()) return false;
    const auto line = mount_info_line(table.value(), *id);
    if (!line) return false;
    const auto upper = overlay_upper_dir(*line);
    if (!upper) return false;
    struct statfs fs {};
    if (::statfs(upper->c_str(), &fs) != 0) return false;
    return writeback_of(fs) == Writeback::Yes;
}

}  // namespace

bool file_system_writes_back(const std::filesystem::path& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (writeback_of(fs)) {
        case Writeback::Yes:
            return true;
        case Writeback::No:
            return false;
        case Writeback::Overlay:
            return overlay_writes_back(path);
    }
    return false;
}

std::optional<std::chrono::nanoseconds> stamp_settle_time() {
    const auto expire = vm_setting("dirty_expire_centisecs");
    const auto interval = vm_setting("dirty_writeback_centisecs");
    // An interval of 0 turns periodic writeback off: a dirty page may then stay dirty.
    if (!expire || !interval || *interval == 0) return std::nullopt;
    return std::chrono::milliseconds(10 * (*expire + *interval)) + kCoarsestFileTime;
}

void set_stamp_clock(StampClock clock) {
    const std::lock_guard lock(clock_mutex());
    clock_override() = std::move(clock);
}

bool identity_settled(const FileIdentity& identity) {
    const auto settle = stamp_settle_time();
    const auto now = clock_now();
    if (!settle || !now) return false;
    return since_epoch(identity.ctime_sec, identity.ctime_nsec) + *settle <
           since_epoch(now->tv_sec, now->tv_nsec);
}

std::filesystem::path verified_stamp_path(const std::filesystem::path& model_path) {
    return std::filesystem::path(model_path.native() + ".verified");
}

bool stamp_vouches(const std::filesystem::path& model_path, const std::string& digest,
                   const FileIdentity& current) {
    // One written there by an earlier release vouches for nothing either.
    if (!file_system_writes_back(model_path)) return false;
    auto text = read_private_stamp(verified_stamp_path(model_path));
    return text && *text == stamp_text(digest, current);
}

void write_verified_stamp(const std::filesystem::path& model_path, const std::string& digest,
                          const FileIdentity& hashed) {
    // Pages that are never written back are never cleaned, so a store into one that is
    // mapped writable moves no time however long ago the change time lies.
    if (!file_system_writes_back(model_path)) return;
    if (!identity_settled(hashed)) return;  // the next check hashes again
    (void)fs::write_file_atomic(verified_stamp_path(model_path), stamp_text(digest, hashed));
}

void remove_verified_stamp(const std::filesystem::path& model_path) {
    std::error_code ec;
    std::filesystem::remove(verified_stamp_path(model_path), ec);
}

}  // namespace tarnvik::ai::download
