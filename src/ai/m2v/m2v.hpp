#pragma once
// The Model2Vec embedder: a WordPiece vocabulary from tokenizer.json (only model.vocab is
// read) and a matrix of token rows from model.safetensors ("embeddings", F32 [N, 256]).
// A text becomes the normalised mean of its known tokens' rows; a text without any known
// token gives no vector (the callers then keep the hash vector).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::m2v {

inline constexpr size_t kTokenizerLimit = 33554432;     // 32 MiB
inline constexpr size_t kSafetensorsLimit = 134217728;  // 128 MiB
inline constexpr size_t kMaxVocab = 250000;
// The most JSON values (keys included) tokenizer.json may hold: the vocabulary's entries
// and room for the file's few other members.
inline constexpr size_t kMaxTokenizerValues = 2 * kMaxVocab + 65536;
inline constexpr size_t kDim = 256;

// Immutable after loading; shared read-only by every thread.
struct M2vModel {
    std::unordered_map<std::string, uint64_t> vocab;
    std::vector<float> embeddings;  // row-major, `dim` values per token id
    size_t dim = kDim;
};

// A whole regular file of at most `limit` bytes; errors begin with `label`.
Result<std::string, std::string> read_limited_file(const std::filesystem::path& path, size_t limit,
                                                   std::string_view label);

// tokenizer.json and model.safetensors of `folder`, or the first failing check's text.
Result<M2vModel, std::string> load_m2v_model(const std::filesystem::path& folder);

// The words the embedder tokenises (lower-cased, folded, split); exposed for tests.
std::vector<std::string> m2v_words(std::string_view text);

// The unit vector of `text`; none when no token was counted.
std::optional<std::vector<double>> m2v_embed(const M2vModel& model, std::string_view text);

}  // namespace tarnvik::ai::m2v
