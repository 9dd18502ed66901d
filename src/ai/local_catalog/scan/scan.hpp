#pragma once
// The local models the machine already holds: compact student folders of the workspace and
// GGUF files (a complete shard set counts as one model) in the usual model folders.
// Reads directory listings and metadata only; never fails.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::ai::local_catalog::scan {

enum class LocalModelKind : uint8_t { NimbrelArtifact = 0, ServedModel = 1, GgufFile = 2 };

struct LocalModel {
    std::string name;
    std::string path;  // display form
    uint64_t size_mb = 0;
    LocalModelKind kind = LocalModelKind::GgufFile;
    std::string base_url;  // ServedModel only
    bool operator==(const LocalModel&) const = default;
};

// A walk adds no row and enters no folder once it holds more than this many rows.
inline constexpr size_t kScanRowLimit = 40;

// Appends one row per plain GGUF file or complete shard set under `folder`, three levels
// deep at most; hidden folders, projectors and "mtp-" files are left out, and so is
// anything that is not a regular file once links are followed. A folder reached twice
// (through a symbolic link) is walked once.
void scan_gguf_folder(const std::filesystem::path& folder, uint8_t depth,
                      std::vector<LocalModel>& rows);

// TARNVIK_WORKSPACE_DIR when set; else the current folder when it holds the checkout as
// "tarnvik-ruvuze/", or its parent when it is the checkout itself; else none.
std::optional<std::filesystem::path> workspace_root(
    const std::optional<std::string>& env_value, const std::optional<std::filesystem::path>& cwd);

// The models root, then "models", "Downloads", ".cache/lm-studio/models" and
// ".local/share/models" of the home folder when it is known.
std::vector<std::filesystem::path> model_search_roots();

// One artifact folder entry to (modification key, row), or none. The shell supplies it.
using ArtifactReader = std::function<std::optional<std::pair<int64_t, LocalModel>>(
    const std::filesystem::directory_entry&)>;

// The six newest student folders of the workspace, then the GGUF rows of the model folders.
std::vector<LocalModel> scan_local_models(const ArtifactReader& read_artifact);
// The same over given folders (the parts that come from the environment).
std::vector<LocalModel> scan_local_models_in(const std::optional<std::filesystem::path>& workspace,
                                             const std::vector<std::filesystem::path>& folders,
                                             const ArtifactReader& read_artifact);

}  // namespace tarnvik::ai::local_catalog::scan
