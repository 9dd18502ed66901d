#pragma once
// The budgets of a council run, read from the environment at each launch, the cut of long
// texts to the context budget, the vote line every seat ends its answer with and the
// consensus rule over a round's votes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/council/events.hpp"

namespace tarnvik::ai::council {

struct CouncilBudget {
    std::chrono::seconds max_duration{600};  // whole run, wall clock, from its start
    uint64_t max_calls = 16;                 // seat calls and chair attempts
    uint64_t max_context_chars = 24000;      // of the assembled brief and every positions text
    uint32_t max_output_tokens = 2048;       // passed to every call
};

inline constexpr std::string_view kMaxDurationVar = "COUNCIL_MAX_DURATION_SECS";
inline constexpr std::string_view kMaxCallsVar = "COUNCIL_MAX_CALLS";
inline constexpr std::string_view kMaxContextCharsVar = "COUNCIL_MAX_CONTEXT_CHARS";
inline constexpr std::string_view kMaxOutputTokensVar = "COUNCIL_MAX_OUTPUT_TOKENS";

// Appended to a text cut to the context budget (44 bytes).
inline constexpr std::string_view kTruncationMarker =
    "\n[conteúdo truncado pelo budget do Council]";

// Votes needed for consensus, and the mean they must reach.
inline constexpr uint64_t kRequiredVotes = 3;
inline constexpr float kConsensusThreshold = 80.0f;

// The variable read through the environment store: exactly an optional "+" and ASCII
// digits, clamped into [min, max]; unset, not UTF-8, malformed or beyond 64 bits gives
// `fallback` unchanged.
uint64_t read_env_u64_clamped(std::string_view name, uint64_t fallback, uint64_t min, uint64_t max);

// Reads calls, duration, output tokens and context characters, in that order. Never fails.
CouncilBudget council_budget_from_env();

// `text` when it holds at most `limit` Unicode scalar values; otherwise its first `limit`
// scalar values followed by kTruncationMarker.
std::string truncate_to_context_budget(std::string_view text, uint64_t limit);

// The vote of a seat answer: its last non-blank line must be "CONCORDANCIA: n" (or
// "CONCORDÂNCIA:"), n a decimal number in 0..=100 with an optional "%". None otherwise.
std::optional<float> parse_concordance_vote(std::string_view answer);

// One valid vote of a round and the brain that cast it.
struct SeatVote {
    std::string brain_id;
    float value = 0.0f;
};

// The round's summary: mean of the votes (single-precision sum in the given order), their
// count, the distinct brains among them, and the rule: at least 3 votes from at least 2
// brains with a mean of at least 80.
AgreementSummary compute_agreement_summary(uint8_t round, std::span<const SeatVote> votes);

// A percentage written with no decimal places, an exact half going to the even neighbour
// (80.5 gives "80", 81.5 gives "82").
std::string whole_percent_text(float pct);

}  // namespace tarnvik::ai::council
