#pragma once
// The verified stamp: a small file beside an accepted model (`x.gguf.verified`) that records
// which digest was last recomputed for exactly which bytes on disk, named by what identifies
// them without reading them. The change time is the key: no program can set it, and every
// write, copy, touch, rename or mode change moves it, so a file whose size, times, device
// and inode all still match its stamp holds the bytes that were hashed.
#include <sys/types.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct stat;

namespace tarnvik::ai::download {

struct FileIdentity {
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    int64_t ctime_sec = 0;
    int64_t ctime_nsec = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);
// The identity of the file a path names (links followed); none when it cannot be read.
std::optional<FileIdentity> path_identity(const std::filesystem::path& path);

// How far a change time must lie behind the clock before a stamp may name it. A write that
// moves no time exists: a store through a shared mapping into a page that is already dirty
// (times move on the first write fault of a clean page only), and on a file system with
// whole-second times any change within the same second. Once the kernel's writeback has
// cleaned every page dirtied up to the change time (dirty_expire_centisecs plus
// dirty_writeback_centisecs, from /proc/sys/vm) and the coarsest file time unit has passed,
// any later write must move the change time. None when periodic writeback is off or the
// settings cannot be read: then nothing is stamped.
std::optional<std::chrono::nanoseconds> stamp_settle_time();

// False where file pages live in memory only and are never written back (tmpfs, ramfs,
// hugetlbfs, an overlay whose upper layer is one of those), or when the file system cannot
// be told (an overlay whose upper layer cannot be reached from here): a store through a
// shared mapping into a page mapped before (read first) then moves no time at all, so
// nothing there is stamped.
bool file_system_writes_back(const std::filesystem::path& path);

// The real-time clock that settling reads (CLOCK_REALTIME_COARSE, the one that dates file
// changes). Tests and benchmarks move it ahead rather than wait for writeback; an empty
// function brings the real clock back.
using StampClock = std::function<struct timespec()>;
void set_stamp_clock(StampClock clock);

// True once the identity's change time lies stamp_settle_time() behind the clock.
bool identity_settled(const FileIdentity& identity);

std::filesystem::path verified_stamp_path(const std::filesystem::path& model_path);

// True when the stamp beside the model names `digest` and exactly `current`, and is a
// regular file of mode 0600 (one that others could have written vouches for nothing).
bool stamp_vouches(const std::filesystem::path& model_path, const std::string& digest,
                   const FileIdentity& current);

// Records `digest` for the bytes `hashed` names (mode 0600), when that identity is settled. A stamp
// is only ever a shortcut past a re-read: failing to write one is not a fault.
void write_verified_stamp(const std::filesystem::path& model_path, const std::string& digest,
                          const FileIdentity& hashed);

void remove_verified_stamp(const std::filesystem::path& model_path);

}  // namespace tarnvik::ai::download
