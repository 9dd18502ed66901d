/*
 * Turns JSON text into a JsonValue tree and offers typed lookups on the members of an object.
 * Parser is a recursive descent over one shared cursor: each value routine starts at the first
 * byte of its value and leaves the cursor just past it. Numbers that stand directly in an array
 * are packed into a vector of doubles, and the array lookups read that vector. Parse failures and
 * failed required lookups throw StudentError, while the optional lookups return an empty result.
 */
#include "student/json.hpp"

#include "student/file.hpp"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarnvik::native::student {
namespace {

// Being noreturn, it lets the cases in read_json_file end without a break and the parser go on
// without a return after an error.
[[noreturn]] void fail(std::string msg) {
    throw StudentError(std::move(msg));
}

// strtod under the "C" locale, whatever the process locale is.
double c_strtod(const char* s, char** end) {
    // Created on the first call and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the point in 1.5.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s, end, c_locale);
}

// Reads a single document and is then used up, since neither the cursor nor the memory count is
// reset. It keeps only a view of the input, so the bytes must outlive it.
class Parser {
  public:
    // The budget grows with the input, and the fixed floor gives small documents room for their
    // nodes.
    Parser(std::string_view in, size_t depth_limit)
        : in_(in), depth_limit_(depth_limit), budget_(in.size() * kJsonMemoryFactor + kFloor) {}

    // Exactly one value may stand in the input, with whitespace around it: "1 2" fails at byte 2.
    JsonValue document() {
        skip_ws();
        JsonValue v = value(0);
        skip_ws();
        if (pos_ < in_.size()) error("unexpected trailing content");
        return v;
    }

  private:
    [[noreturn]] void error_at(size_t at, const char* reason) {
        fail("malformed JSON at byte " + std::to_string(at) + ": " + reason);
    }
    [[noreturn]] void error(const char* reason) { error_at(pos_, reason); }

    static constexpr size_t kFloor = 65536;
    // Counts what the values hold; the nesting and sizes of a hostile document cannot make
    // the tree outgrow the budget.
    void spend(size_t bytes) {
        // Compares with what is left instead of adding to used_, which could overflow. used_ never
        // exceeds budget_, so the subtraction cannot wrap.
        if (bytes > budget_ - used_)
            fail("JSON document exceeds memory limit at byte " + std::to_string(pos_));
        used_ += bytes;
    }

    bool at_end() const { return pos_ >= in_.size(); }
    // Must not be called at the end of the input. The unsigned result keeps bytes from 0x80 up
    // from looking negative, and so from being taken for control characters.
    unsigned char peek() const { return static_cast<unsigned char>(in_[pos_]); }
    void skip_ws() {
        while (!at_end()) {
            const unsigned char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }
    void skip_ws_not_end() {
        skip_ws();
        if (at_end()) error("unexpected end of input");
    }

    // The document itself is at depth 0 and the limit is inclusive: with a limit of 2, the number
    // in [[1]] is still accepted. The test comes before any recursion and so bounds the stack as
    // well.
    JsonValue value(size_t depth) {
        if (depth > depth_limit_) error("maximum nesting depth exceeded");
        skip_ws();
        if (at_end()) error("expected JSON value");
        // Charged before the node is built; strings, keys and packed numbers add their own cost
        // where they are read.
        spend(sizeof(JsonValue));
        const unsigned char c = peek();
        if (c == '"') {
            ++pos_;
            JsonValue v;
            v.kind = JsonValue::Kind::String;
            v.string = string_body();
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (c == '[') return array(depth);
        if (c == '{') return object(depth);
        JsonValue v;
        if (literal("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
        } else if (literal("false")) {
            v.kind = JsonValue::Kind::Bool;
        } else if (!literal("null")) {
            error("expected JSON value");
        }
        return v;
    }

    // Moves the cursor only on a match. substr clips at the end of the input, so a cut-off word
    // just fails to match. What follows the word is not checked here: in "truex" the caller trips
    // over the x.
    bool literal(std::string_view word) {
        if (in_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Stores numbers in v.numbers and everything else in v.array, each in input order. [1, "a", 2]
    // becomes numbers {1, 2} and array {"a"}.
    JsonValue array(size_t depth) {
        ++pos_;
        JsonValue v;
        v.kind = JsonValue::Kind::Array;
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return v;
        }
        for (;;) {
            const size_t before = pos_;
            skip_ws();
            // A number nested one level too deep is left to value(), which raises the depth error.
            if (depth + 1 <= depth_limit_ && !at_end() && (peek() == '-' || digit_here())) {
                // A packed number costs one double instead of a whole JsonValue.
                spend(sizeof(double));
                v.numbers.push_back(number_value());
            } else {
                pos_ = before;  // so that errors name the same byte as before packing
                v.array.push_back(value(depth + 1));
            }
            skip_ws_not_end();
            const unsigned char c = peek();
            // Stepping over the byte before testing it means the error names the position after
            // it: "[1 2]" is reported at byte 4.
            ++pos_;
            if (c == ']') {
                // Asks for the spare capacity from growing back, as the budget counts elements and
                // not capacity.
                v.numbers.shrink_to_fit();
                v.array.shrink_to_fit();
                return v;
            }
            if (c != ',') error("expected comma or array close");
        }
    }

    // Keeps members in input order, including repeated keys; the lookups then settle on the first
    // one.
    JsonValue object(size_t depth) {
        ++pos_;
        JsonValue v;
        v.kind = JsonValue::Kind::Object;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return v;
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"') error("expected object key string");
            ++pos_;
            // Only the part of the pair beyond the value is charged here, because value() charges
            // the JsonValue itself.
            spend(sizeof(std::pair<std::string, JsonValue>) - sizeof(JsonValue));
            std::string key = string_body();
            skip_ws_not_end();
            if (peek() != ':') {
                ++pos_;
                error("unexpected character");
            }
            ++pos_;
            JsonValue member = value(depth + 1);
            v.object.emplace_back(std::move(key), std::move(member));
            skip_ws_not_end();
            const unsigned char c = peek();
            ++pos_;
            if (c == '}') return v;
            if (c != ',') error("expected comma or object close");
        }
    }

    static int hex_value(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits right after a "\u" (pos_ is just past the u).
    uint32_t hex4() {
        // The length is checked once up front, so the four peeks below stay inside the input.
        if (in_.size() - pos_ < 4) error("truncated unicode escape");
        uint32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(peek());
            ++pos_;
            if (h < 0) error("invalid unicode escape");
            cp = (cp << 4) | static_cast<uint32_t>(h);
        }
        return cp;
    }

    // Writes a code point as one to four UTF-8 bytes. U+00E9 takes the two-byte branch and gives
    // C3 A9. Lone surrogates do not get here, as unicode_escape refuses them.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Entered just past the opening quote and left just past the closing one. Escapes are decoded
    // on the way, and bytes from 0x80 up are copied as they are.
    std::string string_body() {
        std::string out;
        for (;;) {
            if (at_end()) error("unterminated string");
            const unsigned char c = peek();
            ++pos_;
            if (c == '"') {
                // Charging at the end is enough: decoding never yields more bytes than it reads,
                // so the text is bounded by the input until then.
                spend(out.size());
                return out;
            }
            if (c < 0x20) error("control character inside string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (at_end()) error("unexpected end of input");
            const unsigned char e = peek();
            ++pos_;
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u':
                    append_utf8(out, unicode_escape());
                    break;
                default:
                    error("invalid string escape");
            }
        }
    }

    // Code points above U+FFFF arrive as two escapes, a high and a low surrogate, which are joined
    // here. D83D followed by DE00 gives 0x10000 + 0xF600 = 0x1F600. A half without its partner is
    // an error.
    uint32_t unicode_escape() {
        const uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) error("unexpected low surrogate in unicode escape");
        if (cp < 0xD800 || cp > 0xDBFF) return cp;
        if (at_end()) error("unexpected end of input");
        if (peek() != '\\') {
            ++pos_;
            error("missing low surrogate in unicode escape");
        }
        ++pos_;
        if (at_end()) error("unexpected end of input");
        if (peek() != 'u') {
            ++pos_;
            error("missing low surrogate in unicode escape");
        }
        ++pos_;
        const uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) error("invalid low surrogate in unicode escape");
        return 0x10000 + (((cp - 0xD800) << 10) | (low - 0xDC00));
    }

    bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }
    void digits() {
        while (digit_here()) ++pos_;
    }

    JsonValue number() {
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.number = number_value();
        return v;
    }

    // Checks the JSON grammar by hand before converting, since strtod would also take forms JSON
    // forbids, such as hex or "inf". "01", "1." and ".5" are refused along the way or by the
    // caller.
    double number_value() {
        const size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!digit_here()) error("invalid number");
        if (peek() == '0') {
            ++pos_;
            if (digit_here()) error("leading zero in number");
        } else {
            digits();
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (!digit_here()) error("missing fractional digits");
            digits();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digit_here()) error("missing exponent digits");
            digits();
        }
        // Whole numbers of up to 15 digits are exact as doubles: no strtod needed.
        const std::string_view digits_only = in_.substr(start, pos_ - start);
        const bool negative = digits_only[0] == '-';
        if (digits_only.size() - (negative ? 1 : 0) <= 15 &&
            digits_only.find_first_of(".eE") == std::string_view::npos) {
            int64_t n = 0;
            for (char c : digits_only.substr(negative ? 1 : 0)) n = n * 10 + (c - '0');
            // -0 keeps its sign, as strtod gives it.
            return negative ? (n == 0 ? -0.0 : -static_cast<double>(n)) : static_cast<double>(n);
        }
        // strtod needs a terminated string, which a view into the input is not.
        const std::string text(digits_only);
        char* end = nullptr;
        const double d = c_strtod(text.c_str(), &end);
        // An exponent that is too large, as in 1e400, converts to infinity and is refused here.
        if (end != text.c_str() + text.size() || !std::isfinite(d))
            error("number cannot be represented as finite double");
        return d;
    }

    std::string_view in_;
    size_t depth_limit_;
    // used_ only grows and stays at or below budget_; spend relies on that.
    size_t budget_, used_ = 0;
    size_t pos_ = 0;
};

}  // namespace

// Input of exactly size_limit bytes is still accepted. The check comes before Parser derives its
// budget from the size.
JsonValue parse_json_document(std::string_view bytes, size_t size_limit, size_t depth_limit) {
    if (bytes.size() > size_limit) fail("JSON document exceeds configured size limit");
    return Parser(bytes, depth_limit).document();
}

// Applies the size limit while loading, so an oversized file is refused before its content is read
// into memory.
JsonValue read_json_file(const std::string& path, size_t size_limit, size_t depth_limit) {
    std::string buf;
    switch (read_regular_file(path, size_limit, buf)) {
        case FileRead::Open:
            fail("failed to open JSON file: " + path);
        case FileRead::NotRegular:
            fail("JSON file is not a regular file: " + path);
        case FileRead::TooLarge:
            fail("JSON file exceeds configured size limit: " + path);
        case FileRead::Read:  // a short read leaves zero bytes behind, which the parser refuses
        case FileRead::Ok:
            break;
    }
    return parse_json_document(buf, size_limit, depth_limit);
}

// Linear search in which the first of several equal keys wins. A value that is not an object gives
// null, just like an absent key. The pointer leads into v and is good only while v lives and its
// members stay put.
const JsonValue* json_member(const JsonValue& v, std::string_view key) {
    if (v.kind != JsonValue::Kind::Object) return nullptr;
    for (const auto& [k, m] : v.object)
        if (k == key) return &m;
    return nullptr;
}

// A member of another kind is treated as absent, so callers cannot tell the two apart.
std::optional<std::string> json_optional_string(const JsonValue& v, std::string_view key) {
    const JsonValue* m = json_member(v, key);
    if (!m || m->kind != JsonValue::Kind::String) return std::nullopt;
    return m->string;
}

std::optional<double> json_optional_number(const JsonValue& v, std::string_view key) {
    const JsonValue* m = json_member(v, key);
    if (!m || m->kind != JsonValue::Kind::Number) return std::nullopt;
    return m->number;
}

// Returns a view into v without copying, so it must not outlive v or be used after
// json_take_numbers has emptied that member. Elements that are not numbers are not part of it.
std::span<const double> json_numbers(const JsonValue& v, std::string_view key) {
    const JsonValue* m = json_member(v, key);
    if (!m || m->kind != JsonValue::Kind::Array) return {};
    return m->numbers;
}

// Moves the numbers out to spare a copy of a large array. The member stays in the tree but empty,
// so a second call for the same key returns nothing.
std::vector<double> json_take_numbers(JsonValue& v, std::string_view key) {
    if (v.kind != JsonValue::Kind::Object) return {};
    for (auto& [k, m] : v.object)
        if (k == key)
            return m.kind == JsonValue::Kind::Array ? std::move(m.numbers) : std::vector<double>{};
    return {};
}

// Copies the numbers, for callers that must keep them longer than the tree.
std::vector<double> json_number_array(const JsonValue& v, std::string_view key) {
    const auto n = json_numbers(v, key);
    return std::vector<double>(n.begin(), n.end());
}

// An empty string counts as missing.
std::string json_required_string(const JsonValue& v, std::string_view key) {
    auto s = json_optional_string(v, key);
    if (!s || s->empty()) fail("compact student missing string field: " + std::string(key));
    return *s;
}

// Accepts values from 0 up to but not including 2^64 and drops any fraction: 3.7 gives 3, -1 gives
// nothing. The range test must precede the cast, which is undefined outside it.
std::optional<uint64_t> size_from_double(double x) {
    // 2^64 is exact as a double; NaN fails both comparisons.
    if (!(x >= 0.0) || !(x < 18446744073709551616.0)) return std::nullopt;
    return static_cast<uint64_t>(x);
}

uint64_t json_required_size(const JsonValue& v, std::string_view key) {
    auto n = json_optional_number(v, key);
    std::optional<uint64_t> s = n ? size_from_double(*n) : std::nullopt;
    if (!s) fail("compact student missing numeric field: " + std::string(key));
    return *s;
}

// An absent key gives an empty vector, whereas a single element out of range throws for the whole
// array.
std::vector<uint64_t> json_size_array(const JsonValue& v, std::string_view key,
                                      std::string_view error_prefix) {
    std::vector<uint64_t> out;
    const auto numbers = json_numbers(v, key);
    out.reserve(numbers.size());
    for (double d : numbers) {
        auto s = size_from_double(d);
        if (!s) fail(std::string(error_prefix) + std::string(key));
        out.push_back(*s);
    }
    return out;
}

// Handles overflow before the cast, because converting a double beyond the range of float is
// undefined in C++. So 1e39 gives infinity, and NaN fails both tests and passes through the cast.
float f32_from_double(double x) {
    // Halfway between the largest float and 2^128: from there on, nearest rounding gives inf.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (x >= kOverflow) return std::numeric_limits<float>::infinity();
    if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

// Narrows each number on its own; one that is too large becomes an infinity and does not fail the
// array.
std::vector<float> json_f32_array(const JsonValue& v, std::string_view key) {
    std::vector<float> out;
    const auto numbers = json_numbers(v, key);
    out.reserve(numbers.size());
    for (double d : numbers) out.push_back(f32_from_double(d));
    return out;
}

}  // namespace tarnvik::native::student
