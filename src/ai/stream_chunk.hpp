#pragma once
// One server-sent event of an OpenAI-compatible chat stream, decoded strictly: the data
// must be one JSON value (white space only after it), a key given twice anywhere fails the
// decode, keys not listed here are ignored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai {

struct ChunkDelta {
    std::optional<std::string> content;  // absent or null: none
};

struct ChunkChoice {
    ChunkDelta delta;                          // required
    std::optional<std::string> finish_reason;  // absent, null or not a text: none
};

struct StreamError {
    std::optional<std::string> message;
};

struct StreamChunk {
    std::vector<ChunkChoice> choices;  // absent: empty
    std::optional<StreamError> error;  // absent or null: none
};

// The decoder's message on failure; for syntax errors "{} at line {} column {}".
Result<StreamChunk, std::string> decode_stream_chunk(std::string_view data);

// "{message} at line {line} column {column}" for a JSON reader's error at a byte offset
// of `document` (line and column count from 1).
std::string json_error_at(std::string_view message, std::string_view document, size_t byte_offset);

}  // namespace tarnvik::ai
