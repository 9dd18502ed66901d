// The home command panel: the sovereignty snapshot on real database files, the poll cadence
// from tick instants, and the cache a later panel starts from.
#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "home_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/home/command_panel.hpp"
#include "ui/screens/home/command_screen.hpp"
#include "ui/screens/home/sovereignty_snapshot.hpp"

namespace tarnvik::ui::home {
namespace {

using namespace std::chrono_literals;
using home::command_msg::PollTick;
using home::command_msg::SnapshotLoaded;

// The tests run the real snapshot loader and panel update against a database opened in a temporary
// directory, with no window and no real clock. GoogleTest builds a new fixture for every test, so
// rows added by one test are not counted by another. Data goes in through the helpers or
// db::insert_session, comes out of load_sovereignty_snapshot as a pair of snapshot and activity
// rows, and is checked either directly or through the panel's view and messages.
class CommandPanelTest : public tarnvik::testing::TempDirTest {
  protected:
    // The base class is constructed before this member, so tmp can already be used in the
    // initializer.
    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.db");

    // Rows below index live get valid_to 0 and the rest get 5, so (120, 7) writes 120 live
    // memories and 7 retired ones. It also inserts one session, which the snapshot counts. Ids are
    // numbered from 0 on each call, so a second call in the same test would repeat them. The
    // return type is void because the ASSERT macros need it; a failed one leaves this helper only,
    // not the calling test.
    void add_memories(int live, int retired) {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        auto session = *db::insert_session(*conn, "memórias", "chat");
        auto& c = raw_connection(*conn);
        // The memories name node ids "n0", "n1" and so on, for which no node rows are inserted
        // here. SQLite keeps this setting per connection, so it is switched back on before the
        // pooled connection is released.
        ASSERT_TRUE(c.exec_batch("PRAGMA foreign_keys = OFF").ok());
        for (int i = 0; i < live + retired; ++i) {
            // Odd rows get the "s-fact-" prefix and even rows "s-mem-", so the alive count is
            // checked over both kinds of id.
            auto r = c.execute(
                "INSERT INTO zuveza_memories (id, node_id, session_id, chunk_index, content, "
                "valid_to, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 'x', ?4, 1, 1)",
                std::string(i % 2 ? "s-fact-" : "s-mem-") + std::to_string(i),
                "n" + std::to_string(i), session, int64_t{i < live ? 0 : 5});
            ASSERT_TRUE(r.ok()) << r.error().display();
        }
        ASSERT_TRUE(c.exec_batch("PRAGMA foreign_keys = ON").ok());
    }
    // With verified set and a model name loaded, the snapshot reports gguf_ready.
    static ai::gguf::GgufRuntimeStatus ready_runtime() {
        ai::gguf::GgufRuntimeStatus r;
        r.verified = true;
        r.model_loaded = "m";
        return r;
    }
};

TEST_F(CommandPanelTest, NothingConfiguredOnAnEmptyDatabaseIsZero) {
    auto [s, activity] = load_sovereignty_snapshot(pool, {}, ai::gguf::GgufRuntimeStatus{});
    EXPECT_EQ(s.live_brains, 0u);
    EXPECT_EQ(s.total_brains, 8u);
    EXPECT_FALSE(s.has_any_key);
    EXPECT_FALSE(s.checking);
    EXPECT_DOUBLE_EQ(s.index, 0.0);
    EXPECT_TRUE(activity.empty());

    // Custom brains count as having a key but do not raise live_brains, so the two fields have to
    // be checked separately.
    common::ProviderCredentials custom_only;
    custom_only.custom_brains.resize(2);
    auto custom = load_sovereignty_snapshot(pool, custom_only, {}).first;
    EXPECT_TRUE(custom.has_any_key);
    EXPECT_EQ(custom.live_brains, 0u);
}

TEST_F(CommandPanelTest, AFullWorkspaceReachesTheWholeIndex) {
    add_memories(120, 7);
    for (int i = 0; i < 37; ++i) {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(db::insert_session(*conn, "s" + std::to_string(i), "chat").ok());
    }
    // Only the "savings" rows enter the sum, which may go negative: 700 - 1000 = -300, with the
    // 5000 of the "cost" row left out.
    home_testing::add_telemetry(pool, "a", "savings", std::nullopt, 700, "{}", 1);
    home_testing::add_telemetry(pool, "b", "savings", std::nullopt, -1000, "{}", 2);
    home_testing::add_telemetry(pool, "c", "cost", std::nullopt, 5000, "{}", 3);
    common::ProviderCredentials c;
    // The six keys, together with the artifact directory and the ready runtime, bring all eight
    // brains live.
    c.openai_key = c.anthropic_key = c.gemini_key = c.moonshot_key = c.zai_key = c.opencode_key =
        "k";
    c.student_artifact_dir = "/opt/student";
    auto [s, activity] = load_sovereignty_snapshot(pool, c, ready_runtime());
    EXPECT_EQ(s.live_brains, 8u);
    EXPECT_TRUE(s.gguf_ready);
    EXPECT_TRUE(s.nimbrel_ready);
    // The 7 retired memories are left out.
    EXPECT_EQ(s.zuveza_alive, 120);
    EXPECT_EQ(s.sessions24h, 38u);  // the memories' session too
    EXPECT_EQ(s.saved_tokens, -300);
    // All terms are at their full value here: 0.4 for the brains, 0.2 for the ready flags, 0.2 for
    // memories and 0.2 for sessions.
    EXPECT_DOUBLE_EQ(s.index, 1.0);
    ASSERT_EQ(activity.size(), 3u);
    EXPECT_EQ(activity[0].badge, "COUNCIL");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the text open.
    EXPECT_EQ(activity[0].sub.rfind("sessions · ", 0), 0u);
    EXPECT_EQ(activity[0].title.str().rfind("Sessão · ", 0), 0u);

    // Without the database the flags and the first two terms stay.
    auto bare = load_sovereignty_snapshot(std::nullopt, c, ready_runtime()).first;
    EXPECT_EQ(bare.zuveza_alive, 0);
    EXPECT_EQ(bare.sessions24h, 0u);
    EXPECT_DOUBLE_EQ(bare.index, 0.6);
}

// The activity rows were loaded under Portuguese; after a switch to English or Chinese the
// same rows, not reloaded, name their kind in the new language.
TEST_F(CommandPanelTest, ActivityRowsFollowALanguageSwitch) {
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(db::insert_session(*conn, "Plano de viagem", "chat").ok());
    }
    common::set_ui_language(common::UiLanguage::Pt);
    auto panel = new_cathedral_command(pool, std::make_shared<SnapshotCache>());
    panel.activity = load_sovereignty_snapshot(pool, {}, ai::gguf::GgufRuntimeStatus{}).second;
    ASSERT_EQ(panel.activity.size(), 1u);
    const ai::gguf::LocalModelFacts local;
    // The view is built again on every call, so it reads the language in force at that moment,
    // while panel.activity stays as it was loaded.
    const auto shows = [&](const std::string& text) {
        return static_cast<bool>(kit::find_text(
            cathedral_command_view(panel, local, true, false, false, 0.0f, 0), text));
    };
    EXPECT_TRUE(shows("Sessão · Plano de viagem"));
    for (const auto& [lang, want] : {std::pair{common::UiLanguage::En, "Session · Plano de viagem"},
                                     std::pair{common::UiLanguage::Zh, "会话 · Plano de viagem"}}) {
        common::set_ui_language(lang);
        EXPECT_TRUE(shows(want)) << want;
        EXPECT_FALSE(shows("Sessão · Plano de viagem")) << want;
    }
    // The language outlives the test, and other tests here expect Portuguese titles. The checks in
    // the loop are EXPECTs, which do not return early, so this line is reached even when one
    // fails.
    common::set_ui_language(common::UiLanguage::Pt);
}

// Eight live brains give 0.4. Both flags together add 0.2, the same as nimbrel alone in the last
// row. Memories give 0.1 at 25 and stay at 0.2 from 50 to 500; sessions give 0.1 at 5 and 0.2 at
// 37. The last row adds up to 0.7.
TEST_F(CommandPanelTest, IndexTermsAreWeightedAndCapped) {
    struct Case {
        uint32_t live;
        bool gguf, nimbrel;
        int64_t memories;
        uint32_t sessions;
        double index;
    };
    const Case cases[] = {
        {0, false, false, 0, 0, 0.0},    {8, false, false, 0, 0, 0.4},
        {2, true, true, 0, 0, 0.3},      {0, false, false, 25, 0, 0.1},
        {0, false, false, 500, 37, 0.4}, {4, false, true, 50, 5, 0.2 + 0.2 + 0.2 + 0.1},
    };
    for (const auto& c : cases) {
        common::SovereigntySnapshot s;
        s.live_brains = c.live;
        s.gguf_ready = c.gguf;
        s.nimbrel_ready = c.nimbrel;
        s.zuveza_alive = c.memories;
        s.sessions24h = c.sessions;
        EXPECT_NEAR(sovereignty_index(s), c.index, 1e-12) << c.live << " " << c.memories;
    }
}

TEST_F(CommandPanelTest, PollsFollowTheTickInstantsAndTheCheckingState) {
    auto cache = std::make_shared<SnapshotCache>();
    auto panel = new_cathedral_command(pool, cache);
    EXPECT_TRUE(panel.snapshot.checking);
    EXPECT_EQ(panel.snapshot.total_brains, 4u);
    // Ticks carry their own instants, so the test steps through 30 seconds without waiting.
    const auto t0 = common::Instant{} + 1000s;
    auto first = home_update(panel, PollTick{t0}, {}).task;
    ASSERT_FALSE(first.is_none());
    // While checking: 0.79 s is too soon, 0.80 s polls.
    EXPECT_TRUE(home_update(panel, PollTick{t0 + 790ms}, {}).task.is_none());
    // A refused tick must not move the reference instant: this one is only 10 ms after the refused
    // tick but 800 ms after t0, and it polls. It becomes the new reference, t1 below.
    EXPECT_FALSE(home_update(panel, PollTick{t0 + 800ms}, {}).task.is_none());

    // The load's result settles the panel and fills the cache.
    for (auto& job : first.jobs()) {
        auto m = job.run();
        ASSERT_TRUE(m);
        (void)home_update(panel, std::move(*m), {}).task;
    }
    EXPECT_FALSE(panel.snapshot.checking);
    ASSERT_TRUE(cache->last);
    const auto t1 = t0 + 800ms;
    EXPECT_TRUE(home_update(panel, PollTick{t1 + 10s}, {}).task.is_none());
    EXPECT_TRUE(home_update(panel, PollTick{t1 + 29900ms}, {}).task.is_none());
    // A tick earlier than the last poll is refused as well.
    EXPECT_TRUE(home_update(panel, PollTick{t1 - 5s}, {}).task.is_none());
    // Once settled, the interval is 30 s, counted from the last tick that polled.
    EXPECT_FALSE(home_update(panel, PollTick{t1 + 30s}, {}).task.is_none());

    // A later panel starts from the settled snapshot.
    auto later = new_cathedral_command(pool, cache);
    EXPECT_FALSE(later.snapshot.checking);
    // The 8 comes from the loaded snapshot; a panel with an empty cache starts at 4.
    EXPECT_EQ(later.snapshot.total_brains, 8u);

    // A fallback that still says checking is shown but not cached.
    (void)home_update(panel, SnapshotLoaded{default_snapshot(), {}}, {}).task;
    EXPECT_TRUE(panel.snapshot.checking);
    EXPECT_FALSE(cache->last->checking);
}

}  // namespace
}  // namespace tarnvik::ui::home
