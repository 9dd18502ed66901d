#pragma once
// A byte-level BPE tokenizer read from a `tokenizer.json` file: NFC normaliser, the Split
// pre-tokenizer's regex (Oniguruma) and the ByteLevel steps, ranked merges in either form,
// added tokens matched before everything else, and the post-processor's special tokens.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::tokenizer {

class BpeTokenizer {
  public:
    // The largest file read, and the most JSON values it may hold: real byte-level files
    // (vocabulary and merges of ~150k each) stay well below both, and the parsed tree of a
    // file at the limits stays within a few hundred MB whatever its shape.
    static constexpr uint64_t kFileLimit = 16u << 20;
    static constexpr size_t kMaxValues = 2u << 20;

    // Every failure is a text that names the step ("tokenizer.json: ...").
    static Result<BpeTokenizer, std::string> from_file(const std::filesystem::path& file);
    static Result<BpeTokenizer, std::string> from_json(std::string_view json);

    BpeTokenizer(BpeTokenizer&&) noexcept;
    BpeTokenizer& operator=(BpeTokenizer&&) noexcept;
    ~BpeTokenizer();

    // The text's ids, with the post-processor's special tokens added.
    Result<std::vector<uint32_t>, std::string> encode(std::string_view text) const;
    // The raw bytes one id stands for (a byte-level token may hold part of a character);
    // special tokens are kept.
    Result<std::string, std::string> decode_bytes(uint32_t id) const;
    // An added token marked special (never part of an answer's text).
    bool is_special(uint32_t id) const;
    // A special token that ends a sequence ("<|endoftext|>", "<|im_end|>", "</s>", ...).
    bool is_end(uint32_t id) const;

  private:
    struct Impl;
    explicit BpeTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnvik::ai::tokenizer
