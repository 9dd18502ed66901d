// The WHATWG basic URL parser without a base URL, its host parser (domains through
// UTS #46, the IPv4 number forms, IPv6 with compression and an embedded IPv4 tail, opaque
// hosts), the percent-encode sets and the serialiser. The pathname setter is the only
// state override the system needs.
#include "ai/endpoint/url.hpp"

#include "base/text/text.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <mutex>

namespace tarnvik::ai::endpoint {
namespace {

// Minus one lies outside the code point range, so a scanner can hold the end of input in the same
// int32_t as a character. The classifiers below answer false for it.
constexpr int32_t kEof = -1;

bool is_alpha(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int32_t c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int32_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(int32_t c) {
    return is_alpha(c) || is_digit(c);
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Expects a character that is_hex accepts. Anything else falls through to the last subtraction and
// gives a meaningless number: 'G' would come out as 16.
int hex_value(int32_t c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// ---- UTF-8 -------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t c) {
    // Cuts the code point into six-bit groups behind a lead byte that tells the length. U+00E9
    // takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give C3 A9. Surrogates and values above
    // 0x10FFFF are not checked here; decode_utf8 does not let them through.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes UTF-8, replacing every ill-formed sequence by U+FFFD (the standard's "UTF-8
// decode without BOM or fail" is not needed: inputs are scalar value strings).
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // need is the number of continuation bytes expected, cp collects the payload bits and min
        // is the smallest value that may use this length. Stray continuation bytes and the leads
        // C0, C1 and F5 to FF fit none of the ranges and become one U+FFFD each.
        size_t need = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = 1;
        // After the loop j tells how it ended: need + 1 for a full sequence, otherwise the offset
        // of the byte that did not fit or of the end of input.
        for (; j <= need; ++j) {
            if (i + j >= s.size()) break;
            auto cb = static_cast<unsigned char>(s[i + j]);
            if ((cb & 0xC0) != 0x80) break;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // A sequence of the right length can still be ill-formed: E0 80 80 decodes to 0, below its
        // min of 0x800, and ED A0 80 decodes to the surrogate D800.
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Passes the bytes already taken but not the one that broke the sequence, which is
            // read afresh: E2 41 gives U+FFFD and then 'A'.
            i += std::max<size_t>(1, j);
            continue;
        }
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

std::string encode_utf8(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// ---- percent-encode sets -----------------------------------------------------------

bool in_c0_control_set(char32_t c) {
    // Above 0x7E means DEL and everything outside ASCII. The sets below all build on this one, so
    // they escape those too. None of them contains '%', so an escape already present in the input
    // stays as it is instead of turning into "%25".
    return c <= 0x1F || c > 0x7E;
}
bool in_fragment_set(char32_t c) {
    // '#' is absent because nothing can end a fragment but the end of input, so a second '#' is
    // kept as plain text.
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(char32_t c) {
    // In a full parse '?' and '#' end the path before they could be encoded. They matter here for
    // the pathname setter, where "a?b" is path text and becomes "a%3Fb".
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
    // The range '[' to '^' covers both brackets, the backslash and the caret. Escaping the
    // separators keeps stored credentials from being misread after serialisation: in
    // "user:a:b@host" the second colon is stored as "%3A".
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

using EncodeSet = bool (*)(char32_t);

void percent_encode_byte(std::string& out, unsigned char b) {
    static const char* kHex = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
}

void utf8_percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!set(c)) {
        append_utf8(out, c);
        return;
    }
    // The set is asked about the code point, but the escapes are written per UTF-8 byte: U+00E9
    // becomes "%C3%A9".
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) percent_encode_byte(out, b);
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is copied unchanged, as in "%zz" or a final "%4".
        // Decoded output is not scanned again, so "%2541" gives "%41" and not "A".
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// ---- hosts -------------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
bool is_forbidden_domain_code_point(char32_t c) {
    // '%' is refused in a domain because escapes have been decoded by then, so one that remains
    // was malformed or doubly encoded. Opaque hosts use the smaller set above and may keep it.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The outcome of parse_host. text is the serialised host as it appears in the URL; ipv4 and ipv6
// are filled for their own kind and stay zero for the others.
struct ParsedHost {
    HostKind kind = HostKind::None;
    std::string text;
    uint32_t ipv4 = 0;
    std::array<uint16_t, 8> ipv6{};
};

// The IPv4 number parser. Values saturate far above 2^32, which every caller refuses.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is no number, so "1..2" fails as an IPv4 address instead of having its gap
    // read as 0.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // The prefix picks the radix: "0x1F" is 31 and "017" is 15. A lone "0" is too short for either
    // branch and is read as decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Nothing is left here just for a bare "0x" or "0X", which counts as zero.
    if (input.empty()) return 0;
    uint64_t value = 0;
    constexpr uint64_t kCap = uint64_t{1} << 40;
    for (char ch : input) {
        int d;
        if (radix == 16) {
            if (!is_hex(ch)) return std::nullopt;
            d = hex_value(ch);
        } else {
            if (!is_digit(ch) || (radix == 8 && ch > '7')) return std::nullopt;
            d = ch - '0';
        }
        // Clamping after each digit bounds the next product by 2^40 times 16, so 64 bits hold it
        // however many digits follow.
        value = std::min(kCap, value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d));
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    // The views point into the caller's string, which must outlive them. Empty parts are kept, so
    // "a..b" gives three, and even an empty string gives one. Callers rely on that when they use
    // back() unchecked.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // A single trailing dot is disregarded, so "1.2.3.4." is judged by its "4". An empty domain
    // has one empty part and does not end in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // A label of digits counts even where parse_ipv4_number would refuse it. "foo.09" is thereby
    // sent to the IPv4 parser and fails there, rather than being accepted as a domain.
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
        return true;
    }
    // Adds the hexadecimal forms, such as a last label of "0x7f".
    return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Each number before the last stands for exactly one byte of the address.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills the bytes the others leave over: with four numbers the limit is 2^8,
    // with two it is 2^24, and a single number may use the full 32 bits.
    uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t ipv4 = numbers.back();
    // For "127.1" the sum is 1 + (127 << 24) = 0x7F000001, which is 127.0.0.1.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(const std::u32string& input) {
    // piece_index is the next slot to fill. compress is the slot where the pieces after a "::"
    // begin, or -1 while none has been seen. Pieces are written left to right as if "::" were one
    // zero piece, and the block at the end moves them into place.
    std::array<uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int32_t {
        return i < input.size() ? static_cast<int32_t>(input[i]) : kEof;
    };
    if (at(p) == ':') {
        // A single leading colon is an error. A leading "::" takes up slot 0 as its zero piece.
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" is refused, since the number of zeros each one stands for could not be
            // determined.
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        uint32_t value = 0;
        size_t length = 0;
        // Stops after four digits. The fifth digit of "12345" then matches neither '.' nor ':'
        // below and ends in the error branch.
        while (length < 4 && is_hex(at(p))) {
            value = value * 0x10 + static_cast<uint32_t>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits before the dot were read as hexadecimal, so the scan steps back to read
            // them again as decimal. The tail fills two pieces and so may begin at slot 6 at the
            // latest.
            p -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    // From the second number on a dot must come first. After the fourth number
                    // nothing may follow, so "::1.2.3.4.5" fails here.
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    // -1 means that no digit has been read yet. It tells a plain "0", which is
                    // allowed, from a zero followed by another digit, which is refused.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            // Leaves the piece loop, past the store below it. The tail has already written its
            // pieces, and piece_index may be 8 here, one beyond the array.
            break;
        } else if (at(p) == ':') {
            ++p;
            // A lone colon at the end, as in "1:2:", is an error. With "1::" the second colon is
            // still ahead at this point and goes to the compression branch on the next pass.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after "::" to the end, last one first, swapping zeros into their old slots.
    // For "1::2" the 2 sits in slot 2, compress is 2 and piece_index is 3, so one swap exchanges
    // slots 7 and 2.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // The piece before has already written its own colon, so one more completes the "::";
            // at the very start both are needed. 2001:db8:0:0:0:0:0:1 is built as "2001:db8:",
            // then ":", then "1".
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        uint16_t v = a[i];
        // The body runs at least once, so a zero piece outside the compressed run prints as "0".
        // Leading zeros are not written.
        do {
            h.insert(h.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += h;
        if (i != 7) out += ":";
    }
    return out;
}

const UIDNA* uts46() {
    // Opened on the first call that needs it and kept for the life of the process. A failed open
    // is remembered as null too, and domain_to_ascii then refuses the names that need ICU.
    static UIDNA* idna = [] {
        UErrorCode err = U_ZERO_ERROR;
        UIDNA* p =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &err);
        return U_SUCCESS(err) ? p : nullptr;
    }();
    return idna;
}

// domain to ASCII with beStrict false: CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off, CheckBidi and CheckJoiners on, non-transitional processing.
std::optional<std::string> domain_to_ascii(const std::u32string& domain) {
    // Plain ASCII names just need lowercasing, so they skip ICU. A label starting with "xn--" is
    // the exception: its Punycode has to be decoded and validated. Forbidden characters are left
    // for parse_host to find in the result.
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; });
    if (ascii) {
        std::string lower;
        for (char32_t c : domain) lower.push_back(static_cast<char>(ascii_lower(c)));
        bool punycode = false;
        for (auto label : split_dots(lower)) {
            if (label.substr(0, 4) == "xn--") punycode = true;
        }
        if (!punycode) return lower;
    }
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    std::string in = encode_utf8(domain);
    // A first guess at the output size. If it is too small, ICU reports the length it needs in n
    // and the call is repeated once with that much room; err and info are reset because the first
    // call has written to them.
    std::string out(in.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, '\0');
        err = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        n = uidna_nameToASCII_UTF8(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &err);
    }
    if (U_FAILURE(err)) return std::nullopt;
    // ICU reports these errors regardless of the options given at opening, so the checks that are
    // to be off are masked out here. Whatever other error remains refuses the domain.
    constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                  UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                  UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    // Mapping can delete characters, so a domain made of nothing but a soft hyphen comes out empty
    // and is refused.
    if (out.empty()) return std::nullopt;
    return out;
}

Result<ParsedHost, std::string> parse_host(const std::u32string& input, bool is_opaque) {
    ParsedHost h;
    // A '[' settles the kind before is_opaque is looked at, so IPv6 literals work for special and
    // other schemes alike.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return Err(std::string("invalid IPv6 address"));
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return Err(std::string("invalid IPv6 address"));
        h.kind = HostKind::Ipv6;
        h.ipv6 = *v6;
        h.text = "[" + serialize_ipv6(*v6) + "]";
        return h;
    }
    if (is_opaque) {
        // The host of a non-special scheme is neither percent-decoded nor lowercased nor tried as
        // IPv4. It may also be empty, which gives HostKind::Empty.
        for (char32_t c : input) {
            if (is_forbidden_host_code_point(c))
                return Err(std::string("invalid domain character"));
        }
        h.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
        for (char32_t c : input) utf8_percent_encode(h.text, c, in_c0_control_set);
        return h;
    }
    // Escapes are decoded before the domain is mapped, so "ex%41mple" and "example" give the same
    // host.
    auto domain = decode_utf8(percent_decode(encode_utf8(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return Err(std::string("invalid international domain name"));
    // Checked after decoding and mapping, because both can bring forbidden characters in: "a%2Fb"
    // has become "a/b" by now.
    for (unsigned char c : *ascii) {
        if (c >= 0x80 || is_forbidden_domain_code_point(c))
            return Err(std::string("invalid domain character"));
    }
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return Err(std::string("invalid IPv4 address"));
        h.kind = HostKind::Ipv4;
        h.ipv4 = *v4;
        h.text = serialize_ipv4(*v4);
        return h;
    }
    h.kind = HostKind::Domain;
    h.text = std::move(*ascii);
    return h;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// "file" is special although default_port has no entry for it.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts the old "C|" spelling too. The Path state rewrites it to "C:", the single form that the
// normalised test below knows.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool is_single_dot(std::string_view s) {
    // Segments reach this test with their escapes intact, so the encoded dot has to be recognised
    // as well; otherwise "/a/%2e%2e/b" would keep a segment that means "go up".
    auto l = text::ascii_lower(s);
    return l == "." || l == "%2e";
}
bool is_double_dot(std::string_view s) {
    auto l = text::ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// One state for each position in the URL. UrlParser::run starts at SchemeStart for a whole URL and
// at PathStart for the pathname setter.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialAuthoritySlashes,
    PathOrAuthority,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

// Fills a Url in place, state by state, from decoded text. After a failure the target may be half
// written, so parse works on a local Url and hands it out on success alone.
class UrlParser {
    struct Status_ {
        std::optional<std::string> error;
    };

  public:
    // Keeps a reference to url, which must outlive the parser. A state_override starts the run in
    // that state and makes '?' and '#' ordinary path characters.
    UrlParser(std::u32string input, Url& url, std::optional<State> state_override)
        : in_(std::move(input)), url_(url), override_(state_override) {}

    Status_ run() {
        // Each pass handles the code point at p, and the end of input gets a pass of its own as
        // kEof. The ++p at the bottom always follows, so a state that does --p hands the same code
        // point to the next state. The loop ends after a pass that leaves p at or past n, which is
        // why a --p at the end of input still gives the next state its turn.
        State state = override_ ? *override_ : State::SchemeStart;
        std::u32string buffer;  // code points for scheme, authority, host, port, query
        std::string path_buf;   // the current path segment, already percent-encoded
        // at_sign_seen and password_token_seen must survive several '@' signs, since credentials
        // are appended piece by piece.
        bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
        const auto n = static_cast<ptrdiff_t>(in_.size());
        ptrdiff_t p = 0;
        auto at = [&](ptrdiff_t i) -> int32_t {
            return (i >= 0 && i < n) ? static_cast<int32_t>(in_[static_cast<size_t>(i)]) : kEof;
        };
        auto remaining_starts_with = [&](char ch) { return at(p + 1) == ch; };
        for (;;) {
            const int32_t c = at(p);
            // Read anew on each pass, because the Scheme state sets the scheme it depends on.
            const bool special = url_.is_special();
            switch (state) {
                case State::SchemeStart:
                    if (is_alpha(c)) {
                        buffer.push_back(ascii_lower(static_cast<char32_t>(c)));
                        state = State::Scheme;
                    } else {
                        state = State::NoScheme;
                        --p;
                    }
                    break;
                case State::Scheme:
                    if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                        buffer.push_back(ascii_lower(static_cast<char32_t>(c)));
                    } else if (c == ':') {
                        url_.scheme_ = encode_utf8(buffer);
                        buffer.clear();
                        if (url_.scheme_ == "file") {
                            state = State::File;
                        } else if (url_.is_special()) {
                            state = State::SpecialAuthoritySlashes;
                        } else if (remaining_starts_with('/')) {
                            state = State::PathOrAuthority;
                            ++p;
                        } else {
                            url_.opaque_path_ = true;
                            url_.opaque_.clear();
                            state = State::OpaquePath;
                        }
                    } else {
                        buffer.clear();
                        state = State::NoScheme;
                        // The ++p below turns this into 0, the start of the input.
                        p = -1;
                    }
                    break;
                case State::NoScheme:
                    return fail("relative URL without a base");
                case State::SpecialAuthoritySlashes:
                    if (c == '/' && remaining_starts_with('/')) {
                        state = State::SpecialAuthorityIgnoreSlashes;
                        ++p;
                    } else {
                        state = State::SpecialAuthorityIgnoreSlashes;
                        --p;
                    }
                    break;
                case State::PathOrAuthority:
                    if (c == '/') {
                        state = State::Authority;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::SpecialAuthorityIgnoreSlashes:
                    if (c != '/' && c != '\\') {
                        state = State::Authority;
                        --p;
                    }
                    break;
                case State::Authority:
                    if (c == '@') {
                        // An earlier '@' turns out to belong to the credentials and is restored in
                        // escaped form. For "a@b@host" the username first becomes "a" and then
                        // "a%40b"; the last '@' is the one that separates the host.
                        if (at_sign_seen) buffer.insert(0, U"%40");
                        at_sign_seen = true;
                        for (char32_t cp : buffer) {
                            if (cp == ':' && !password_token_seen) {
                                password_token_seen = true;
                                continue;
                            }
                            utf8_percent_encode(
                                password_token_seen ? url_.password_ : url_.username_, cp,
                                in_userinfo_set);
                        }
                        buffer.clear();
                    } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                               (special && c == '\\')) {
                        if (at_sign_seen && buffer.empty()) return fail("empty host");
                        // No further '@' came, so the buffered text is host and port and has to be
                        // read again. For "user@host:80/" the buffer holds seven characters; going
                        // back eight and then one forward lands on the 'h'.
                        p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                        buffer.clear();
                        state = State::Host;
                    } else {
                        buffer.push_back(static_cast<char32_t>(c));
                    }
                    break;
                case State::Host:
                    if (c == ':' && !inside_brackets) {
                        if (buffer.empty()) return fail("empty host");
                        auto h = parse_host(buffer, !special);
                        if (!h) return fail(h.error());
                        set_host(*h);
                        buffer.clear();
                        state = State::Port;
                    } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                               (special && c == '\\')) {
                        --p;
                        if (special && buffer.empty()) return fail("empty host");
                        auto h = parse_host(buffer, !special);
                        if (!h) return fail(h.error());
                        set_host(*h);
                        buffer.clear();
                        state = State::PathStart;
                    } else {
                        // Inside brackets a colon belongs to the IPv6 address, so in "[::1]:8080"
                        // only the last one starts the port.
                        if (c == '[') inside_brackets = true;
                        if (c == ']') inside_brackets = false;
                        buffer.push_back(static_cast<char32_t>(c));
                    }
                    break;
                case State::Port:
                    if (is_digit(c)) {
                        buffer.push_back(static_cast<char32_t>(c));
                    } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                               (special && c == '\\')) {
                        if (!buffer.empty()) {
                            uint64_t port = 0;
                            for (char32_t d : buffer) {
                                port = port * 10 + (d - '0');
                                // Testing after each digit keeps the number small however long the
                                // input is. Leading zeros do no harm: "00080" is 80.
                                if (port > 65535) return fail("invalid port number");
                            }
                            auto def = default_port(url_.scheme_);
                            if (def && *def == port) {
                                url_.port_.reset();
                            } else {
                                url_.port_ = static_cast<uint16_t>(port);
                            }
                            buffer.clear();
                        }
                        state = State::PathStart;
                        --p;
                    } else {
                        return fail("invalid port number");
                    }
                    break;
                case State::File:
                    url_.scheme_ = "file";
                    url_.host_kind_ = HostKind::Empty;
                    url_.host_.clear();
                    if (c == '/' || c == '\\') {
                        state = State::FileSlash;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::FileSlash:
                    if (c == '/' || c == '\\') {
                        state = State::FileHost;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::FileHost:
                    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                        // The terminator goes back to the next state, which needs it to start or
                        // end the path.
                        --p;
                        std::string raw = encode_utf8(buffer);
                        if (is_windows_drive_letter(raw)) {
                            // The drive letter becomes the first path segment.
                            path_buf = raw;
                            buffer.clear();
                            state = State::Path;
                        } else if (buffer.empty()) {
                            url_.host_kind_ = HostKind::Empty;
                            url_.host_.clear();
                            state = State::PathStart;
                        } else {
                            auto h = parse_host(buffer, false);
                            if (!h) return fail(h.error());
                            if (h->kind == HostKind::Domain && h->text == "localhost") {
                                h->kind = HostKind::Empty;
                                h->text.clear();
                            }
                            set_host(*h);
                            buffer.clear();
                            state = State::PathStart;
                        }
                    } else {
                        buffer.push_back(static_cast<char32_t>(c));
                    }
                    break;
                case State::PathStart:
                    if (special) {
                        state = State::Path;
                        if (c != '/' && c != '\\') --p;
                    } else if (!override_ && c == '?') {
                        url_.query_ = std::string();
                        state = State::Query;
                    } else if (!override_ && c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        state = State::Path;
                        if (c != '/') --p;
                    } else if (override_ && !url_.has_host()) {
                        // Setting an empty path on a URL without a host leaves one empty segment,
                        // so its path becomes "/".
                        url_.segments_.emplace_back();
                    }
                    break;
                case State::Path:
                    if (c == kEof || c == '/' || (special && c == '\\') ||
                        (!override_ && (c == '?' || c == '#'))) {
                        const bool slash = c == '/' || (special && c == '\\');
                        // A dot segment at the end of the path leaves an empty segment behind,
                        // which keeps the trailing slash: "/a/.." becomes "/" and "/a/." becomes
                        // "/a/". With a slash after it nothing is added, so "/a/../b" becomes
                        // "/b".
                        if (is_double_dot(path_buf)) {
                            shorten_path();
                            if (!slash) url_.segments_.emplace_back();
                        } else if (is_single_dot(path_buf) && !slash) {
                            url_.segments_.emplace_back();
                        } else if (!is_single_dot(path_buf)) {
                            if (url_.scheme_ == "file" && url_.segments_.empty() &&
                                is_windows_drive_letter(path_buf)) {
                                path_buf[1] = ':';
                            }
                            url_.segments_.push_back(path_buf);
                        }
                        path_buf.clear();
                        if (c == '?') {
                            url_.query_ = std::string();
                            state = State::Query;
                        }
                        if (c == '#') {
                            url_.fragment_ = std::string();
                            state = State::Fragment;
                        }
                    } else {
                        utf8_percent_encode(path_buf, static_cast<char32_t>(c), in_path_set);
                    }
                    break;
                case State::OpaquePath:
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = State::Fragment;
                    } else if (c == ' ') {
                        // A space right before the query or fragment is escaped. Left raw, it
                        // would be trimmed as trailing space if the URL were later written without
                        // that part and parsed again.
                        int32_t next = at(p + 1);
                        url_.opaque_ += (next == '?' || next == '#') ? "%20" : " ";
                    } else if (c != kEof) {
                        utf8_percent_encode(url_.opaque_, static_cast<char32_t>(c),
                                            in_c0_control_set);
                    }
                    break;
                case State::Query:
                    if ((!override_ && c == '#') || c == kEof) {
                        // The query is buffered whole and encoded at its end. Special schemes also
                        // escape the apostrophe.
                        EncodeSet set = special ? in_special_query_set : in_query_set;
                        for (char32_t cp : buffer) utf8_percent_encode(*url_.query_, cp, set);
                        buffer.clear();
                        if (c == '#') {
                            url_.fragment_ = std::string();
                            state = State::Fragment;
                        }
                    } else if (c != kEof) {
                        buffer.push_back(static_cast<char32_t>(c));
                    }
                    break;
                case State::Fragment:
                    if (c != kEof)
                        utf8_percent_encode(*url_.fragment_, static_cast<char32_t>(c),
                                            in_fragment_set);
                    break;
            }
            if (p >= n) break;
            ++p;
        }
        return {};
    }

  private:
    static Status_ fail(std::string e) { return Status_{std::move(e)}; }

    void set_host(const ParsedHost& h) {
        url_.host_kind_ = h.kind;
        url_.host_ = h.text;
        url_.ipv4_ = h.ipv4;
        url_.ipv6_ = h.ipv6;
    }
    void shorten_path() {
        auto& path = url_.segments_;
        if (url_.scheme_ == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0]))
            return;
        if (!path.empty()) path.pop_back();
    }

    std::u32string in_;
    Url& url_;
    std::optional<State> override_;

  public:
    static Result<Url, std::string> parse(std::string_view text) {
        // Leading and trailing C0 controls and spaces go, then every tab and newline.
        size_t b = 0, e = text.size();
        while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
        std::string cleaned;
        for (char ch : text.substr(b, e - b)) {
            if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
        }
        Url url;
        UrlParser parser(decode_utf8(cleaned), url, std::nullopt);
        auto st = parser.run();
        if (st.error) return Err(std::move(*st.error));
        return url;
    }
    static void set_path(Url& url, std::string_view text) {
        std::string cleaned;
        for (char ch : text) {
            if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
        }
        // The old segments go first, because the parser appends. Starting at PathStart, the run
        // stays within PathStart and Path, and neither can fail, so its status is dropped.
        url.segments_.clear();
        UrlParser parser(decode_utf8(cleaned), url, State::PathStart);
        (void)parser.run();
    }
};

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

std::optional<uint16_t> Url::port_or_known_default() const {
    if (port_) return port_;
    return default_port(scheme_);
}

std::string Url::path() const {
    // An opaque path is one string without segments. For the others each segment brings its own
    // slash, so no segments give "" and one empty segment gives "/".
    if (opaque_path_) return opaque_;
    std::string out;
    for (const auto& s : segments_) {
        out.push_back('/');
        out += s;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_kind_ != HostKind::None) {
        out += "//";
        // An empty username with a password is still written, as ":pw@".
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += "@";
        }
        out += host_;
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
        // Without a host, a path that begins with an empty segment would start with "//" and be
        // taken for an authority. For the segments "" and "b" this writes "x:/.//b", and parsing
        // it drops the "." again.
        out += "/.";
    }
    out += path();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

void Url::set_path(std::string_view path) {
    // A URL with an opaque path, such as "mailto:a", is left unchanged without an error.
    if (opaque_path_) return;
    UrlParser::set_path(*this, path);
}

Result<void, std::string> Url::append_path_segment(std::string_view segment) {
    if (opaque_path_) return Err(std::string("URL cannot be a base"));
    // The encoder below leaves dots alone, so these two would be resolved away the next time the
    // URL is parsed.
    if (segment == "." || segment == "..") return Err(std::string("invalid path segment"));
    // A trailing empty segment ("/" or "/v1/") is replaced, not kept before the new one.
    if (!segments_.empty() && segments_.back().empty()) segments_.pop_back();
    segments_.push_back(encode_path_segment(segment));
    return {};
}

Result<Url, std::string> parse_url(std::string_view input) {
    return UrlParser::parse(input);
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        // Works on bytes, so a non-ASCII character yields one escape per UTF-8 byte. '/' and '%'
        // are escaped as well, which keeps the text a single segment: "a/b" becomes "a%2Fb" and
        // "%2e%2e" becomes "%252e%252e", which is no dot segment.
        if (is_alnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
            out.push_back(static_cast<char>(b));
        } else {
            percent_encode_byte(out, b);
        }
    }
    return out;
}

}  // namespace tarnvik::ai::endpoint
