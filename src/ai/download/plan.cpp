/*
 * Turns a repository path and its companions into an ordered list of files with their local
 * places, and measures the free space where they will go. Each path, companions too, passes the
 * path rule before it is expanded into shards or used to build a local path, and the first bad one
 * fails the whole plan. The space check is separate: it resolves the folder, finds its mount point
 * in the kernel's table and asks that file system. Nothing here downloads or writes model files.
 */
#include "ai/download/plan.hpp"

#include <sys/statvfs.h>

#include <system_error>

#include <fmt/format.h>

#include "ai/download/mounts.hpp"
#include "ai/local_catalog/paths/paths.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "envstore/user_dirs.hpp"

namespace tarnvik::ai::download {
namespace paths = local_catalog::paths;
namespace {

bool safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Folds ASCII letters by hand, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view file_name_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

// Returns at least one slice, even for empty text, so callers may use back() unchecked. The slices
// point into `text`, which must outlive them.
std::vector<std::string_view> split_path_segments(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

bool is_safe_model_path(std::string_view path, FileKind kind) {
    auto segments = split_path_segments(path, '/');
    for (auto seg : segments) {
        // An empty segment also covers an empty path, a leading "/" and a trailing one. With ".."
        // refused as well, the path cannot climb out of the folder it is joined to.
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg) {
            if (!safe_char(c)) return false;
        }
    }
    auto last = segments.back();
    auto dot = last.rfind('.');
    // A dot at position 0 is a hidden name without an extension: ".gguf" is refused, "a.gguf"
    // passes.
    if (dot == std::string_view::npos || dot == 0) return false;
    return iequals(last.substr(dot + 1), kind == FileKind::Gguf ? "gguf" : "safetensors");
}

Result<std::vector<std::string>, std::string> expand_download_files(std::string_view path,
                                                                    FileKind kind) {
    if (!is_safe_model_path(path, kind))
        return Err(std::string("caminho de arquivo GGUF inseguro ou inválido"));
    if (kind == FileKind::Safetensors) return std::vector<std::string>{std::string(path)};
    auto parsed = paths::parse_gguf_shard_name(path);
    // Three outcomes: no value means the name is not a shard name and is fetched alone, an error
    // means it is a bad one, and a value lists the shards.
    if (!parsed) return std::vector<std::string>{std::string(path)};
    if (!parsed->ok()) return Err(parsed->error());
    // Starting from a later shard is an error and is not mapped back to the first.
    if (parsed->value().index != 1)
        return Err(std::string("downloads multipart devem apontar para o primeiro shard GGUF"));
    return paths::shard_names(parsed->value());
}

std::string addon_local_path(std::string_view remote_file) {
    return std::string(file_name_of(remote_file));
}

Result<std::vector<PlannedFile>, std::string> plan_download_files(
    std::string_view main, const std::vector<std::string>& companions, FileKind kind) {
    std::vector<PlannedFile> plan;
    auto mains = expand_download_files(main, kind);
    if (!mains.ok()) return Err(mains.error());
    for (auto& p : mains.value()) {
        // A GGUF keeps its repository folders, so all its shards stay side by side; an add-on
        // loses them.
        std::string local = kind == FileKind::Gguf ? p : addon_local_path(p);
        plan.push_back(PlannedFile{p, std::move(local)});
    }
    for (const auto& c : companions) {
        auto expanded = expand_download_files(c, kind);
        if (!expanded.ok()) return Err(expanded.error());
        for (auto& n : expanded.value()) {
            bool seen = false;
            // Compared by repository path against everything planned so far, so a companion named
            // twice, or one that is also a main file, is fetched once.
            for (const auto& f : plan) seen = seen || f.remote == n;
            if (seen) continue;
            if (kind == FileKind::Safetensors) {
                plan.push_back(PlannedFile{n, addon_local_path(n)});
                continue;
            }
            auto main_name = file_name_of(main);
            if (main_name.empty() || !text::is_valid_utf8(main_name))
                return Err(std::string("nome do GGUF principal invalido"));
            auto comp_name = file_name_of(n);
            if (comp_name.empty() || !text::is_valid_utf8(comp_name))
                return Err(std::string("nome do projetor GGUF invalido"));
            std::string local;
            auto dir = parent_of(main);
            if (!dir.empty()) local = std::string(dir) + "/";
            // The folder carries the main file's name, which keeps companions of different models
            // in one directory apart: main "q/m.gguf" with companion "x/p.gguf" gives
            // "q/.m.gguf.companions/p.gguf". For a sharded model it is the first shard's name.
            local += fmt::format(".{}.companions/{}", main_name, comp_name);
            if (!text::is_valid_utf8(local))
                return Err(std::string("caminho local do projetor nao e UTF-8"));
            plan.push_back(PlannedFile{n, std::move(local)});
        }
    }
    return plan;
}

std::filesystem::path models_root_dir() {
    return local_catalog::paths::models_root_dir();
}

std::vector<std::filesystem::path> parse_mount_table(std::string_view text) {
    std::vector<std::filesystem::path> out;
    for (auto line : split_path_segments(text, '\n')) {
        // device, mount point, type, options, dump, pass
        auto fields_start = line.find(' ');
        // Also drops the empty slice after the table's final newline.
        if (fields_start == std::string_view::npos) continue;
        auto rest = line.substr(fields_start + 1);
        auto end = rest.find(' ');
        auto raw = rest.substr(0, end);
        // Entries whose mount point is not an absolute path cannot hold a file and are left out.
        if (raw.empty() || raw[0] != '/') continue;
        const std::string point = decode_mount_field(raw);
        out.emplace_back(point);
    }
    return out;
}

std::optional<std::filesystem::path> mount_point_for(
    const std::vector<std::filesystem::path>& mount_points, const std::filesystem::path& path) {
    std::optional<std::filesystem::path> best;
    size_t best_depth = 0;
    for (const auto& mp : mount_points) {
        auto m = mp.lexically_normal();
        size_t depth = 0;
        bool inside = true;
        auto it = path.begin();
        // Compares whole components, so "/mnt/a" does not hold "/mnt/ab/x". For "/mnt/a/x", "/"
        // matches with depth 1 and "/mnt/a" with depth 3, so the latter wins. At equal depth the
        // earlier entry stays.
        for (const auto& comp : m) {
            // A trailing slash gives an empty last component, which must not count as a mismatch.
            if (comp.empty()) continue;
            if (it == path.end() || *it != comp) {
                inside = false;
                break;
            }
            ++it;
            ++depth;
        }
        if (inside && (!best || depth > best_depth)) {
            best = mp;
            best_depth = depth;
        }
    }
    return best;
}

std::optional<uint64_t> available_disk_bytes(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    auto name = path.filename();
    // A last component is taken as a file name that may not exist yet, so its parent is measured.
    // To measure a folder itself, end the path with "/".
    if (!name.empty()) target = path.parent_path();
    if (target.empty()) target = ".";
    std::error_code ec;
    // Links must be resolved first, or the table would be matched against the link's place and not
    // the disk it leads to. When that fails, the absolute path is the next best, since a relative
    // one matches no mount point.
    auto resolved = std::filesystem::canonical(target, ec);
    if (ec) resolved = std::filesystem::absolute(target, ec);
    if (ec) resolved = target;
    auto table = fs::read_regular_file_bounded("/proc/self/mounts", 16u << 20);
    if (!table.ok()) return std::nullopt;
    auto point = mount_point_for(parse_mount_table(table.value()), resolved);
    if (!point) return std::nullopt;
    struct statvfs st {};
    if (::statvfs(point->c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes. Widening both first keeps the product in 64 bits.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

// Adds nothing itself: `need_bytes` must already include the reserve. GB here is 10^9, so
// 1500000000 shows as 1.5.
std::string insufficient_space_text(uint64_t free_bytes, uint64_t need_bytes) {
    return fmt::format(
        "espaço insuficiente: {:.1f} GB livres, {:.1f} GB necessários (inclui 512 MB de reserva)",
        static_cast<double>(free_bytes) / 1e9, static_cast<double>(need_bytes) / 1e9);
}

}  // namespace tarnvik::ai::download
