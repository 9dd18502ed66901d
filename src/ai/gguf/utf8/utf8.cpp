/*
 * Reads UTF-8 strictly, one sequence at a time, and builds validation, repair, streaming, trimming
 * and character counting on that single reader. Each caller decides what a malformed or cut-off
 * sequence means: rejection, a replacement character, or waiting for more bytes. Offsets and
 * lengths are in bytes throughout.
 */
#include "ai/gguf/utf8/utf8.hpp"

namespace tarnvik::ai::gguf::utf8 {
namespace {

// Outcome of reading one sequence at `i`.
struct Step {
    enum Kind { Char, Invalid, Incomplete } kind;
    size_t len;  // bytes consumed (for Invalid: the maximal subpart, at least 1)
};

// Requires `i` < s.size(), since the lead byte is read unchecked.
Step step_at(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {Step::Char, 1};
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // Four lead bytes narrow the second byte's range: E0 and F0 to bar overlong forms, ED to
        // bar surrogates, F4 to stay within U+10FFFF. For ED A0 80, A0 exceeds 9F, so the result
        // is Invalid with length 1.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {Step::Invalid, 1};
    }
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {Step::Incomplete, k};
        auto ck = static_cast<unsigned char>(s[i + k]);
        unsigned char klo = k == 1 ? lo : 0x80, khi = k == 1 ? hi : 0xBF;
        if (ck < klo || ck > khi) return {Step::Invalid, k};
    }
    return {Step::Char, len};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

char32_t decode(std::string_view s, size_t i, size_t len) {
    auto c = static_cast<unsigned char>(s[i]);
    if (len == 1) return c;
    // The mask drops the length bits of the lead byte. For E2 82 AC it is 0x0F, giving 2, then
    // 0x82, then 0x20AC. The sequence must already have passed `step_at`.
    char32_t v = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return v;
}

}  // namespace

bool is_valid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto st = step_at(s, i);
        if (st.kind != Step::Char) return false;
        i += st.len;
    }
    return true;
}

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto st = step_at(s, i);
        if (st.kind == Step::Char) {
            out.append(s.substr(i, st.len));
        } else {
            // A sequence cut off at the end also lands here and becomes one replacement, however
            // many of its bytes are present.
            out.append(kReplacement);
        }
        i += st.len;
    }
    return out;
}

std::string take_settled(std::string& pending) {
    std::string out;
    size_t i = 0;
    while (i < pending.size()) {
        auto st = step_at(pending, i);
        if (st.kind == Step::Incomplete) break;  // may still complete with the next bytes
        if (st.kind == Step::Char) {
            out.append(pending, i, st.len);
        } else {
            out.append(kReplacement);
        }
        i += st.len;
    }
    // What stays is an unfinished sequence of at most three bytes, so the caller must append the
    // next bytes to this same string.
    pending.erase(0, i);
    return out;
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        auto st = step_at(s, b);
        if (st.kind != Step::Char || !is_white_space(decode(s, b, st.len))) break;
        b += st.len;
    }
    while (e > b) {
        // Walk back to the start of the last character.
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4)
            --start;
        auto st = step_at(s, start);
        // The length test catches stray continuation bytes: in 20 80 the walk back reaches the
        // space, whose length 1 does not reach the end, so nothing is trimmed.
        if (st.kind != Step::Char || start + st.len != e ||
            !is_white_space(decode(s, start, st.len)))
            break;
        e = start;
    }
    return s.substr(b, e - b);
}

bool is_blank(std::string_view s) {
    return trim(s).empty();
}

std::vector<size_t> char_boundaries(std::string_view s) {
    std::vector<size_t> out;
    out.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        out.push_back(i);
        auto st = step_at(s, i);
        // Malformed input advances by one byte, so a lone E2 82 counts as two characters here but
        // gives one replacement in `lossy`.
        i += st.kind == Step::Char ? st.len : 1;
    }
    // The end offset closes the list, so empty text gives {0} and a count of 0.
    out.push_back(s.size());
    return out;
}

size_t count_chars(std::string_view s) {
    return char_boundaries(s).size() - 1;
}

}  // namespace tarnvik::ai::gguf::utf8
