#pragma once
// File helpers shared by every module: rewritten files go through a private temporary
// file, fsync and rename; files read are size-bounded and must be regular files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::fs {

// "<strerror> (os error N)" for an errno value.
std::string os_error_text(int err);

enum class ReadFailure { NotFound, NotRegular, TooLarge, Io };

struct ReadError {
    ReadFailure kind = ReadFailure::Io;
    std::string text;  // display text, in English, for logs and causes
};

// Reads the whole file when it is a regular file of at most `limit` bytes. Opening never
// blocks on a FIFO and never reads more than limit + 1 bytes. The size the file reports is
// not trusted: a /proc or /sys file reports 0 and is read to its end all the same.
Result<std::string, ReadError> read_regular_file_bounded(const std::filesystem::path& path,
                                                         uint64_t limit);

// The first bytes of a regular file: at most `max_bytes`, with `truncated` set when the
// file held more. A symbolic link as the last component is refused (NotRegular), and a
// FIFO or device is refused without blocking, so a caller walking a folder never hangs.
struct FilePrefix {
    std::string bytes;
    bool truncated = false;
    uint32_t mode = 0;   // the permission bits of the file that was read
    uint64_t links = 0;  // its names: more than one, and another name may lead outside the folder
};
Result<FilePrefix, ReadError> read_regular_file_prefix_nofollow(const std::filesystem::path& path,
                                                                uint64_t max_bytes);

// Writes `bytes` to a new temporary file beside `target` (".<name>.tmp-<uuid>", mode 0600,
// exclusive create), syncs it and renames it over `target`. The temporary file is removed
// on failure, and holds an exclusive flock while it exists under its name, so that
// remove_stale_temporaries never takes a write that is still running.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Removes what a write_file_atomic of `target` that never finished (the process was
// killed) left beside it: regular files named exactly as its temporaries are, owned by this
// user and locked by no running writer. Links and other names are left alone. Gives how
// many were removed; failures leave the file where it is.
size_t remove_stale_temporaries(const std::filesystem::path& target);

// Creates `dir` and its missing ancestors; directories created here get mode 0700.
Status create_dirs_private(const std::filesystem::path& dir);

}  // namespace tarnvik::fs
