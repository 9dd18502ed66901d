/*
 * Looks on disk for the projector file that goes with a model, by comparing file names and folder
 * contents without opening the files. find_companion_mmproj tries the model's companion folder,
 * then the model's folder and the one above it, and returns at the first match. Names are compared
 * as lower-cased words, and projector_files_in sorts its candidates, so among equal matches the
 * preferred precision wins. The last function is separate and checks model identifiers byte by
 * byte.
 */
#include "ai/gguf/companion.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "ai/gguf/settings.hpp"
#include "ai/gguf/utf8/utf8.hpp"
#include "ai/local_catalog/paths/paths.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::gguf {
namespace {

namespace fsys = std::filesystem;

// All pieces of a name split at every character that is not an ASCII letter or digit,
// lower-cased; empty pieces included.
std::vector<std::string> name_pieces(std::string_view name) {
    // Starts with one empty piece so that back() is valid from the first character; "a--b" gives
    // "a", "" and "b".
    std::vector<std::string> out(1);
    for (char c : name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            out.back().push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            out.emplace_back();
        }
    }
    return out;
}

// Only the text after the last dot counts: "m.GGUF" passes and "m.gguf.part" does not.
bool has_gguf_extension(const std::string& name) {
    if (name == "..") return false;
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return text::ascii_lower(name.substr(dot + 1)) == "gguf";
}

// The folder above, as a path's parent: none for an empty path or a root.
std::optional<fsys::path> parent_of(const fsys::path& p) {
    if (p.empty() || p == p.root_path()) return std::nullopt;
    return p.parent_path();
}

// Compares component by component without touching the disk, so links are not resolved.
bool same_path(const fsys::path& a, const fsys::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Lower-cased names of the main model files (GGUF, not projectors) directly in `dir`;
// none when the folder cannot be read.
std::optional<std::vector<std::string>> main_model_names_in(const fsys::path& dir) {
    std::error_code ec;
    fsys::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> out;
    for (fsys::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().native();
        if (!utf8::is_valid(name) || !has_gguf_extension(name) || is_mmproj_file_name(name))
            continue;
        if (!is_regular_file_following_links(it->path())) continue;
        out.push_back(text::ascii_lower(name));
    }
    return out;
}

}  // namespace

// An error in the middle of the listing ends it, and the files found so far are still sorted and
// returned.
std::vector<fsys::path> projector_files_in(const fsys::path& dir) {
    std::vector<fsys::path> out;
    std::error_code ec;
    fsys::directory_iterator it(dir, ec);
    if (ec) return out;
    for (fsys::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().native();
        if (!utf8::is_valid(name) || !is_mmproj_file_name(name)) continue;
        if (!is_regular_file_following_links(it->path())) continue;
        out.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the choice repeatable; callers take the
    // first match.
    std::stable_sort(out.begin(), out.end(), [](const fsys::path& a, const fsys::path& b) {
        return projector_precision_key(a) < projector_precision_key(b);
    });
    return out;
}

// "mmproj-Qwen2-VL-7B-f16.gguf" leaves "qwen2", "vl" and "7b", while "mmproj-f16.gguf" leaves
// nothing and says nothing about which model it serves.
std::vector<std::string> distinguishing_words(std::string_view projector_file_name) {
    static const std::set<std::string, std::less<>> kGeneric = {
        "f16", "f32", "bf16", "gguf", "mmproj", "vision", "projector"};
    std::vector<std::string> out;
    for (auto& w : name_pieces(projector_file_name)) {
        if (!w.empty() && !kGeneric.count(w)) out.push_back(std::move(w));
    }
    return out;
}

std::optional<fsys::path> find_companion_mmproj(const fsys::path& model_path) {
    if (!model_path.has_filename() || !parent_of(model_path)) return std::nullopt;

    // A projector in the companion folder is taken without comparing names; an empty folder falls
    // through to the name search.
    if (auto companions = local_catalog::paths::companions_list_path(model_path)) {
        auto list = projector_files_in(*companions);
        if (!list.empty()) return list.front();
    }

    const auto model_name = model_path.filename().native();
    const bool model_name_ok = utf8::is_valid(model_name);
    std::set<std::string> model_words;
    for (auto& w : name_pieces(model_name)) model_words.insert(w);

    const auto model_dir = model_path.parent_path();
    std::vector<fsys::path> folders{model_dir};
    // The model's own folder comes first in the list, so a match there beats one in the folder
    // above.
    if (auto above = parent_of(model_dir)) folders.push_back(*above);

    for (const auto& folder : folders) {
        auto projectors = projector_files_in(folder);
        if (model_name_ok) {
            for (const auto& p : projectors) {
                auto words = distinguishing_words(p.filename().native());
                // An empty word list would pass all_of for any model, so generic names are skipped
                // here and left to the lone-model check below.
                if (words.empty()) continue;
                bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                    return model_words.count(w) > 0;
                });
                if (all) return p;
            }
        }
        // The lone-model check is limited to the model's own folder; in the folder above, a
        // generic projector could belong to another model.
        if (!model_name_ok || !same_path(folder, model_dir)) continue;

        // Lone-model fallback: the folder holds this model (or its shards) and nothing else.
        std::vector<std::string> expected;
        // For a sharded model the names of the whole set are expected, so its sibling shards do
        // not count as other models.
        if (auto set = local_catalog::paths::gguf_shard_set(model_name)) {
            for (auto& n : set->second) expected.push_back(text::ascii_lower(n));
        } else {
            expected.push_back(text::ascii_lower(model_name));
        }
        auto present = main_model_names_in(folder);
        // An unreadable folder, or one where no main model was found, proves nothing about the
        // model being alone.
        if (!present || present->empty()) continue;
        bool alone = std::all_of(present->begin(), present->end(), [&](const std::string& n) {
            return std::find(expected.begin(), expected.end(), n) != expected.end();
        });
        if (!alone) continue;
        for (const auto& p : projectors) {
            if (distinguishing_words(p.filename().native()).empty()) return p;
        }
    }
    return std::nullopt;
}

// Works on bytes, so the limit of 256 is not a character count. U+0085, encoded C2 85, is refused,
// while U+00A0, encoded C2 A0, passes.
std::optional<std::string> sanitize_model_id(const std::string& id) {
    if (id.empty() || id.size() > 256) return std::nullopt;
    for (size_t i = 0; i < id.size(); ++i) {
        auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < id.size()) {
            auto n = static_cast<unsigned char>(id[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return std::nullopt;
        }
    }
    return id;
}

}  // namespace tarnvik::ai::gguf
