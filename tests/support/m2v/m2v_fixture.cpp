/*
 * Builds a tiny, fully reproducible Model2Vec model folder and captures log lines for tests to
 * search. A token's position in the list is its id, and that id ties the files together: it is the
 * token's value in the tokenizer vocabulary, its row in the embedding matrix and the seed of that
 * row. write_m2v_folder joins the pieces, while the separate builders let a test make a variant of
 * one part.
 */
#include "support/m2v/m2v_fixture.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

namespace tarnvik::testing {

// Order matters: m2v_fixture_row treats ids 9, 10 and 11 ("gato", "cachorro", "felino") as
// related, so new tokens belong at the end. The "##" entries continue a word: "un", "##believ",
// "##able" spell "unbelievable".
std::vector<std::string> default_m2v_tokens() {
    return {"[PAD]",     "[UNK]",   "prefiro", "respostas", "curtas",   "sobre",  "o",
            "projeto",   "kestrel", "gato",    "cachorro",  "felino",   "##s",    "un",
            "##believ",  "##able",  "banco",   "dados",     "postgres", "sqlite", "usar",
            "decidimos", "acao",    ".",       "?",         "!",        "onde",   "paramos",
            "casa",      "azul",    "##a",     "memoria"};
}

std::vector<float> m2v_fixture_row(size_t id) {
    std::vector<float> row(256);
    // "gato", "felino" and "cachorro" share most of their direction: a semantic neighbourhood
    // that the hash vectors cannot see.
    const size_t family = (id == 9 || id == 10 || id == 11) ? 9 : id;
    // Independent pseudo-random directions per token (nearly orthogonal in 256 dimensions).
    std::mt19937 base_gen(static_cast<uint32_t>(family * 7919 + 17));
    // mt19937's raw output is fixed by the C++ standard, so seeding by id gives the same rows on
    // each platform.
    std::mt19937 own_gen(static_cast<uint32_t>(id * 104729 + 3));
    for (size_t d = 0; d < 256; ++d) {
        const double base = static_cast<double>(base_gen()) / 4294967296.0 - 0.5;
        const double own = static_cast<double>(own_gen()) / 4294967296.0 - 0.5;
        // Id 9 is the pure base direction; 10 and 11 are nine parts that base and one part their
        // own noise, which puts their cosine with "gato" near 0.99.
        row[d] = static_cast<float>(family == id ? base : 0.9 * base + 0.1 * own);
    }
    return row;
}

std::string m2v_tokenizer_json(const std::vector<std::string>& tokens) {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    // A token listed twice keeps its last index, though the matrix still has a row for each
    // position.
    for (size_t i = 0; i < tokens.size(); ++i) vocab[tokens[i]] = i;
    nlohmann::ordered_json j = {
        {"version", "1.0"},
        {"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}}},
        {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
        {"added_tokens", nlohmann::ordered_json::array()},
        {"model",
         {{"type", "WordPiece"},
          {"unk_token", "[UNK]"},
          {"continuing_subword_prefix", "##"},
          {"vocab", vocab}}},
    };
    return j.dump();
}

// Layout: 8-byte little-endian header length, JSON header, raw data; a 300-byte header starts 2C
// 01 00. `header_extra` lands inside the closing brace, so it must begin with a comma. Dtype and
// shape are not compared with `data`, so mismatched files can be built.
std::string safetensors_file(const std::string& dtype, const std::vector<uint64_t>& shape,
                             const std::string& data, const std::string& header_extra) {
    nlohmann::json shape_json = shape;
    std::string header = "{\"embeddings\":{\"dtype\":\"" + dtype +
                         "\",\"shape\":" + shape_json.dump() + ",\"data_offsets\":[0," +
                         std::to_string(data.size()) + "]}" + header_extra + "}";
    std::string out(8, '\0');
    const uint64_t n = header.size();
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + header + data;
}

std::string m2v_rows_bytes(size_t rows) {
    std::string out;
    out.reserve(rows * 1024);
    for (size_t r = 0; r < rows; ++r) {
        for (float f : m2v_fixture_row(r)) {
            uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            // Emits the low byte first whatever the host's byte order, as safetensors requires;
            // 256 floats of 4 bytes make the 1024 bytes reserved per row.
            for (size_t k = 0; k < 4; ++k)
                out.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
        }
    }
    return out;
}

namespace {
void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
}  // namespace

// The default 32 tokens give shape [32, 256] and 32768 bytes of data.
void write_m2v_folder(const std::filesystem::path& folder, const std::vector<std::string>& tokens) {
    put(folder / "tokenizer.json", m2v_tokenizer_json(tokens));
    put(folder / "model.safetensors",
        safetensors_file("F32", {tokens.size(), 256}, m2v_rows_bytes(tokens.size()),
                         ",\"__metadata__\":{\"format\":\"pt\"}"));
    put(folder / "config.json", "{\"model_type\":\"model2vec\",\"hidden_dim\":256}");
}

void LogCapture::write(const log::Record& r) {
    // Records may arrive from several threads while the test is reading.
    std::lock_guard lock(mu_);
    lines_.push_back(log::format_line(r));
}

bool LogCapture::contains(const std::string& needle) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
        if (l.find(needle) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mu_);
    return lines_;
}

std::shared_ptr<LogCapture> capture_log() {
    auto cap = std::make_shared<LogCapture>();
    // The logger and the test share one object, so lines written later show up in the returned
    // pointer.
    log::install(log::Filter::default_filter(), {cap});
    return cap;
}

}  // namespace tarnvik::testing
