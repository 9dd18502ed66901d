#pragma once
// Unicode text helpers shared by every module: trimming by the White_Space property,
// full lower-casing and cutting by scalar values (ICU), so operator and provider texts
// are never treated as ASCII only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::text {

// `s` without Unicode White_Space at either end. Ill-formed UTF-8 is left in place.
std::string_view trim_white_space(std::string_view s);

// True when `s` is empty or holds only White_Space.
inline bool is_blank(std::string_view s) {
    return trim_white_space(s).empty();
}

// Full Unicode lower-casing (root locale); ill-formed UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view s);

// The first `n` Unicode scalar values of `s` (all of it when shorter).
std::string_view first_scalars(std::string_view s, size_t n);

// The longest start of `s` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence (all of `s` when it is short enough). For stored texts limited in bytes.
std::string_view cut_to_bytes(std::string_view s, size_t max_bytes);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// The well-formed start of `s` and what ends it: the end of the text, a sequence cut off
// at the end (that more bytes may complete), or an ill-formed sequence of `bad_len` bytes.
struct Utf8Prefix {
    enum class Stop { End, Incomplete, Invalid };
    size_t valid = 0;
    Stop stop = Stop::End;
    size_t bad_len = 0;
};
Utf8Prefix utf8_valid_prefix(std::string_view s);

// Every ill-formed subsequence (maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
void append_lossy_utf8(std::string& out, std::string_view s);

// For streamed bytes: takes from `pending` everything settled (valid characters, invalid
// bytes as U+FFFD each) and leaves only a trailing sequence that could still complete.
std::string take_settled_utf8(std::string& pending);

// Appends `s` as a JSON string in quotes: only '"', '\\' and characters below U+0020 are
// escaped; every other byte is copied as it is, so the caller decides about invalid UTF-8.
void append_json_string(std::string& out, std::string_view s);

// `s` with A-Z lowered; every other byte as it is.
// The lines of `text`: split at LF, a CR just before an LF dropped, no empty piece after a
// final LF.
std::vector<std::string_view> split_lines(std::string_view text);

std::string ascii_lower(std::string_view s);
// True when `a` and `b` are equal with A-Z and a-z taken as the same letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// A decimal of ASCII digits only, at most `max`; none for an empty text, any other
// character or a larger value.
std::optional<uint64_t> parse_decimal_digits(std::string_view s, uint64_t max = UINT64_MAX);
// The same after one optional leading "+".
std::optional<uint64_t> parse_unsigned_decimal(std::string_view s, uint64_t max = UINT64_MAX);

// Byte offsets where each scalar value starts, plus the end (an invalid byte counts as one).
std::vector<size_t> utf8_char_boundaries(std::string_view s);
size_t count_scalars(std::string_view s);

// The scalar value that starts at byte `i`, with `i` moved past it; an ill-formed sequence
// gives -1 and is passed over as one maximal subpart.
int32_t next_scalar(std::string_view s, size_t& i);
// Appends the UTF-8 form of a scalar value (U+FFFD for a value that is not one).
void append_scalar(std::string& out, int32_t c);
// Letters and digits of any script (Alphabetic, or any numeric type).
bool is_alnum_scalar(int32_t c);
// The White_Space property.
bool is_white_space_scalar(int32_t c);

}  // namespace tarnvik::text
