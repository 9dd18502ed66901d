/*
 * Walks UTF-8 text one sequence at a time to check it, repair it, count it or settle streamed
 * pieces. These tasks rest on step_at, which classifies the bytes at an offset and says how far to
 * move; its callers differ in what they do with ill-formed or cut-off sequences. Decoding and
 * encoding of single scalar values go through ICU's macros instead.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/text.hpp"

namespace tarnvik::text {
namespace {

// Outcome of reading one sequence at `i`, by the Unicode well-formedness table.
struct Step {
    enum Kind { Char, Invalid, Incomplete } kind;
    // For Incomplete this is the number of bytes present, so i + len is the end of the text.
    size_t len;  // bytes consumed (for Invalid: the maximal subpart, at least 1)
};

// Needs i below s.size(), as the lead byte is read unchecked. E2 82 at the end of the text gives
// Incomplete with 2; E2 28 gives Invalid with 1, so 28 is then read as a character of its own.
Step step_at(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {Step::Char, 1};
    size_t len;
    // Only the second byte can have a narrower range: E0 and F0 raise the low end to exclude
    // overlong forms, ED lowers the high end to exclude surrogates, and F4 lowers it to stay
    // within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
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

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto st = step_at(s, i);
        if (st.kind != Step::Char) return false;
        i += st.len;
    }
    return true;
}

Utf8Prefix utf8_valid_prefix(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto st = step_at(s, i);
        if (st.kind == Step::Incomplete) return {i, Utf8Prefix::Stop::Incomplete, 0};
        if (st.kind == Step::Invalid) return {i, Utf8Prefix::Stop::Invalid, st.len};
        i += st.len;
    }
    return {s.size(), Utf8Prefix::Stop::End, 0};
}

void append_lossy_utf8(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto st = step_at(s, i);
        if (st.kind == Step::Char) {
            out.append(s.substr(i, st.len));
        } else {
            // A sequence cut off at the end also becomes one U+FFFD, unlike in take_settled_utf8,
            // which keeps it.
            out.append(kReplacement);
        }
        i += st.len;
    }
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_lossy_utf8(out, s);
    return out;
}

std::string take_settled_utf8(std::string& pending) {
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
    // At most three bytes stay behind, the longest start of an unfinished four-byte sequence.
    pending.erase(0, i);
    return out;
}

std::vector<size_t> utf8_char_boundaries(std::string_view s) {
    std::vector<size_t> out;
    out.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        out.push_back(i);
        auto st = step_at(s, i);
        // Bad input advances by one byte, not by st.len: E2 82 61 gives offsets 0, 1, 2 and 3,
        // while lossy_utf8 puts a single U+FFFD for E2 82. count_scalars steps the same way, so it
        // equals the number of offsets minus one.
        i += st.kind == Step::Char ? st.len : 1;
    }
    out.push_back(s.size());
    return out;
}

size_t count_scalars(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        auto st = step_at(s, i);
        i += st.kind == Step::Char ? st.len : 1;
    }
    return n;
}

// ICU's macros cast and narrow inside; the warnings are theirs, kept to these few lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
int32_t next_scalar(std::string_view s, size_t& i) {
    // ICU's offsets are int32_t, hence the capped length. U8_NEXT reads the first byte without a
    // check, so i must be below s.size().
    const auto n = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
    auto at = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s.data(), at, n, c);
    i = static_cast<size_t>(at);
    return c;
}

void append_scalar(std::string& out, int32_t c) {
    // U8_APPEND_UNSAFE checks nothing, so surrogates and values out of range are replaced first;
    // four bytes then hold any result.
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

bool is_alnum_scalar(int32_t c) {
    // The sign test turns away the -1 that next_scalar gives for ill-formed input.
    return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

bool is_white_space_scalar(int32_t c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace tarnvik::text
