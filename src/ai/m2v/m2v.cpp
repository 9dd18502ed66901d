/*
 * Turns text into a unit vector by averaging the rows of a token matrix. Loading reads two
 * size-limited files and checks that vocabulary and matrix agree before any row is kept. Embedding
 * splits the text into folded words, breaks each word into vocabulary pieces, sums the rows of
 * those pieces, then divides by their count and by the length of the result. The model is only
 * read while embedding, so calls share no changing state.
 */
#include "ai/m2v/m2v.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai/m2v/safetensors.hpp"
#include "base/json/json.hpp"
#include "base/json/json_nodes.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::m2v {
namespace {

// Counted in decoded characters, not bytes; text past this point is ignored.
constexpr size_t kMaxChars = 32768;
constexpr size_t kMaxWords = 8192;
// A longer word gives no pieces at all. The cap bounds the piece search, whose number of tries
// grows with the square of the word's length.
constexpr size_t kMaxWordChars = 64;
constexpr size_t kMaxTokenBytes = 1024;

std::string label_error(std::string_view label, std::string_view what) {
    return std::string(label) + ": " + std::string(what);
}

// The first character of the full lower-case mapping, or `c` itself when it has none.
int32_t lower_first(int32_t c) {
    if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
    // No character from U+0080 to U+00BF has a lower-case form, so the costlier string mapping
    // starts at U+00C0.
    if (c < 0xC0) return c;
    std::string one;
    text::append_scalar(one, c);
    const std::string lowered = text::unicode_lower(one);
    if (lowered.empty()) return c;
    size_t i = 0;
    // A mapping may give several characters, of which the first is kept: U+0130 lowers to "i" plus
    // a combining dot and becomes "i".
    const int32_t first = text::next_scalar(lowered, i);
    return first < 0 ? c : first;
}

// Strips accents from the precomposed Latin-1 letters. Only lower-case codes are listed, so
// lower_first must run before it: U+00C9 lowers to U+00E9 and then folds to "e". Other letters,
// such as U+00E6 or U+00F8, pass unchanged.
int32_t fold(int32_t c) {
    if (c >= 0xE0 && c <= 0xE5) return 'a';
    if (c == 0xE7) return 'c';
    if (c >= 0xE8 && c <= 0xEB) return 'e';
    if (c >= 0xEC && c <= 0xEF) return 'i';
    if (c == 0xF1) return 'n';
    if (c >= 0xF2 && c <= 0xF6) return 'o';
    if (c >= 0xF9 && c <= 0xFC) return 'u';
    if (c == 0xFD || c == 0xFF) return 'y';
    return c;
}

// The four ASCII runs around the digits and letters, so symbols such as "$", "+" and "_" count as
// punctuation as well.
bool ascii_punct(int32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Greedy longest-match WordPiece over one word; false when some start finds no piece.
bool wordpiece(const M2vModel& model, const std::string& word, std::vector<uint64_t>& ids) {
    // Byte offsets of the character edges, the end included, hence one more entry than there are
    // characters. Cutting at these offsets keeps multi-byte characters whole.
    const std::vector<size_t> b = text::utf8_char_boundaries(word);
    const size_t chars = b.size() - 1;
    if (chars == 0 || chars > kMaxWordChars) return false;
    const size_t before = ids.size();
    size_t start = 0;
    std::string key;
    while (start < chars) {
        bool found = false;
        // Tries the longest piece first. With "embed" and "##ding" in the vocabulary, "embedding"
        // shrinks from 9 characters to 5, takes "embed", and goes on at start 5, where "##ding"
        // matches to the end. Since end stays above start, each match moves forward and the loop
        // ends.
        for (size_t end = chars; end > start; --end) {
            key.clear();
            if (start > 0) key = "##";
            key.append(word, b[start], b[end] - b[start]);
            auto it = model.vocab.find(key);
            if (it != model.vocab.end()) {
                ids.push_back(it->second);
                start = end;
                found = true;
                break;
            }
        }
        if (!found) {
            // Takes back the pieces already pushed for this word, so a word counts whole or not at
            // all: "embedx" without "##x" leaves no trace of "embed".
            ids.resize(before);
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::string, std::string> read_limited_file(const std::filesystem::path& path, size_t limit,
                                                   std::string_view label) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec) return Err(label_error(label, ec.message()));
    // Checked before the open, because opening a FIFO could block. The status follows links, so a
    // link to a regular file is accepted.
    if (!std::filesystem::is_regular_file(st)) {
        return Err(label_error(label, "arquivo regular esperado"));
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Err(label_error(label, ec.message()));
    // Must come before the buffer is allocated, so the limit also bounds the memory taken. A file
    // of exactly `limit` bytes passes.
    if (size > limit) return Err(label_error(label, "arquivo excede o limite local"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(label_error(label, std::strerror(errno)));
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Fewer bytes than the measured size means that the file shrank meanwhile, which is reported
    // below like growth.
    const auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) return Err(label_error(label, std::strerror(errno)));
    // One more byte readable means the file grew after its size was taken.
    if (got != size || in.peek() != std::char_traits<char>::eof()) {
        return Err(label_error(label, "arquivo mudou durante a leitura"));
    }
    return bytes;
}

Result<M2vModel, std::string> load_m2v_model(const std::filesystem::path& folder) {
    auto tok = read_limited_file(folder / "tokenizer.json", kTokenizerLimit, "tokenizer.json");
    if (!tok) return Err(std::move(tok).error());
    if (!text::is_valid_utf8(*tok))
        return Err(std::string("tokenizer.json não contém UTF-8 válido"));
    // The parsed tree costs tens of bytes a value, so a file of tiny values under the byte
    // limit could still take gigabytes: only model.vocab is used, so it bounds the count.
    if (json_nodes::upper_bound(*tok) > kMaxTokenizerValues)
        return Err(label_error("tokenizer.json", "arquivo excede o limite local"));
    auto parsed = parse_json(*tok);
    if (!parsed) return Err(parsed.error().text());
    nlohmann::json json = std::move(parsed).value();
    // The parsed tree no longer needs the raw text, so its memory is released before the
    // vocabulary map is built.
    tok->clear();
    tok->shrink_to_fit();
    // Points into `json`, which therefore has to stay alive and unchanged until the loop over the
    // entries is done.
    const nlohmann::json* vocab = nullptr;
    if (json.is_object()) {
        auto m = json.find("model");
        if (m != json.end() && m->is_object()) {
            auto v = m->find("vocab");
            if (v != m->end() && v->is_object()) vocab = &*v;
        }
    }
    if (!vocab) return Err(std::string("tokenizer sem vocab"));
    if (vocab->empty() || vocab->size() > kMaxVocab) {
        return Err(std::string("tokenizer excede o limite de vocabulário"));
    }
    M2vModel model;
    model.vocab.reserve(vocab->size());
    uint64_t max_id = 0;
    for (const auto& [key, value] : vocab->items()) {
        bool ok = key.size() <= kMaxTokenBytes;
        for (size_t i = 0; ok && i < key.size();) {
            const int32_t c = text::next_scalar(key, i);
            // Refuses control characters, and a negative result from the decoder falls under the
            // same test.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ok = false;
        }
        if (!ok) return Err(std::string("tokenizer contém token inválido"));
        // A negative ID must be stopped before the unsigned conversion, where -1 would become a
        // huge number. Fractions and non-numbers fail the first test.
        if (!value.is_number_integer() ||
            (value.is_number_integer() && !value.is_number_unsigned() &&
             value.get<int64_t>() < 0)) {
            return Err(std::string("tokenizer contém ID inválido"));
        }
        const uint64_t id = value.get<uint64_t>();
        model.vocab[key] = id;
        if (id > max_id) max_id = id;
    }
    // Frees the tree before the matrix is read, to keep the two from being in memory together.
    // `vocab` dangles from here on.
    json = nullptr;

    auto file =
        read_limited_file(folder / "model.safetensors", kSafetensorsLimit, "model.safetensors");
    if (!file) return Err(std::move(file).error());
    // The parsed tensors are views into `file`, which must live until the floats have been copied
    // out.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()),
                                         file->size());
    auto st = parse_safetensors(bytes);
    if (!st) return Err(std::move(st).error());
    auto tensor = safetensors_tensor(*st, "embeddings");
    if (!tensor) return Err("tensor embeddings: " + tensor.error());
    const auto& shape = tensor->shape;
    // A wrong element type is named by the dimension list too, like every other mismatch.
    const bool shape_ok = tensor->dtype == "F32" && shape.size() == 2 && shape[1] == kDim &&
                          shape[0] <= kMaxVocab && shape[0] == model.vocab.size() &&
                          max_id < shape[0];
    // One row per vocabulary entry is required, and the largest ID must name a row: three tokens
    // with IDs 0, 1 and 3 fail, as 3 is not below 3 rows.
    if (!shape_ok) {
        std::string dims = "[";
        for (size_t i = 0; i < shape.size(); ++i) {
            if (i) dims += ", ";
            dims += std::to_string(shape[i]);
        }
        dims += "]";
        return Err("shape inesperado: " + dims);
    }
    const uint64_t rows = shape[0];
    // The header's range and its shape are separate claims, so they are compared before the copy:
    // 1,000 rows need 1,024,000 bytes. The product can't overflow, since the row count was bounded
    // above.
    if (tensor->data.size() != rows * kDim * 4) {
        return Err(std::string("payload de embeddings não corresponde à shape"));
    }
    model.embeddings.resize(static_cast<size_t>(rows * kDim));
    for (size_t i = 0; i < model.embeddings.size(); ++i) {
        const uint8_t* p = tensor->data.data() + i * 4;
        // Builds the number from little-endian bytes, so neither the host's byte order nor the
        // data's alignment matters. The memcpy then reinterprets the bits as a float.
        const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24);
        float f = 0.0f;
        std::memcpy(&f, &bits, 4);
        // A single NaN or infinity would spread into the mean of every text that uses its row.
        if (!std::isfinite(f)) {
            return Err(std::string("tensor de embeddings contém valor não finito"));
        }
        model.embeddings[i] = f;
    }
    model.dim = kDim;
    return model;
}

// Punctuation and other symbols end the current word and stand as words of their own, while white
// space only separates: "Olá, Mundo!" gives "ola", ",", "mundo", "!".
std::vector<std::string> m2v_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    auto end_word = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        // Needed after the move too, as a moved-from string has an unspecified value.
        current.clear();
    };
    size_t seen = 0;
    for (size_t i = 0; i < text.size() && seen < kMaxChars; ++seen) {
        int32_t c = text::next_scalar(text, i);
        // Malformed input becomes the replacement character, so a bad byte never reaches the
        // output words.
        if (c < 0) c = 0xFFFD;
        c = fold(lower_first(c));
        if (text::is_white_space_scalar(c)) {
            end_word();
        } else if (ascii_punct(c)) {
            end_word();
            text::append_scalar(current, c);
            end_word();
        } else if (c < 0x80 || text::is_alnum_scalar(c)) {
            text::append_scalar(current, c);
        } else {
            end_word();
            text::append_scalar(current, c);
            end_word();
        }
    }
    // The last word has no separator after it, and a word cut by the character cap is also kept.
    end_word();
    return words;
}

std::optional<std::vector<double>> m2v_embed(const M2vModel& model, std::string_view text) {
    std::vector<std::string> words = m2v_words(text);
    if (words.size() > kMaxWords) words.resize(kMaxWords);
    std::vector<uint64_t> ids;
    // The result can be ignored, because a failed word leaves `ids` as it was.
    for (const auto& w : words) wordpiece(model, w, ids);
    std::vector<double> v(model.dim, 0.0);
    size_t count = 0;
    const size_t rows = model.dim ? model.embeddings.size() / model.dim : 0;
    for (uint64_t id : ids) {
        // IDs from load_m2v_model always name a row; this guards the pointer arithmetic for a
        // model filled in some other way.
        if (id >= rows) continue;
        const float* row = model.embeddings.data() + id * model.dim;
        for (size_t d = 0; d < model.dim; ++d) v[d] += static_cast<double>(row[d]);
        ++count;
    }
    // Covers empty text and text without a known word, and keeps the division below from dividing
    // by zero.
    if (count == 0) return std::nullopt;
    for (auto& x : v) x /= static_cast<double>(count);
    double sq = 0.0;
    for (double x : v) sq += x * x;
    const double norm = std::sqrt(sq);
    // Rows that cancel out give a zero vector, which is returned as it is instead of being divided
    // by zero. Otherwise a mean of (3, 4) has norm 5 and becomes (0.6, 0.8).
    if (norm > 0.0) {
        for (auto& x : v) x /= norm;
    }
    return v;
}

}  // namespace tarnvik::ai::m2v
