#pragma once
// UTF-8 helpers of the .env module (private header).
#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

namespace tarnvik::envstore::utf8 {

// Decodes the scalar value at s[i] and advances i; a negative result marks an invalid
// sequence (i then skips it).
inline int32_t next(std::string_view s, size_t& i) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t idx = static_cast<int32_t>(i);
    int32_t len = static_cast<int32_t>(s.size());
    UChar32 c = 0;
    U8_NEXT(p, idx, len, c);
    i = static_cast<size_t>(idx);
    return c;
}

inline bool valid(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (next(s, i) < 0) return false;
    }
    return true;
}

// Byte offsets where each scalar value begins (an invalid sequence counts as one).
inline std::vector<size_t> scalar_starts(std::string_view s) {
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size();) {
        out.push_back(i);
        next(s, i);
    }
    return out;
}

}  // namespace tarnvik::envstore::utf8
