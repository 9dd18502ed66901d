#pragma once
// Word sets and sentences of memory texts: the significant-word set that measures the
// overlap between a correction and an older memory, and the sentence splitter used for
// excerpts.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::db::zuvezas {

// Adds the words of an already lower-cased text: pieces between characters that are
// neither alphabetic nor numeric, of at least 4 characters and not a stop word.
void alnum_word_set(std::string_view lowered, std::set<std::string>& out);

// The significant words of `text`, lower-cased first (Unicode, whole string).
std::set<std::string> overlap_word_set(std::string_view text);
inline std::set<std::string> memory_word_set(std::string_view text) {
    return overlap_word_set(text);
}

// Pieces cut after every line feed, ".", "!" and "?" (the mark stays), trimmed, kept when
// at least 12 characters long; the rest after the last mark likewise.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace tarnvik::db::zuvezas
