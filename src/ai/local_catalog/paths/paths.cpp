/*
 * Works out where models are stored and handles the names of GGUF models split into numbered
 * shards. A path is parsed into folder, stem, extension, numbers and digit widths, which is enough
 * to rebuild each sibling's name from text alone, without reading the disk. A separate helper
 * names the hidden list file that sits beside a model.
 */
#include "ai/local_catalog/paths/paths.hpp"

#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "envstore/user_dirs.hpp"

#include <fmt/format.h>

namespace tarnvik::ai::local_catalog::paths {

std::filesystem::path models_root_dir() {
    auto data = envstore::user_data_dir();
    // With no user data folder, the current directory is used. Further down the result of creating
    // the folder is ignored, so a returned path does not prove that it exists.
    if (!data) return ".";
    auto dir = *data / "tarnvik-ruvuze" / "models";
    (void)fs::create_dirs_private(dir);
    return dir;
}

namespace {

bool iends_with_gguf(std::string_view name) {
    if (name.size() < 5) return false;
    auto tail = name.substr(name.size() - 5);
    static constexpr std::string_view kExt = ".gguf";
    for (size_t i = 0; i < 5; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i]) return false;
    }
    return true;
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Adds zeros on the left and does not cut: 7 at width 5 gives 00007, while 123456 stays whole.
std::string padded(uint64_t v, size_t width) {
    auto digits = std::to_string(v);
    if (digits.size() >= width) return digits;
    return std::string(width - digits.size(), '0') + digits;
}

}  // namespace

// There are three outcomes. No value means an ordinary file name, an error means the shard pattern
// with impossible numbers, such as m-5-of-3.gguf, and a value is a usable shard. For
// q/m-00002-of-00003.gguf that is folder q, stem m, index 2, total 3 and both widths 5.
std::optional<Result<GgufShardName, std::string>> parse_gguf_shard_name(std::string_view path) {
    std::string_view dir, name = path;
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
        dir = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    if (!iends_with_gguf(name)) return std::nullopt;
    auto ext = name.substr(name.size() - 5);
    auto base = name.substr(0, name.size() - 5);

    auto of = base.rfind("-of-");
    if (of == std::string_view::npos) return std::nullopt;
    auto total_digits = base.substr(of + 4);
    auto before = base.substr(0, of);
    auto dash = before.rfind('-');
    // Searching from the right lets the stem contain dashes itself; a dash at position 0 would
    // leave it empty.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    auto stem = before.substr(0, dash);
    auto index_digits = before.substr(dash + 1);
    if (!all_digits(index_digits) || !all_digits(total_digits)) return std::nullopt;
    // Widths beyond what padding supports cannot name a real shard set.
    if (index_digits.size() > 65535 || total_digits.size() > 65535) return std::nullopt;

    auto index = text::parse_decimal_digits(index_digits);
    if (!index)
        return Result<GgufShardName, std::string>(
            Err(std::string("índice de shard GGUF inválido")));
    auto total = text::parse_decimal_digits(total_digits);
    if (!total)
        return Result<GgufShardName, std::string>(
            Err(std::string("total de shards GGUF inválido")));
    if (*total < 2 || *total > 999 || *index < 1 || *index > *total) {
        return Result<GgufShardName, std::string>(
            Err(fmt::format("sequência GGUF inválida: shard {} de {}", *index, *total)));
    }
    GgufShardName out;
    out.dir = std::string(dir);
    out.stem = std::string(stem);
    out.ext = std::string(ext);
    out.index = *index;
    out.total = *total;
    out.index_width = index_digits.size();
    out.total_width = total_digits.size();
    return Result<GgufShardName, std::string>(std::move(out));
}

// Reuses the widths and extension of the parsed name, so its own number gives back the same path.
std::string shard_file_name(const GgufShardName& shard, uint64_t number) {
    std::string name = shard.stem + "-" + padded(number, shard.index_width) + "-of-" +
                       padded(shard.total, shard.total_width) + shard.ext;
    if (shard.dir.empty()) return name;
    return shard.dir + "/" + name;
}

std::vector<std::string> shard_names(const GgufShardName& shard) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(shard.total));
    for (uint64_t i = 1; i <= shard.total; ++i) out.push_back(shard_file_name(shard, i));
    return out;
}

// Ordinary names and malformed shard names both end as no value here; call the parser directly to
// tell them apart.
std::optional<std::pair<uint64_t, std::vector<std::string>>> gguf_shard_set(std::string_view path) {
    auto parsed = parse_gguf_shard_name(path);
    if (!parsed || !parsed->ok()) return std::nullopt;
    return std::make_pair(parsed->value().index, shard_names(parsed->value()));
}

// For m/a.gguf this gives m/.a.gguf.companions.
std::optional<std::filesystem::path> companions_list_path(const std::filesystem::path& model_path) {
    if (!model_path.has_filename()) return std::nullopt;
    auto name = model_path.filename().native();
    if (name == "." || name == "..") return std::nullopt;
    if (!text::is_valid_utf8(name)) return std::nullopt;
    return model_path.parent_path() / ("." + name + ".companions");
}

}  // namespace tarnvik::ai::local_catalog::paths
