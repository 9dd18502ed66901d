// Budgets from the environment, the cut to the context budget, the vote line and the
// consensus rule.
#include <gtest/gtest.h>

#include "ai/council/budget.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::council {
namespace {

// Checks the plain rules a council run rests on: four limits read from environment variables, the
// cut of a long context, the vote in an answer's last line, the agreement over a set of votes and
// the whole-percent text. The limits live in the process environment, which outlasts a test, so
// the fixture unsets the four variables before and after each of its tests. The other tests pass
// literal inputs and share no state.
class BudgetEnv : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (auto v : {kMaxCallsVar, kMaxDurationVar, kMaxOutputTokensVar, kMaxContextCharsVar})
            envstore::unset(v);
    }
};

TEST_F(BudgetEnv, UnsetVariablesGiveTheDefaults) {
    const auto b = council_budget_from_env();
    EXPECT_EQ(b.max_duration, std::chrono::seconds(600));
    EXPECT_EQ(b.max_calls, 16u);
    EXPECT_EQ(b.max_context_chars, 24000u);
    EXPECT_EQ(b.max_output_tokens, 2048u);
}

// Two outcomes are kept apart: text that isn't a plain decimal gives the default, while a number
// outside the range goes to the nearest bound. For the call limit, "99" gives 32 and "2" gives 5,
// but " 8" gives 16.
TEST_F(BudgetEnv, ValuesAreExactDecimalsClampedIntoTheirRange) {
    struct Case {
        std::string_view var;
        const char* value;
        uint64_t expected;
    };
    const Case cases[] = {
        {kMaxCallsVar, "99", 32},
        {kMaxCallsVar, "2", 5},
        {kMaxCallsVar, " 8", 16},
        {kMaxCallsVar, "8 ", 16},
        {kMaxCallsVar, "+9", 9},
        {kMaxCallsVar, "", 16},
        {kMaxCallsVar, "+", 16},
        {kMaxCallsVar, "-", 16},
        {kMaxCallsVar, "++9", 16},
        {kMaxCallsVar, "0x10", 16},
        {kMaxCallsVar, "99999999999999999999", 16},  // beyond 64 bits
        {kMaxCallsVar, "\xff", 16},                  // not UTF-8
        {kMaxDurationVar, "+45", 45},
        {kMaxDurationVar, "10", 30},
        {kMaxDurationVar, "-5", 600},
        {kMaxDurationVar, "99999", 1800},
        {kMaxOutputTokensVar, "5000000000", 2048},  // beyond 32 bits: the default, not 8192
        {kMaxOutputTokensVar, "4294967295", 8192},
        {kMaxOutputTokensVar, "100", 256},
        {kMaxContextCharsVar, "1", 4000},
        {kMaxContextCharsVar, "200000", 120000},
        {kMaxContextCharsVar, "5000", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        clear();
        envstore::set(c.var, c.value);
        const auto b = council_budget_from_env();
        // No row expects 0, so a row whose variable matches none of the four branches fails
        // instead of passing unnoticed.
        uint64_t got = 0;
        if (c.var == kMaxCallsVar) got = b.max_calls;
        if (c.var == kMaxDurationVar) got = static_cast<uint64_t>(b.max_duration.count());
        if (c.var == kMaxOutputTokensVar) got = b.max_output_tokens;
        if (c.var == kMaxContextCharsVar) got = b.max_context_chars;
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(BudgetEnv, EachLaunchReadsTheEnvironmentAgain) {
    envstore::set(kMaxCallsVar, "9");
    EXPECT_EQ(council_budget_from_env().max_calls, 9u);
    envstore::set(kMaxCallsVar, "13");
    EXPECT_EQ(council_budget_from_env().max_calls, 13u);
    // The variable still holds 13, so the caller's own upper bound of 10 decides here, although
    // the budget above accepted 13.
    EXPECT_EQ(read_env_u64_clamped(kMaxCallsVar, 1, 2, 10), 10u);
}

TEST(ContextBudget, CutsByCharactersAndMarksTheCut) {
    EXPECT_EQ(kTruncationMarker.size(), 44u);
    EXPECT_EQ(truncate_to_context_budget("abcd", 4), "abcd");
    // The marker comes on top of the limit: 4 characters kept plus 44 bytes of marker make 48
    // bytes.
    EXPECT_EQ(truncate_to_context_budget("abcde", 4), "abcd" + std::string(kTruncationMarker));
    // Two-byte and four-byte characters are never split.
    EXPECT_EQ(truncate_to_context_budget("éééé", 4), "éééé");
    // Three characters are kept, which here are 2 + 2 + 4 = 8 bytes.
    EXPECT_EQ(truncate_to_context_budget("éé😀é", 3), "éé😀" + std::string(kTruncationMarker));
    EXPECT_EQ(truncate_to_context_budget("", 0), "");
}

TEST(VoteLine, ReadsOnlyTheLastNonBlankLine) {
    struct Case {
        std::string answer;
        std::optional<float> vote;
    };
    // Both ends of 0 to 100 are valid votes, while 101 and -1 give no vote instead of being
    // clamped. One percent sign may follow the number. Exponents are read, so "+9e1" is 90, but
    // hexadecimal, NaN and infinity are refused.
    const Case cases[] = {
        {"Posição.\nCONCORDÂNCIA: 85%", 85.0f},
        {"Posição.\nCONCORDANCIA:85", 85.0f},
        {"Posição.\nCONCORDANCIA: 85 %", 85.0f},
        {"Posição.\nCONCORDANCIA: 85\n\n  \n", 85.0f},
        {"Posição.\r\nCONCORDANCIA: 72.5\r\n", 72.5f},
        {"  CONCORDANCIA: 0  ", 0.0f},
        {"CONCORDANCIA: 100", 100.0f},
        {"CONCORDANCIA: +9e1", 90.0f},
        {"CONCORDANCIA: .5", 0.5f},
        {"CONCORDANCIA: 101", std::nullopt},
        {"CONCORDANCIA: -1", std::nullopt},
        {"CONCORDANCIA: 80%%", std::nullopt},
        {"concordancia: 90", std::nullopt},
        {"**CONCORDANCIA: 90**", std::nullopt},
        {"CONCORDANCIA: NaN", std::nullopt},
        {"CONCORDANCIA: inf", std::nullopt},
        {"CONCORDANCIA: 0x50", std::nullopt},
        {"CONCORDANCIA: 1e999", std::nullopt},
        {"CONCORDANCIA: ", std::nullopt},
        {"CONCORDANCIA: 90\nObrigado pela atenção.", std::nullopt},
        {"", std::nullopt},
        {"\n \n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(parse_concordance_vote(c.answer), c.vote);
    }
}

TEST(ConsensusRule, NeedsThreeVotesFromTwoBrainsAtEighty) {
    const std::vector<SeatVote> two_brains{{"a", 80}, {"b", 80}, {"a", 80}};
    const auto s = compute_agreement_summary(2, two_brains);
    EXPECT_TRUE(s.reached);
    EXPECT_EQ(s.round, 2);
    EXPECT_EQ(s.valid_votes, 3u);
    EXPECT_EQ(s.required_votes, 3u);
    EXPECT_EQ(s.distinct_brains, 2u);
    EXPECT_FLOAT_EQ(s.pct, 80.0f);

    // Enough votes at the threshold, but from a single brain.
    const std::vector<SeatVote> one_brain{{"a", 80}, {"a", 80}, {"a", 80}};
    EXPECT_FALSE(compute_agreement_summary(2, one_brain).reached);
    // Two brains in full agreement still lack the third vote.
    const std::vector<SeatVote> two_votes{{"a", 100}, {"b", 100}};
    EXPECT_FALSE(compute_agreement_summary(3, two_votes).reached);
    // Votes and brains suffice here, so the percentage alone decides: the mean is about 79.97,
    // which misses 80 although it would print as "80".
    const std::vector<SeatVote> below{{"a", 79.9f}, {"b", 80}, {"c", 80}};
    EXPECT_FALSE(compute_agreement_summary(2, below).reached);

    const auto none = compute_agreement_summary(3, {});
    EXPECT_EQ(none.pct, 0.0f);
    EXPECT_EQ(none.valid_votes, 0u);
    EXPECT_FALSE(none.reached);
    // An empty summary already carries the three required votes, which is why a report without a
    // tally can read "0/3".
    EXPECT_EQ(AgreementSummary{}, (AgreementSummary{0, 0.0f, 0, 3, 0, false}));
}

TEST(WholePercent, RoundsHalvesToEven) {
    EXPECT_EQ(whole_percent_text(80.5f), "80");
    EXPECT_EQ(whole_percent_text(81.5f), "82");
    EXPECT_EQ(whole_percent_text(86.25f), "86");
    EXPECT_EQ(whole_percent_text(86.75f), "87");
    EXPECT_EQ(whole_percent_text(0.0f), "0");
    EXPECT_EQ(whole_percent_text(0.5f), "0");
    EXPECT_EQ(whole_percent_text(100.0f), "100");
}

}  // namespace
}  // namespace tarnvik::ai::council
