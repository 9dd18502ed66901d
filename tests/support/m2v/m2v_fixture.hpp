#pragma once
// Model2Vec folders for tests: a WordPiece tokenizer.json (with normaliser and
// pre-tokeniser members the embedder ignores), a model.safetensors with an F32 [N, 256]
// "embeddings" tensor and a config.json. Rows are fixed functions of the token id, so two
// texts that share tokens get close vectors.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace tarnvik::testing {

// The vocabulary's tokens in id order.
std::vector<std::string> default_m2v_tokens();

// Row `id` of the fixture's matrix (256 floats).
std::vector<float> m2v_fixture_row(size_t id);

// tokenizer.json text for `tokens` (ids in order).
std::string m2v_tokenizer_json(const std::vector<std::string>& tokens);

// A safetensors file with one tensor "embeddings" of `dtype` and `shape` holding `data`;
// `header_extra` is spliced into the JSON header (other tensors, metadata).
std::string safetensors_file(const std::string& dtype, const std::vector<uint64_t>& shape,
                             const std::string& data, const std::string& header_extra = "");

// F32 little-endian bytes of the fixture rows 0..rows-1 (256 values each).
std::string m2v_rows_bytes(size_t rows);

// A complete, valid folder over `tokens`.
void write_m2v_folder(const std::filesystem::path& folder,
                      const std::vector<std::string>& tokens = default_m2v_tokens());

// Keeps every log line written while installed.
class LogCapture : public log::Sink {
  public:
    void write(const log::Record& r) override;
    bool contains(const std::string& needle) const;
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};
// Installs a capture with the default filter; uninstall with log::uninstall().
std::shared_ptr<LogCapture> capture_log();

}  // namespace tarnvik::testing
