// The Costs screen through the update loop on a real file, and its view read as a tree.
#include <gtest/gtest.h>

#include "home_test_support.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/screens/costs/costs.hpp"
#include "ui/screens/costs/view.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;
using costs::cost_rollup_view;
using costs::format_usd;
using costs::token_share;
using home_testing::add_telemetry;
using kit::find_text;

// Follows the Costs screen from navigation to drawn text. Navigate makes app_update return a task;
// running it yields messages that go back into app_update, where CostRollupLoaded fills the rollup
// the view draws. The other tests take single pieces: the load job and its outcome on a bare
// state, and cost_rollup_view on rollups filled in by hand.
class CostsScreenTest : public tarnvik::testing::TempDirTest {
  protected:
    // The language is set outside the fixture and would carry over into the next test, so it goes
    // back to Portuguese each time.
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.db");
};

TEST_F(CostsScreenTest, EnteringTheScreenLoadsEveryCostEventOffTheGuiThread) {
    for (int i = 0; i < 120; ++i) {
        add_telemetry(pool, "c" + std::to_string(i), "cost", "claude-haiku-4-5", 1500,
                      R"({"in":1000,"out":500})", 1000 + i);
    }
    // These rows are newer than all the cost rows and use another model, so counting them would
    // change both the figures and the number of cards.
    for (int i = 0; i < 150; ++i)
        add_telemetry(pool, "s" + std::to_string(i), "savings", "glm-5.2", 10, "{}", 9000 + i);

    AppState s = ui::testing::bare_state();
    // The load has to read the same file the rows were written to.
    s.pool = pool;
    auto task = app::app_update(s, msg::Navigate{Screen::CostRollup});
    EXPECT_EQ(s.costs.rollup.cost_events, 0u);  // nothing is read on the GUI thread
    bool loaded = false;
    // Messages from the job are fed back as the running app would do; until then the state still
    // holds zeros.
    for (auto& m : ui::testing::run_here(std::move(task))) {
        // The kind is checked before the next statement moves the message away.
        loaded = loaded || holds<msg::CostRollupLoaded>(m);
        (void)app::app_update(s, std::move(m));
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(s.costs.rollup.cost_events, 120u);

    // Draws the whole shell, not the Costs view alone, so the test also covers the shell picking
    // this screen.
    auto view = main_layout_view(s);
    EXPECT_TRUE(find_text(view, "120"));
    // 120 calls at 0.0035 dollars are 0.42, shown with four decimals; the tokens are 120 * 1500 =
    // 180000.
    EXPECT_TRUE(find_text(view, "$0.4200"));
    EXPECT_TRUE(find_text(view, "120 calls"));
    EXPECT_TRUE(find_text(view, "180000 tok"));
    // The "under construction" placeholder must not be what the shell shows here.
    EXPECT_FALSE(find_text(view, "EM CONSTRUÇÃO"));
}

TEST_F(CostsScreenTest, AFailedLoadKeepsTheFiguresOnScreen) {
    AppState s = ui::testing::bare_state();
    s.costs.rollup.cost_events = 7;
    // The fields are model, events, tokens and cost. They are set by hand so that any change made
    // by the failed load shows.
    s.costs.rollup.models = {{"glm-5.2", 7, 70, 0.5}};
    (void)app::app_update(s, msg::CostRollupLoaded{Err(std::string("no such table"))});
    EXPECT_EQ(s.costs.rollup.cost_events, 7u);
    ASSERT_EQ(s.costs.rollup.models.size(), 1u);
}

// The screen's own job and outcome, without the shell: no pool, no job; the job's rollup
// replaces the shown one and a failure leaves it.
TEST_F(CostsScreenTest, TheScreensLoadJobBringsTheRollupItsOutcomeReplaces) {
    EXPECT_TRUE(costs::load_rollup_task(nullptr).is_none());
    add_telemetry(pool, "c1", "cost", "glm-5.2", 40, "{}", 1000);
    auto task = costs::load_rollup_task(&pool);
    // Stops the test unless there is exactly one job, since the lines below index jobs()[0].
    ASSERT_EQ(task.job_names(), std::vector<std::string>{"costs.load_rollup"});
    // The job reads a database file, so it is marked for the pool meant for blocking work.
    EXPECT_EQ(task.jobs()[0].pool, runtime::PoolKind::Blocking);

    costs::CostsState st;
    // A stale 9 tells replacing from adding: the loaded rollup has one event, so the result must
    // be 1 and not 10.
    st.rollup.cost_events = 9;
    auto result = runtime::run_job<costs::RollupResult>(task.jobs()[0]);
    ASSERT_TRUE(result.has_value());
    costs::rollup_loaded(st, std::move(*result));
    EXPECT_EQ(st.rollup.cost_events, 1u);
    ASSERT_EQ(st.rollup.models.size(), 1u);
    EXPECT_EQ(st.rollup.models[0].model, "glm-5.2");

    costs::rollup_loaded(st, Err(std::string("no such table")));
    // The error leaves the figure from the successful load in place.
    EXPECT_EQ(st.rollup.cost_events, 1u);
}

TEST_F(CostsScreenTest, EmptyRollupShowsZerosAndTheEmptyCardInTheInterfaceLanguage) {
    set_ui_language(UiLanguage::En);
    UsageRollup r;
    auto view = cost_rollup_view(theme::kDarkPalette, r);
    // This label and the table note below it stay Portuguese in the English interface, while the
    // empty card and the header texts are translated.
    EXPECT_TRUE(find_text(view, "EVENTOS DE CUSTO"));
    EXPECT_TRUE(find_text(view, "telemetry_events no SQLite"));
    EXPECT_TRUE(find_text(view, "$0.0000"));
    EXPECT_TRUE(find_text(view, "NO COST TELEMETRY YET"));
    EXPECT_TRUE(find_text(view, "GOVERNANCE"));
    EXPECT_TRUE(find_text(view, "Spend by model and period · governance pillar"));
}

TEST_F(CostsScreenTest, CardsShowTheirCostOrNoPriceAndBarsTheirShareOfTokens) {
    UsageRollup r;
    // The two cards set a cost too small to show against no price at all: 0.00004 reads "$0.0000",
    // and an empty cost reads "$ —".
    r.models = {{"big", 3, 1000, 0.00004}, {"small", 1, 250, std::nullopt}};
    r.total_cost_usd = 0.00004;
    auto view = cost_rollup_view(theme::kLightPalette, r);
    EXPECT_TRUE(find_text(view, "$0.0000"));
    EXPECT_TRUE(find_text(view, "$ —"));
    EXPECT_TRUE(find_text(view, "3 calls"));
    EXPECT_TRUE(find_text(view, "250 tok"));

    struct Share {
        int64_t tokens, largest;
        float share;
    };
    // The share is tokens over the largest, held between 0 and 1: 250 / 1000 gives 0.25, -5 / 10
    // gives 0 and 20 / 10 gives 1. With 0 / 0 the result must be 0, where a plain division would
    // give NaN.
    for (const Share& c : {Share{1000, 1000, 1.0f}, Share{250, 1000, 0.25f}, Share{0, 0, 0.0f},
                           Share{-5, 10, 0.0f}, Share{20, 10, 1.0f}}) {
        EXPECT_FLOAT_EQ(token_share(c.tokens, c.largest), c.share) << c.tokens << "/" << c.largest;
    }
    EXPECT_EQ(format_usd(0.0125), "$0.0125");
    // Anything under 0.00005 rounds down to zero at four decimals.
    EXPECT_EQ(format_usd(0.00004), "$0.0000");
}

}  // namespace
}  // namespace tarnvik::ui::layout
