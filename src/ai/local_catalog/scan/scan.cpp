/*
 * Finds GGUF models on disk and lists them after up to six artifact rows that an outside reader
 * picks from the workspace. scan_local_models gathers the environment (workspace, current folder,
 * home) and hands it to scan_local_models_in, which does the work on explicit folders. The rows
 * then go through one recursive walk per root. The row list and the set of visited folders are
 * shared by all roots, so both the row limit and the duplicate check span the whole scan, and the
 * order of the roots decides which models win when the limit is reached.
 */
#include "ai/local_catalog/scan/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "ai/download/plan.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/local_catalog/paths/paths.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "envstore/user_dirs.hpp"

namespace tarnvik::ai::local_catalog::scan {
namespace stdfs = std::filesystem;
namespace {

// Compares the bytes after the last dot without regard to ASCII case, so "a.GGUF" passes. A dot at
// position 0 is refused: a file named just ".gguf" is a hidden name without an extension.
bool has_gguf_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    if (ext.size() != 4) return false;
    static constexpr std::string_view kGguf = "gguf";
    for (size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kGguf[i]) return false;
    }
    return true;
}

// Only the first four bytes count, in any ASCII case: "MTP-x.gguf" matches, "mtp.gguf" does not.
bool starts_with_mtp(std::string_view name) {
    if (name.size() < 4) return false;
    std::string head(name.substr(0, 4));
    for (char& c : head) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return head == "mtp-";
}

// stat follows links, so a link to a model file counts with its target's size. `size` is written
// only on success; a caller must not read it after false.
bool is_regular_following(const stdfs::path& p, uint64_t& size) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Stops at the largest value instead of wrapping, so a sum of huge shard sizes can't turn into a
// small one.
uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

bool is_regular_file_at(const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folders a walk has entered, by device and inode, so a folder reached again through a
// symbolic link (a loop, or a second root that links to the first) is not listed twice.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// Records the folder as a side effect, so ask once per entry: a second call for the same folder
// answers false.
bool first_visit(const stdfs::path& folder, Visited& visited) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return true;  // listing it will fail on its own
    return visited.emplace(st.st_dev, st.st_ino).second;
}

void walk(const stdfs::path& folder, uint8_t depth, std::vector<LocalModel>& rows,
          Visited& visited) {
    // The depth test comes before first_visit, so a folder refused for being too deep is not
    // marked and a shorter path can still enter it. Starting at 0, files in root/a/b/c are found
    // and those in root/a/b/c/d are not. The limit test is ">", so a 41st row is still added
    // before the walk stops.
    if (depth > 3 || rows.size() > kScanRowLimit) return;
    if (!first_visit(folder, visited)) return;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    // A folder that is absent or can't be opened adds nothing, which lets the fixed list of usual
    // folders be tried blindly.
    if (ec) return;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The cap holds inside a folder too: one folder of many files adds no more rows.
        if (rows.size() > kScanRowLimit) return;
        const stdfs::directory_entry& entry = *it;
        const stdfs::path path = folder / entry.path().filename();
        const std::string raw_name = entry.path().filename().native();
        std::error_code dir_ec;
        // is_directory follows links too, which is how a loop can arise and why the visited set is
        // needed. An error reads as "not a folder", and the entry then has to pass the file
        // checks.
        if (stdfs::is_directory(path, dir_ec)) {
            if (text::lossy_utf8(raw_name).starts_with(".")) continue;
            walk(path, static_cast<uint8_t>(depth + 1), rows, visited);
            continue;
        }
        if (!has_gguf_extension(raw_name)) continue;
        // Bytes that are not UTF-8 are replaced by an empty name for the name tests only. `path`
        // keeps the raw bytes, so the file itself can still be examined.
        const std::string name = text::is_valid_utf8(raw_name) ? raw_name : std::string();
        if (gguf::is_mmproj_file_name(name) || starts_with_mtp(name)) continue;

        uint64_t size = 0;
        auto shard = paths::gguf_shard_set(name);
        if (!shard) {
            // Only a regular file (links followed) is a model: a FIFO would hang whoever
            // opens it, and a link to a device such as /dev/zero is not a file at all.
            if (!is_regular_following(path, size)) continue;
        } else {
            // The first shard speaks for the whole set, so a set gives one row. With three shards,
            // the row comes from 00001-of-00003, and the entries for 2 and 3 are skipped here.
            if (shard->first != 1) continue;
            bool complete = true;
            for (const auto& shard_name : shard->second) {
                uint64_t part = 0;
                // `name` is a bare file name, so the shard names built from it are too and must be
                // joined to the folder. A missing part drops the set: with shard 2 of 3 absent, no
                // row appears.
                if (!is_regular_following(folder / shard_name, part)) {
                    complete = false;
                    break;
                }
                size = sat_add(size, part);
            }
            if (!complete) continue;
        }
        LocalModel row;
        // For a shard set, the name and path are those of shard 1, while the size covers all the
        // parts.
        row.name = text::lossy_utf8(path.stem().native());
        row.path = text::lossy_utf8(path.native());
        // Whole mebibytes, rounded down: 1,572,864 bytes give 1, and a file under 1 MiB gives 0.
        row.size_mb = size >> 20;
        row.kind = LocalModelKind::GgufFile;
        rows.push_back(std::move(row));
    }
}

}  // namespace

// Each call starts with an empty visited set, so two calls over overlapping folders can append the
// same model twice. Rows already in `rows` count towards the limit.
void scan_gguf_folder(const stdfs::path& folder, uint8_t depth, std::vector<LocalModel>& rows) {
    Visited visited;
    walk(folder, depth, rows, visited);
}

// A set environment value wins without a look at the disk. Otherwise both layouts lead to the same
// folder: from /w holding tarnvik-ruvuze/CMakeLists.txt the answer is /w, and from
// /w/tarnvik-ruvuze holding CMakeLists.txt it is /w again.
std::optional<stdfs::path> workspace_root(const std::optional<std::string>& env_value,
                                          const std::optional<stdfs::path>& cwd) {
    if (env_value) return stdfs::path(*env_value);
    if (!cwd) return std::nullopt;
    // The build manifest of this system's own source tree.
    static constexpr const char* kManifest = "CMakeLists.txt";
    if (is_regular_file_at(*cwd / "tarnvik-ruvuze" / kManifest)) return *cwd;
    if (is_regular_file_at(*cwd / kManifest)) {
        auto parent = cwd->parent_path();
        // The parent of the filesystem root is the root itself, so a manifest there gives no
        // workspace.
        if (parent.empty() || parent == *cwd) return std::nullopt;
        return parent;
    }
    return std::nullopt;
}

// Order matters: a folder reachable from two roots is listed under the earlier one, and the
// earlier roots fill the row limit first.
std::vector<stdfs::path> model_search_roots() {
    std::vector<stdfs::path> out = {download::models_root_dir()};
    if (auto home = envstore::home_dir()) {
        out.push_back(*home / "models");
        out.push_back(*home / "Downloads");
        out.push_back(*home / ".cache/lm-studio/models");
        out.push_back(*home / ".local/share/models");
    }
    return out;
}

std::vector<LocalModel> scan_local_models_in(const std::optional<stdfs::path>& workspace,
                                             const std::vector<stdfs::path>& folders,
                                             const ArtifactReader& read_artifact) {
    std::vector<LocalModel> rows;
    // An empty reader skips the artifacts and leaves the GGUF scan untouched.
    if (workspace && read_artifact) {
        std::error_code ec;
        stdfs::directory_iterator it(*workspace / ".audit" / "universal-formula", ec);
        if (!ec) {
            std::vector<std::pair<int64_t, LocalModel>> found;
            for (; it != stdfs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                if (auto got = read_artifact(*it)) found.push_back(std::move(*got));
            }
            // Larger key first. The stable sort keeps entries with equal keys in listing order.
            std::stable_sort(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            // These rows use up part of the shared limit: after six of them, the walks stop once
            // 35 GGUF rows have brought the total to 41.
            for (size_t i = 0; i < found.size() && i < 6; ++i) rows.push_back(found[i].second);
        }
    }
    Visited visited;  // shared: a root that links into another is not listed twice
    for (const auto& folder : folders) walk(folder, 0, rows, visited);
    return rows;
}

std::vector<LocalModel> scan_local_models(const ArtifactReader& read_artifact) {
    std::optional<stdfs::path> cwd;
    std::error_code ec;
    auto here = stdfs::current_path(ec);
    // Without a readable current folder, the workspace can still come from the environment value.
    if (!ec) cwd = here;
    auto workspace = workspace_root(envstore::get("TARNVIK_WORKSPACE_DIR"), cwd);
    return scan_local_models_in(workspace, model_search_roots(), read_artifact);
}

}  // namespace tarnvik::ai::local_catalog::scan
