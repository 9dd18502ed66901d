// The Costs screen's rollup read from real telemetry files.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "home_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/costs/usage_rollup.hpp"

namespace tarnvik::ui::costs {
namespace {

using home_testing::add_telemetry;

// Plants telemetry rows in a fresh database file, runs load_usage_rollup over them and checks the
// event count, token sum, cost, model order and errors it returns. Rows go in through
// add_telemetry and come back through load(), which turns a failed read into a test failure. Two
// tests call the loader directly: one needs a new database for each payload, the other a
// connection whose table has been dropped. The expected dollars are worked out by hand from a
// price per million tokens.
class CostRollupTest : public tarnvik::testing::TempDirTest {
  protected:
    // The base class is built before this member, so tmp is ready when the path is formed, and the
    // pool is destroyed before tmp.
    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.db");

    // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. After
    // a failed load the caller still gets an empty rollup, so its own checks run on zeros.
    UsageRollup load() {
        auto r = load_usage_rollup(pool);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : UsageRollup{};
    }
};

// Savings rows written after the cost rows used to push every cost out of the last hundred
// rows that the screen read.
TEST_F(CostRollupTest, CountsEveryCostRowHoweverManyNewerRowsOfOtherTypes) {
    // Created at 1000 to 1119, so there are already more than a hundred cost rows before the other
    // type is added.
    for (int i = 0; i < 120; ++i) {
        add_telemetry(pool, "c" + std::to_string(i), "cost", "claude-haiku-4-5", 1500,
                      R"({"in":1000,"out":500})", 1000 + i);
    }
    // Created at 5000 to 5149, all newer than the cost rows. A window of the newest hundred rows
    // would hold savings rows alone and give a count of 0.
    for (int i = 0; i < 150; ++i) {
        add_telemetry(pool, "s" + std::to_string(i), "savings", "claude-haiku-4-5", 99, "{}",
                      5000 + i);
    }
    const auto r = load();
    EXPECT_EQ(r.cost_events, 120u);
    // The savings rows hold 150 * 99 = 14850 tokens, which would show up here if the type filter
    // let them in.
    EXPECT_EQ(r.total_tokens, 120 * 1500);
    ASSERT_EQ(r.models.size(), 1u);
    EXPECT_EQ(r.models[0].events, 120u);
    ASSERT_TRUE(r.models[0].cost_usd);
    // One row costs 1000 * 1 / 1e6 + 500 * 5 / 1e6 = 0.001 + 0.0025 = 0.0035 dollars, so 120 rows
    // cost 0.42. The tolerance absorbs the rounding of a long floating-point sum.
    EXPECT_NEAR(*r.models[0].cost_usd, 120 * 0.0035, 1e-12);
    EXPECT_NEAR(r.total_cost_usd, 120 * 0.0035, 1e-12);
}

// One priced row of 1500 tokens per case (input 1, output 5 dollars per million).
TEST_F(CostRollupTest, PricesEachPayloadFormByItsCountsOrByTheEvenSplit) {
    struct Case {
        const char* payload;
        double cost;
    };
    // The fallback puts 750 tokens on each side: 0.00075 + 0.00375 = 0.0045 dollars. That differs
    // from the 0.0035 of the first case, so the test can tell which way a row was priced.
    const double split = (1.0 + 5.0) * 1500 * 0.5 / 1e6;
    // Counts are used when both are JSON integers that fit, even negative ones: -5 and 3 give (-5
    // + 15) / 1e6. The rest take the split: empty or broken JSON, a fraction, 1e3 (a whole value
    // but written as a float), a boolean, a string, a missing "out", a number too large for 64
    // bits, and an array.
    const std::vector<Case> cases = {
        {R"({"in": 1000, "out": 500})", 0.0035},
        {R"({"in": -5, "out": 3})", (-5.0 + 15.0) / 1e6},
        {"", split},
        {"not json {", split},
        {R"({"in": 10.5, "out": 3})", split},
        {R"({"in": 1e3, "out": 3})", split},
        {R"({"in": true, "out": 3})", split},
        {R"({"in": "1000", "out": 500})", split},
        {R"({"in": 1000})", split},
        {R"({"in": 99999999999999999999, "out": 1})", split},
        {R"([1000, 500])", split},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].payload);
        // A new directory and file for each case keep its row the only one, so the rollup has one
        // model and its total equals that model's cost.
        auto file = tarnvik::testing::TempDir();
        auto p = ui::testing::open_test_pool(file / "t.db");
        add_telemetry(p, "r", "cost", "claude-haiku-4-5", 1500, cases[i].payload, 100);
        auto r = load_usage_rollup(p);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r->models.size(), 1u);
        ASSERT_TRUE(r->models[0].cost_usd);
        EXPECT_NEAR(*r->models[0].cost_usd, cases[i].cost, 1e-15);
        EXPECT_NEAR(r->total_cost_usd, cases[i].cost, 1e-15);
    }
}

TEST_F(CostRollupTest, KeepsModelTextsAsStoredAndLeavesUnpricedModelsWithoutCost) {
    // Five rows have the exact type "cost". The capitalised "Cost" and the savings row must stay
    // out, or their 5000 tokens each would lift glm-5.2 to the top.
    add_telemetry(pool, "a", "cost", "glm-5.2", 1000, R"({"in":1000,"out":0})", 10);
    add_telemetry(pool, "b", "cost", "GLM-5.2", 400, "{}", 11);
    add_telemetry(pool, "c", "cost", std::nullopt, 300, "{}", 12);
    add_telemetry(pool, "d", "cost", "gpt-5.6-luna", 2000, R"({"in":1000,"out":1000})", 13);
    add_telemetry(pool, "e", "cost", "gpt-5.6-luna", std::nullopt, "{}", 14);
    add_telemetry(pool, "f", "Cost", "glm-5.2", 5000, "{}", 15);
    add_telemetry(pool, "g", "savings", "glm-5.2", 5000, "{}", 16);

    const auto r = load();
    EXPECT_EQ(r.cost_events, 5u);
    // 1000 + 400 + 300 + 2000 = 3700; the row with null tokens adds an event but no tokens.
    EXPECT_EQ(r.total_tokens, 3700);
    ASSERT_EQ(r.models.size(), 4u);
    // Groups come by tokens, largest first: 2000, 1000, 400, 300.
    EXPECT_EQ(r.models[0].model, "gpt-5.6-luna");
    EXPECT_EQ(r.models[0].events, 2u);
    EXPECT_EQ(r.models[0].tokens, 2000);
    // Cost stays empty, not zero, for a model without a price, even though row d carries both
    // counts.
    EXPECT_FALSE(r.models[0].cost_usd);
    EXPECT_EQ(r.models[1].model, "glm-5.2");
    ASSERT_TRUE(r.models[1].cost_usd);
    EXPECT_NEAR(*r.models[1].cost_usd, 1.4 * 1000 / 1e6, 1e-15);
    // Case is kept and matters: this is a group apart from glm-5.2 and does not get its price.
    EXPECT_EQ(r.models[2].model, "GLM-5.2");
    EXPECT_FALSE(r.models[2].cost_usd);
    // A null model becomes a group of its own, shown as a dash.
    EXPECT_EQ(r.models[3].model, "—");
    EXPECT_EQ(r.models[3].tokens, 300);
    EXPECT_NEAR(r.total_cost_usd, 1.4 * 1000 / 1e6, 1e-15);
}

TEST_F(CostRollupTest, EqualTokensPutTheModelSeenMostRecentlyFirst) {
    // All three models reach 100 tokens, so time alone decides. "newer" has rows at 30 and 5 and
    // must rank by the 30; ranking by its earliest row would put it last, behind 20 and 10.
    add_telemetry(pool, "a", "cost", "older", 100, "{}", 10);
    add_telemetry(pool, "b", "cost", "newer", 50, "{}", 30);
    add_telemetry(pool, "c", "cost", "newer", 50, "{}", 5);
    add_telemetry(pool, "d", "cost", "middle", 100, "{}", 20);
    const auto r = load();
    ASSERT_EQ(r.models.size(), 3u);
    EXPECT_EQ(r.models[0].model, "newer");
    EXPECT_EQ(r.models[1].model, "middle");
    EXPECT_EQ(r.models[2].model, "older");
}

TEST_F(CostRollupTest, AnEmptyTableGivesAnEmptyRollupAndAMissingTableAnError) {
    // An empty table is a success. load() would also return an empty rollup after an error, but
    // then its EXPECT fails the test.
    const auto empty = load();
    EXPECT_TRUE(empty.models.empty());
    EXPECT_EQ(empty.cost_events, 0u);
    EXPECT_EQ(empty.total_cost_usd, 0.0);

    auto conn = db::pool_checkout(pool);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(raw_connection(*conn).exec_batch("DROP TABLE telemetry_events").ok());
    // Reads through the very connection that dropped the table, and the error has to name that
    // table.
    auto broken = load_usage_rollup(*conn);
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("telemetry_events"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace tarnvik::ui::costs
