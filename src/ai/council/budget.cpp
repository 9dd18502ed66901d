/*
 * Turns loosely formatted text into bounded numbers and applies the council's consensus rule to
 * them. Environment values pass through a strict decimal parse and then a clamp, so a bad setting
 * falls back instead of stopping a launch. A seat's answer is scanned from its end for one vote
 * line, whose number goes through a float grammar check before conversion. The resulting votes are
 * averaged into the summary that decides whether a run has consensus. Nothing here keeps state
 * between calls.
 */
#include "ai/council/budget.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "base/text/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::council {
namespace {

// The variable's value as a number of at most `width_max`, or none.
std::optional<uint64_t> env_number(std::string_view name, uint64_t width_max) {
    auto value = envstore::get(name);
    if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
    return text::parse_unsigned_decimal(*value, width_max);
}

// A missing value returns `fallback` without clamping, so each caller must pass a default that is
// already in range.
uint64_t clamped(std::optional<uint64_t> v, uint64_t fallback, uint64_t min, uint64_t max) {
    if (!v) return fallback;
    return std::clamp(*v, min, max);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal floating-point number only: optional sign, digits with an optional fraction
// (at least one digit in all), an optional exponent. No hexadecimal, "inf" or "nan".
bool is_decimal_number(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // The digits on both sides of the point count together: "5." and ".5" pass, while "." and "+"
    // fail here.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

std::optional<float> parse_decimal_float(std::string_view s) {
    if (!is_decimal_number(s)) return std::nullopt;
    bool negative = false;
    // from_chars takes no leading "+", so the sign is stripped here and a minus is applied to the
    // result at the end.
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    float value = 0.0f;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a float reads as zero; too large is no vote.
        const auto e = s.find_first_of("eE");
        // from_chars reports underflow and overflow with the same code, so the exponent's sign
        // tells them apart: "1e-60" becomes zero, "1e60" gives none.
        const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        if (!tiny) return std::nullopt;
        value = 0.0f;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

uint64_t read_env_u64_clamped(std::string_view name, uint64_t fallback, uint64_t min,
                              uint64_t max) {
    return clamped(env_number(name, UINT64_MAX), fallback, min, max);
}

CouncilBudget council_budget_from_env() {
    CouncilBudget b;
    // The minimum of 5 pays for the four first-round seats and one chair attempt, the least that
    // the run's start accepts.
    b.max_calls = read_env_u64_clamped(kMaxCallsVar, 16, 5, 32);
    b.max_duration = std::chrono::seconds(
        static_cast<int64_t>(clamped(env_number(kMaxDurationVar, UINT64_MAX), 600, 30, 1800)));
    // The 32-bit parse limit comes before the clamp: 9000 is cut to 8192, but 5000000000 does not
    // parse and gives the default 2048.
    b.max_output_tokens = static_cast<uint32_t>(
        clamped(env_number(kMaxOutputTokensVar, UINT32_MAX), 2048, 256, 8192));
    b.max_context_chars = read_env_u64_clamped(kMaxContextCharsVar, 24000, 4000, 120000);
    return b;
}

std::string truncate_to_context_budget(std::string_view text, uint64_t limit) {
    // The limit counts scalar values, not bytes, so a cut never splits a UTF-8 sequence. The
    // marker comes on top of it, so a cut text is longer than `limit`.
    if (text::count_scalars(text) <= limit) return std::string(text);
    std::string out(text::first_scalars(text, static_cast<size_t>(limit)));
    out += kTruncationMarker;
    return out;
}

std::optional<float> parse_concordance_vote(std::string_view answer) {
    // The last line that is not blank, and only that one.
    std::string_view last;
    bool found = false;
    size_t end = answer.size();
    for (;;) {
        // Walks backwards one line at a time. At `end` 0, `end - 1` would wrap around and search
        // the whole text again, so that case is handled apart.
        const size_t nl = end == 0 ? std::string_view::npos : answer.rfind('\n', end - 1);
        const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = answer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim_white_space(line);
        if (!line.empty()) {
            last = line;
            found = true;
            break;
        }
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    if (!found) return std::nullopt;

    static constexpr std::string_view kPlain = "CONCORDANCIA:";
    static constexpr std::string_view kAccented = "CONCORDÂNCIA:";
    std::string_view rest;
    // The prefix must open the trimmed line and match byte for byte, so lower case or leading
    // markup means no vote.
    if (last.substr(0, kPlain.size()) == kPlain) {
        rest = last.substr(kPlain.size());
    } else if (last.substr(0, kAccented.size()) == kAccented) {
        rest = last.substr(kAccented.size());
    } else {
        return std::nullopt;
    }
    rest = text::trim_white_space(rest);
    // Removes one "%" and then the blanks before it: "85 %" gives 85, while "85%%" keeps a sign
    // and fails the number check.
    if (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    rest = text::trim_white_space(rest);
    auto value = parse_decimal_float(rest);
    if (!value || !std::isfinite(*value) || *value < 0.0f || *value > 100.0f) return std::nullopt;
    return value;
}

AgreementSummary compute_agreement_summary(uint8_t round, std::span<const SeatVote> votes) {
    AgreementSummary s;
    s.round = round;
    s.required_votes = kRequiredVotes;
    s.valid_votes = votes.size();
    // The set holds views into the ids in `votes`, which outlive it.
    std::set<std::string_view> brains;
    float sum = 0.0f;
    for (const auto& v : votes) {
        sum += v.value;
        brains.insert(v.brain_id);
    }
    s.distinct_brains = brains.size();
    // Without the check, an empty round would divide zero by zero and give NaN.
    s.pct = votes.empty() ? 0.0f : sum / static_cast<float>(votes.size());
    // Votes of 90, 80 and 70 from two brains sum to 240, mean 80, and reach consensus; the same
    // votes from one brain do not.
    s.reached =
        s.valid_votes >= kRequiredVotes && s.distinct_brains >= 2 && s.pct >= kConsensusThreshold;
    return s;
}

std::string whole_percent_text(float pct) {
    const double x = static_cast<double>(pct);
    double r = std::round(x);
    // std::round moves halves away from zero, so ties are halved first: 80.5 / 2 is 40.25, rounds
    // to 40 and gives 80.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);  // a tie: even
    // Must come before the integer cast, which is undefined for NaN and infinities.
    if (!std::isfinite(r)) return std::isnan(r) ? "NaN" : (r > 0 ? "inf" : "-inf");
    const auto whole = static_cast<int64_t>(r);
    return std::to_string(whole == 0 ? 0 : whole);
}

}  // namespace tarnvik::ai::council
