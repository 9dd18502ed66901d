#pragma once
// Small text functions around the brains: the operator sentence for a raw provider
// failure, reasoning blocks stripped from answers, the one user message of a request, the
// recent-conversation and research-claim line readers, the order of projector files and
// a few value conversions. Secret masking of words lives in process_security/redact.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "ai/stream/prompt_sections.hpp"

#include "ai/stream/chat_types.hpp"

namespace tarnvik::ai {

// One of a fixed set of Portuguese sentences; the raw text never appears in it.
std::string humanize_provider_error(std::string_view raw);
// The sentence of the known rule that matches `raw`, or none where only the catch-all
// sentence would say something.
std::optional<std::string_view> provider_error_rule_text(std::string_view raw);

// The text without "<think>...</think>" blocks (an unclosed block runs to the end),
// trimmed of Unicode white space.
std::string strip_think_blocks(std::string_view text);

// One chat entry as the recent-conversation reader sees it.
struct TranscriptEntryView {
    bool from_assistant = false;
    std::string_view content;
};

// "{NIMBREL|USER}: {first 400 scalar values}" of the next non-empty entry, walking
// `entries` from `cursor` towards the front (newest first: start with cursor =
// entries.size()). Each call spends one of `remaining`; none at zero or at the start.
std::optional<std::string> next_transcript_line(const std::vector<TranscriptEntryView>& entries,
                                                size_t& cursor, size_t& remaining);

// A claim drawn from a bullet line of a research synthesis.
struct Claim {
    std::string claim_text;
    std::string status;
    double confidence = 0.0;
    std::vector<std::string> confirming_sources;
    std::vector<std::string> contesting_sources;
};

// Reads lines of `text` from `pos` (a byte offset, advanced past each line read) until one
// starts with "- " or "* "; that line becomes a Claim ("unverified", 0.25). Each call
// spends one of `remaining`; none at zero or when the lines run out.
std::optional<Claim> strip_list_bullet(std::string_view text, size_t& pos, size_t& remaining);

// (0 for "f16" but not "bf16", 1 for "bf16", 2 otherwise; the ASCII lower-cased file name).
std::pair<int, std::string> projector_sort_key(const std::filesystem::path& path);

// Decimal digits after at most one "+"; none when absent, empty, malformed or too large.
std::optional<uint64_t> parse_env_usize(const std::optional<std::string>& text);

// NIMBREL_TOKENIZER_DIR when set and valid UTF-8, else
// "{data folder}/tarnvik-ruvuze/models/Qwen2.5-0.5B-Instruct"; empty when there is no
// data folder either.
std::string resolve_student_tokenizer_dir();

// A JSON reader's error as text: the message, then " at line {} column {}" when known.
std::string json_error_text(std::string_view message,
                            std::optional<std::pair<size_t, size_t>> line_column);

}  // namespace tarnvik::ai
