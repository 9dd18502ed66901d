/*
 * Trims, cuts, splits, lower-cases, parses and escapes text. ICU does the work that needs Unicode
 * rules; the other functions go byte by byte and act on ASCII characters alone. Functions that
 * return string_view give views into their argument, whose storage must outlive them.
 */
#include "base/text/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarnvik::text {

std::string_view trim_white_space(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    // `i` runs ahead and `begin` follows only once the character proves to be white space. A
    // malformed sequence decodes as negative and ends the trim, so it stays in the result.
    while (begin < len) {
        int32_t i = begin;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    int32_t end = len;
    // Bounded by `begin`, so text made wholly of white space ends as an empty view.
    while (end > begin) {
        int32_t i = end;
        UChar32 c;
        // ICU's macro casts in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
        U8_PREV(p, begin, i, c);
#pragma GCC diagnostic pop
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string unicode_lower(std::string_view s) {
    auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on every machine; Turkish rules, for one, would
    // lower 'I' to a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// A malformed sequence counts as one scalar too; U8_NEXT always moves forward, so the loop ends.
std::string_view first_scalars(std::string_view s, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    for (size_t k = 0; k < n && i < len; ++k) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        (void)c;
    }
    return s.substr(0, static_cast<size_t>(i));
}

// With "aé" (61 C3 A9) and a limit of 2, s[2] is a continuation byte, so the cut moves back to 1
// and gives "a". Reading s[end] is in range because the text is longer than the limit.
std::string_view cut_to_bytes(std::string_view s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // Back off over continuation bytes (10xxxxxx) so the cut falls before a lead byte;
    // a sequence is at most four bytes, so at most three are stepped over.
    size_t end = max_bytes;
    for (int k = 0; k < 3 && end > 0; ++k) {
        if ((static_cast<uint8_t>(s[end]) & 0xC0) != 0x80) break;
        --end;
    }
    if ((static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) end = max_bytes;  // not UTF-8 here
    return s.substr(0, end);
}

namespace {
char lower_byte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower_byte(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_byte(a[i]) != lower_byte(b[i])) return false;
    }
    return true;
}

std::optional<uint64_t> parse_decimal_digits(std::string_view s, uint64_t max) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so `v` can neither wrap nor pass `max`. With max 255 and v 25,
        // digit 5 passes since (255 - 5) / 10 is 25, but digit 6 fails since (255 - 6) / 10 is 24.
        // Checking d > max first keeps the subtraction from wrapping.
        if (d > max || v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<uint64_t> parse_unsigned_decimal(std::string_view s, uint64_t max) {
    // One sign at most is dropped: "+" alone leaves empty text and "++1" a non-digit, and both are
    // refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return parse_decimal_digits(s, max);
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Plain bytes are left to be copied as one run starting at `plain`. Bytes from 0x80 up
        // count as plain, so UTF-8 passes through unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
}

// "a\r\n\nb\n" gives "a", "" and "b": a closing newline adds no empty line. A last line without a
// newline is taken as it stands, keeping any '\r'.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        std::string_view line = text.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        pos = nl + 1;
    }
    return out;
}

}  // namespace tarnvik::text
