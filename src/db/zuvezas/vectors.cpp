/*
 * Turns text into vectors and vectors into stored bytes. Hash embedding lower-cases the text,
 * splits it into words, hashes each word to a bucket and a sign, and scales the sum to unit
 * length. New memories take the model's vector first and fall back to this one, with the family
 * name returned beside the vector. The functions here keep no state of their own.
 */
#include "db/zuvezas/vectors.hpp"

#include <cmath>
#include <cstring>

#include "ai/m2v/slot.hpp"
#include "base/text/text.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr uint64_t kFxSeed = 0x517cc1b727220a95ULL;

// Rotates the state left by 5 bits, mixes in the word and multiplies modulo 2^64, so the order of
// the steps changes the result.
uint64_t fx_step(uint64_t state, uint64_t w) {
    return (((state << 5) | (state >> 59)) ^ w) * kFxSeed;
}

bool is_ascii_punct(int32_t c) {
    // Underscore and hyphen count, so "foo_bar" gives two words; a control code that is not white
    // space stays inside its word.
    return c < 0x80 && c > 0x20 && c != 0x7F &&
           !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

}  // namespace

std::vector<std::string> collect_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const int32_t c = text::next_scalar(text, i);
        if (text::is_white_space_scalar(c) || is_ascii_punct(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(start, i - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

uint64_t fx_hash(std::string_view bytes) {
    uint64_t h = fx_step(0, static_cast<uint64_t>(bytes.size()));
    size_t i = 0;
    // Fifteen bytes take one 8-byte step, one 4-byte step and three single ones; words are
    // assembled low byte first whatever the host's byte order.
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w = 0;
        for (int k = 7; k >= 0; --k) {
            w = (w << 8) | static_cast<uint8_t>(bytes[i + static_cast<size_t>(k)]);
        }
        h = fx_step(h, w);
    }
    if (bytes.size() - i >= 4) {
        uint64_t w = 0;
        for (int k = 3; k >= 0; --k) {
            w = (w << 8) | static_cast<uint8_t>(bytes[i + static_cast<size_t>(k)]);
        }
        h = fx_step(h, w);
        i += 4;
    }
    for (; i < bytes.size(); ++i) h = fx_step(h, static_cast<uint8_t>(bytes[i]));
    return h;
}

std::vector<double> hash_embed(std::string_view text, size_t dims) {
    std::vector<double> v(dims, 0.0);
    if (dims == 0) return v;
    const std::vector<std::string> words = collect_words(text::unicode_lower(text));
    for (size_t i = 0; i < words.size(); ++i) {
        const uint64_t h = fx_hash(words[i]);
        const size_t bucket = static_cast<size_t>(h % dims);
        // Weight grows with position: 1.0 for the first word, about 1.69 for the second. Repeated
        // words add up in one bucket.
        const double weight = 1.0 + std::log(static_cast<double>(i + 1));
        if (h & 1U) {
            v[bucket] += weight;
        } else {
            v[bucket] -= weight;
        }
    }
    double sq = 0.0;
    for (double x : v) sq += x * x;
    // Text without words leaves the sum at zero, and dividing by it would fill the vector with
    // NaN.
    if (sq > 0.0) {
        const double norm = std::sqrt(sq);
        for (auto& x : v) x /= norm;
    }
    return v;
}

std::string vector_to_blob(std::span<const double> v) {
    std::string out(v.size() * 8, '\0');
    for (size_t i = 0; i < v.size(); ++i) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v[i], 8);
        for (size_t k = 0; k < 8; ++k) out[i * 8 + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    return out;
}

// Inverse of vector_to_blob: 20 bytes yield two doubles.
std::vector<double> split_embedding_blob(std::string_view blob) {
    std::vector<double> v(blob.size() / 8);
    for (size_t i = 0; i < v.size(); ++i) {
        uint64_t bits = 0;
        for (size_t k = 0; k < 8; ++k) {
            bits |= static_cast<uint64_t>(static_cast<uint8_t>(blob[i * 8 + k])) << (8 * k);
        }
        std::memcpy(&v[i], &bits, 8);
    }
    return v;
}

EmbeddedText embed_memory_text(std::string_view text) {
    if (auto model = ai::m2v::m2v_model()) {
        if (auto v = ai::m2v::m2v_embed(*model, text)) {
            return {std::move(*v), std::string(kFamilyM2v)};
        }
    }
    return {hash_embed(text, kHashDims), std::string(kFamilyHash)};
}

}  // namespace tarnvik::db::zuvezas
