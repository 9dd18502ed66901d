#pragma once
// Shard names and companion folders of GGUF model files (pure path arithmetic), and the one
// models folder that the downloads, the local scan and the image features share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::local_catalog::paths {

// The data folder's "tarnvik-ruvuze/models", created (0700) when missing; "." without a data
// folder.
std::filesystem::path models_root_dir();

// The parsed form of a shard file name "stem-IIIII-of-NNNNN.gguf".
struct GgufShardName {
    std::string dir;   // before the last "/", empty when none
    std::string stem;  // never empty
    std::string ext;   // ".gguf" as written (any letter case)
    uint64_t index = 0;
    uint64_t total = 0;
    size_t index_width = 0;
    size_t total_width = 0;
    bool operator==(const GgufShardName&) const = default;
};

// None when the path is not a shard name; an error text for a shard name whose numbers
// are unusable ("índice de shard GGUF inválido", "total de shards GGUF inválido",
// "sequência GGUF inválida: shard {} de {}").
std::optional<Result<GgufShardName, std::string>> parse_gguf_shard_name(std::string_view path);

// The path of shard `number` of the set, with the set's digit widths.
std::string shard_file_name(const GgufShardName& shard, uint64_t number);

// Shards 1 to total, in order.
std::vector<std::string> shard_names(const GgufShardName& shard);

// (index, every shard path of the set) when `path` names a valid shard; else none.
std::optional<std::pair<uint64_t, std::vector<std::string>>> gguf_shard_set(std::string_view path);

// The hidden folder beside a model file that holds its companion files:
// parent / ".{file name}.companions". None when the path has no normal, UTF-8 file name.
std::optional<std::filesystem::path> companions_list_path(const std::filesystem::path& model_path);

}  // namespace tarnvik::ai::local_catalog::paths
