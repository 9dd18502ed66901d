#pragma once
// The verified stamp: a small file beside an accepted model (`x.gguf.verified`) that records
// which digest was last recomputed for exactly which bytes on disk, named by what identifies
// them without reading them. The change time is the key: no program can set it, and every
// write, copy, touch, rename or mode change moves it, so a file whose size, times, device
// and inode all still match its stamp holds the bytes that were hashed.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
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

// True once the coarse clock, which stamps every file change, has passed the identity's
// change time: a later change then cannot carry the same change time.
bool identity_settled(const FileIdentity& identity);

std::filesystem::path verified_stamp_path(const std::filesystem::path& model_path);

// True when the stamp beside the model names `digest` and exactly `current`.
bool stamp_vouches(const std::filesystem::path& model_path, const std::string& digest,
                   const FileIdentity& current);

// Records `digest` for the bytes `hashed` names, when that identity is settled. A stamp is
// only ever a shortcut past a re-read: failing to write one is not a fault.
void write_verified_stamp(const std::filesystem::path& model_path, const std::string& digest,
                          const FileIdentity& hashed);

void remove_verified_stamp(const std::filesystem::path& model_path);

}  // namespace tarnvik::ai::download
