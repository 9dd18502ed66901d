#pragma once
// The one way to read JSON that comes from outside the process: model folders, sidecars,
// provider replies, stored rows. nlohmann's own entry points are not safe on such text: a
// NUL byte ends its input (whatever follows is never looked at), a number beyond the double
// range throws `out_of_range` even where parse errors are caught, and a throwing parse must
// not cross a module boundary. `parse_json` reads every byte, refuses a NUL anywhere and
// returns every failure as a value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tarnvik {

struct JsonParseError {
    std::string reason;   // the reader's message, without position
    size_t byte = 0;      // 0-based offset where reading stopped
    uint64_t line = 1;    // 1-based
    uint64_t column = 0;  // bytes read on that line
    // "{reason} at line {line} column {column}"
    std::string text() const;
};

// One JSON value made of the whole text (white space around it allowed). Nothing is thrown;
// running out of memory is an error too.
Result<nlohmann::json, JsonParseError> parse_json(std::string_view text);

// Where the first NUL byte of `text` stands, if any. Readers that drive nlohmann's SAX
// interface themselves check this first: nlohmann would take the NUL for the end.
std::optional<size_t> json_nul_offset(std::string_view text);

// The line and column of a byte offset, counted the way the errors above count them.
void json_position_of(std::string_view text, size_t byte, uint64_t& line, uint64_t& column);

}  // namespace tarnvik
