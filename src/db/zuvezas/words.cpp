/*
 * Reduces memory texts to comparable word sets and to sentence pieces. Both walks gather a piece
 * until a separator, filter it by length in characters, and handle the piece still open at the end
 * of the text separately.
 */
#include "db/zuvezas/words.hpp"

#include <array>

#include "base/text/text.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr std::array<std::string_view, 14> kStopWords = {
    "como",  "para",  "mais",    "with",    "that",     "this",     "agora",
    "ainda", "minha", "prefiro", "instead", "correcao", "correção", "correction",
};

}  // namespace

void alnum_word_set(std::string_view lowered, std::set<std::string>& out) {
    std::string current;
    size_t chars = 0;
    auto flush = [&] {
        // Characters are counted, not bytes: "não" takes four bytes but has three characters, so
        // it is dropped.
        if (chars >= 4) {
            bool stop = false;
            for (auto w : kStopWords) stop = stop || w == current;
            if (!stop) out.insert(current);
        }
        current.clear();
        chars = 0;
    };
    for (size_t i = 0; i < lowered.size();) {
        const size_t start = i;
        const int32_t c = text::next_scalar(lowered, i);
        if (text::is_alnum_scalar(c)) {
            current.append(lowered.substr(start, i - start));
            ++chars;
        } else {
            flush();
        }
    }
    flush();
}

std::set<std::string> overlap_word_set(std::string_view text) {
    std::set<std::string> out;
    alnum_word_set(text::unicode_lower(text), out);
    return out;
}

std::vector<std::string> split_sentences(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    auto take = [&](size_t end) {
        // The start moves on even when a piece is too short, so short pieces are lost, not joined
        // to the next.
        const std::string_view piece = text::trim_white_space(text.substr(start, end - start));
        if (text::count_scalars(piece) >= 12) out.emplace_back(piece);
        start = end;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A dot inside a number cuts too: "3.14" is split after "3.".
        if (c == '\n' || c == '.' || c == '!' || c == '?') take(i + 1);
    }
    if (start < text.size()) take(text.size());
    return out;
}

}  // namespace tarnvik::db::zuvezas
