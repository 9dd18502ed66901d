/*
 * Reads the kernel's mount tables as text, up to the question of where an overlay's written files
 * live. The path's mount id picks one mountinfo line, and that line's type and super options then
 * give the upper directory. Splitting comes before unescaping throughout, since an escaped blank
 * or comma belongs to a value and must not end it. Lookups keep no state and answer nullopt when
 * they find nothing.
 */
#include "ai/download/mounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace tarnvik::ai::download {
namespace {

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// The blank-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        // After the last blank find gives npos; min turns that into the line's end, so the last
        // field is kept and the loop stops.
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<uint64_t> number(std::string_view text) {
    uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole field must be digits: "36x" is refused, not read as 36.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

}  // namespace

std::string decode_mount_field(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && is_octal(raw[i + 1]) && is_octal(raw[i + 2]) &&
            is_octal(raw[i + 3])) {
            // "\040" becomes 0<<6 | 4<<3 | 0 = 32, a blank. A backslash without three octal digits
            // after it is copied as it stands.
            out.push_back(static_cast<char>(((raw[i + 1] - '0') << 6) | ((raw[i + 2] - '0') << 3) |
                                            (raw[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(raw[i]);
    }
    return out;
}

std::optional<MountInfoLine> mount_info_line(std::string_view table, uint64_t mount_id) {
    size_t at = 0;
    while (at < table.size()) {
        const size_t end = std::min(table.find('\n', at), table.size());
        const std::string_view line = table.substr(at, end - at);
        at = end + 1;
        // id, parent, major:minor, root, mount point, options, optional fields..., "-",
        // type, source, super options
        const auto f = fields_of(line);
        // Ten fields is the least a line has without optional ones. An id that is no number gives
        // nullopt, which equals no mount id, so the line is skipped.
        if (f.size() < 10 || number(f[0]) != mount_id) continue;
        // The number of optional fields varies, so the type is found from the "-" and not by a
        // fixed index.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 3 >= f.size()) continue;
        MountInfoLine out;
        out.id = mount_id;
        out.mount_point = decode_mount_field(f[4]);
        out.fs_type = decode_mount_field(f[dash + 1]);
        out.super_options = std::string(f[dash + 3]);
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> mount_option(std::string_view options, std::string_view key) {
    for (size_t at = 0; at <= options.size();) {
        const size_t end = std::min(options.find(',', at), options.size());
        // Cut while still escaped: in "upperdir=/a\054b" the comma stays in the value until the
        // decode below.
        const std::string_view option = options.substr(at, end - at);
        at = end + 1;
        const size_t eq = option.find('=');
        if (eq != std::string_view::npos && option.substr(0, eq) == key)
            return decode_mount_field(option.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> overlay_upper_dir(const MountInfoLine& line) {
    if (line.fs_type != "overlay") return std::nullopt;
    auto upper = mount_option(line.super_options, "upperdir");
    if (!upper || upper->empty()) return std::nullopt;
    return std::filesystem::path(*upper);
}

std::optional<uint64_t> mount_id_of(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    // statx can succeed without filling in the mount id; the returned mask tells whether the field
    // means anything.
    if ((sx.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
    return static_cast<uint64_t>(sx.stx_mnt_id);
}

}  // namespace tarnvik::ai::download
