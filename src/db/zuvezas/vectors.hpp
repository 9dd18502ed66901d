#pragma once
// Stored vectors: the feature-hashing embedder, the BLOB format (consecutive little-endian
// doubles), the family names and the rule that picks a new memory's vector (Model2Vec when
// its model is loaded and embeds the text, else the 256-d hash vector).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::db::zuvezas {

inline constexpr size_t kHashDims = 256;
inline constexpr std::string_view kFamilyHash = "hash";
inline constexpr std::string_view kFamilyM2v = "m2v";
inline constexpr std::string_view kFamilyBge = "bge";

// Words split at Unicode White_Space and ASCII punctuation, empty pieces dropped; case kept.
std::vector<std::string> collect_words(std::string_view text);

// 64-bit FxHash of the bytes (length step, 8-byte, 4-byte and single-byte steps).
uint64_t fx_hash(std::string_view bytes);

// The feature-hashing embedding of `text` with `dims` (> 0) buckets, L2-normalised unless
// all zero.
std::vector<double> hash_embed(std::string_view text, size_t dims);

std::string vector_to_blob(std::span<const double> v);
// Whole 8-byte groups from the start; 1 to 7 trailing bytes are ignored.
std::vector<double> split_embedding_blob(std::string_view blob);

struct EmbeddedText {
    std::vector<double> vector;
    std::string family;  // "m2v" or "hash"
};
// The vector of a memory being written (the text unchanged).
EmbeddedText embed_memory_text(std::string_view text);

}  // namespace tarnvik::db::zuvezas
