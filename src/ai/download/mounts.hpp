#pragma once
// The kernel's mount tables: their octal escapes, the /proc/self/mountinfo line of one mount,
// and the upper layer of an overlay mount (where its written files live).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::ai::download {

// A field of a mount table with its octal escapes undone ("\040" is a blank, "\054" a comma).
std::string decode_mount_field(std::string_view raw);

// One line of /proc/self/mountinfo: the mount's id, its mount point (decoded), the file
// system's type and its super options as the line gives them (each value still escaped, so
// that an escaped comma does not split it).
struct MountInfoLine {
    uint64_t id = 0;
    std::string mount_point;
    std::string fs_type;
    std::string super_options;
};

// The line of the mount `mount_id` in a mountinfo table; none when no well-formed line has it.
std::optional<MountInfoLine> mount_info_line(std::string_view table, uint64_t mount_id);

// The decoded value of `key` among comma-separated mount options; none when it is absent or
// given without "=".
std::optional<std::string> mount_option(std::string_view options, std::string_view key);

// The upper layer of an overlay mount (its "upperdir" option); none for another file system
// and for an overlay without one (read-only, lower layers only).
std::optional<std::filesystem::path> overlay_upper_dir(const MountInfoLine& line);

// The id of the mount the path lies on, as mountinfo numbers it; none when the kernel does not
// say (statx without STATX_MNT_ID) or the path cannot be read.
std::optional<uint64_t> mount_id_of(const std::filesystem::path& path);

}  // namespace tarnvik::ai::download
