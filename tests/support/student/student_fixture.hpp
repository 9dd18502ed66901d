#pragma once
// Writes compact student folders for tests: weights.bin and student.json from explicit
// tensors, the three prior files, and a byte-level BPE tokenizer.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::testing {

struct LayerSpec {
    std::string backend = "ternary";
    uint64_t rows = 0, cols = 0;
    double index_dims = -1;  // below 0: key left out
    std::vector<float> weights, bias, input_scale, output_scale;
};

struct StudentSpec {
    uint64_t vocab = 0, hidden = 0, intermediate = 0;
    std::vector<int8_t> codes;  // vocab × hidden entries of -1, 0, +1
    std::vector<float> scales;  // one per row
    LayerSpec fc1, fc2, fc3, fc4;
    std::vector<float> ln1_w, ln1_b, ln2_w, ln2_b;
};

// Ordered top-level manifest members as raw JSON texts, so a test can drop or replace one.
using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// A model whose layers are all `DenseTernary` with zero weights: the hidden vector after
// the blocks is the LayerNorm bias, so the logits are the embedding rows · ln2 bias.
StudentSpec zero_student(uint64_t vocab, uint64_t hidden);

// Writes `bin_name` in `dir` and returns the manifest members that describe it.
JsonMembers write_student_weights(const std::filesystem::path& dir, const StudentSpec& spec,
                                  const std::string& bin_name = "weights.bin");
std::string render_json_object(const JsonMembers& members);
// Both files; returns the manifest path.
std::filesystem::path write_student(const std::filesystem::path& dir, const StudentSpec& spec);

// A transition prior with alpha and one row per (current → [(next, score)...]).
std::string transition_prior_json(
    float alpha,
    const std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, float>>>>& rows,
    const std::string& policy = "always", float margin = 0, float gap = 0);

// Byte-level BPE tokenizer.json: ids 0-255 are the single bytes, then `merges` (pairs of
// byte-level strings, each merge's result taking the next id), then the special tokens.
// `tuple_merges` writes merges as two-element arrays instead of "a b" texts.
std::string bpe_tokenizer_json(const std::vector<std::pair<std::string, std::string>>& merges,
                               const std::vector<std::string>& specials, bool tuple_merges = false);
// The byte-level string of a raw byte (the GPT-2 byte-to-character map).
std::string byte_level_char(uint8_t b);

}  // namespace tarnvik::testing
