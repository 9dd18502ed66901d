// The line classifier and the word wrap: pure text work on Unicode scalar values.
#include <string>
#include <vector>

#include "ai/pixelpack/pixelpack.hpp"
#include "ai/pixelpack/pixelpack_steps.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::pixelpack {
namespace {

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // A scratch position, so that `i` still points at the first non-white character when the
        // loop stops.
        size_t next = i;
        const int32_t c = text::next_scalar(s, next);
        if (!text::is_white_space_scalar(c)) break;
        i = next;
    }
    return s.substr(i);
}

// Maximal runs of non-whitespace, with their byte offsets.
std::vector<std::pair<size_t, std::string_view>> words_of(std::string_view s) {
    std::vector<std::pair<size_t, std::string_view>> out;
    size_t i = 0;
    // npos means "between words". A word that runs to the end of the line meets no closing
    // whitespace and is added after the loop.
    size_t start = std::string_view::npos;
    while (i < s.size()) {
        size_t next = i;
        const int32_t c = text::next_scalar(s, next);
        if (text::is_white_space_scalar(c)) {
            if (start != std::string_view::npos)
                out.emplace_back(start, s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i = next;
    }
    if (start != std::string_view::npos) out.emplace_back(start, s.substr(start));
    return out;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Counts ASCII letters and digits inside each word and ignores its punctuation: "ab-cd-ef-12" has
// 8 with 2 digits and matches, "abc123" has only 6 and does not.
bool has_key_like_word(std::string_view t) {
    for (const auto& [offset, word] : words_of(t)) {
        size_t alnum = 0, digits = 0;
        for (char c : word) {
            if (is_ascii_alnum(c)) ++alnum;
            if (c >= '0' && c <= '9') ++digits;
        }
        if (alnum >= 8 && digits >= 2) return true;
    }
    return false;
}

bool symbol_heavy(std::string_view t) {
    static constexpr std::string_view kSymbols = "{}[]()<>;=+-*&|%$#@\\";
    size_t symbols = 0;
    for (char c : t) {
        if (kSymbols.find(c) != std::string_view::npos) ++symbols;
    }
    // True above one quarter, multiplied out to avoid rounding: "f(x);" has 3 symbols in 5
    // characters and 12 > 5, while "a+bc" gives 4 > 4 and fails.
    return 4 * symbols > text::count_scalars(t);
}

bool is_exact_line(std::string_view line) {
    const std::string_view t = text::trim_white_space(line);
    // Comes before the indentation test, so a line of four spaces counts as prose and remains a
    // blank line on the page.
    if (t.empty()) return false;
    // Looks at the untrimmed line, because trimming has removed the indentation from `t`.
    if (line.starts_with("    ") || line.starts_with('\t')) return true;
    if (t.starts_with("$ ") || t.starts_with("#!")) return true;
    // A single such character is enough, so an ordinary sentence with "and/or" also stays literal.
    if (t.find_first_of("/=_") != std::string_view::npos) return true;
    if (has_key_like_word(t)) return true;
    return symbol_heavy(t);
}

// Byte offsets of the scalars of `s`, plus its end.
std::vector<size_t> scalar_offsets(std::string_view s) {
    std::vector<size_t> out;
    size_t i = 0;
    while (i < s.size()) {
        out.push_back(i);
        text::next_scalar(s, i);
    }
    // The closing entry makes the character count size() − 1 and lets a slice end at the last
    // character: "né" gives 0, 1, 3.
    out.push_back(s.size());
    return out;
}

}  // namespace

SplitLines split_lines(std::string_view text) {
    SplitLines out;
    bool in_fence = false;
    for (std::string_view line : text::split_lines(text)) {
        if (trim_start(line).starts_with("```")) {
            // Opening and closing fence lines both go to exact. A fence that is not closed keeps
            // the rest of the text exact, blank lines included.
            in_fence = !in_fence;
            out.exact.emplace_back(line);
        } else if (in_fence || is_exact_line(line)) {
            out.exact.emplace_back(line);
        } else {
            out.prose.emplace_back(line);
        }
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

std::pair<std::string, std::string> split_pixelpack_text(std::string_view text) {
    SplitLines s = split_lines(text);
    return {join_lines(s.prose), join_lines(s.exact)};
}

// Fills `current` word by word and emits it when the next word does not fit. `columns` must be at
// least 1, or the cutting loop would make no progress. Whitespace between words shrinks to one
// space, so the offsets point into the original line rather than the wrapped text.
std::vector<WrappedLine> wrap_prose_lines(const std::vector<std::string>& prose_lines,
                                          size_t columns) {
    std::vector<WrappedLine> out;
    for (size_t li = 0; li < prose_lines.size(); ++li) {
        const std::string& line = prose_lines[li];
        if (text::is_blank(line)) {
            out.push_back({std::string(), li, 0});
            continue;
        }
        std::string current;
        size_t current_chars = 0;
        size_t current_offset = 0;
        for (const auto& [offset, word] : words_of(line)) {
            const std::vector<size_t> at = scalar_offsets(word);
            size_t word_chars = at.size() - 1;
            // The extra 1 is the joining space, which the first word on a line does not need.
            const size_t needed = current_chars + word_chars + (current_chars > 0 ? 1 : 0);
            if (needed <= columns) {
                if (current_chars > 0) {
                    current += ' ';
                    ++current_chars;
                } else {
                    current_offset = offset;
                }
                current += word;
                current_chars += word_chars;
                continue;
            }
            if (current_chars > 0) out.push_back({std::move(current), li, current_offset});
            size_t first = 0;  // scalar index of what remains of the word
            // Strictly greater, so 1 to `columns` characters always remain for `current`, and
            // following words can join them. With 10 columns a word of 25 gives pieces of 10 and
            // 10 and leaves 5.
            while (word_chars - first > columns) {
                out.push_back({std::string(word.substr(at[first], at[first + columns] - at[first])),
                               li, offset + at[first]});
                first += columns;
            }
            current = std::string(word.substr(at[first]));
            current_chars = word_chars - first;
            current_offset = offset + at[first];
        }
        if (current_chars > 0) out.push_back({std::move(current), li, current_offset});
    }
    return out;
}

}  // namespace tarnvik::ai::pixelpack
