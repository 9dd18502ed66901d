#pragma once
// Unicode text helpers shared by every module: trimming by the White_Space property,
// full lower-casing and cutting by scalar values (ICU), so operator and provider texts
// are never treated as ASCII only.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik::text {

// `s` without Unicode White_Space at either end. Ill-formed UTF-8 is left in place.
std::string_view trim_white_space(std::string_view s);

// True when `s` is empty or holds only White_Space.
inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// Full Unicode lower-casing (root locale); ill-formed UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view s);

// The first `n` Unicode scalar values of `s` (all of it when shorter).
std::string_view first_scalars(std::string_view s, size_t n);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace tarnvik::text
