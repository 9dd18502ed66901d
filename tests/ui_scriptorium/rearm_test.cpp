// The research re-arm after brain or key changes on a real database file: a fresh worker
// when the panel is idle, the running job's worker kept until its job ends, the worker kept
// as it is without a rebuild, and a failed rebuild logged with the old worker kept.
#include <stdexcept>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "ui/app/update.hpp"
#include "ui/screens/research/worker_start.hpp"
#include "ui/state/rearm.hpp"
#include "ui_app/app_test_support.hpp"
#include "ui_app/settle.hpp"

namespace tarnvik::ui::state {
namespace {

namespace sm = research::scriptorium_msg;

class RearmTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        log::install(*log::Filter::parse("info"), {capture});
        s.pool = ui::testing::open_test_pool(tmp / "tarnvik.sqlite");
    }
    void TearDown() override { log::uninstall(); }
    // The re-arm's jobs (keyring read, worker build) run here and their messages are applied.
    void rearm(bool new_worker) { ui::testing::settle_app(s, read_keys(s, new_worker)); }
    std::shared_ptr<log::CaptureSink> capture = std::make_shared<log::CaptureSink>();
    AppState s = ui::testing::bare_state();
};

TEST_F(RearmTest, ARebuildWaitsForTheRunningJobAndThenReplacesTheWorker) {
    rearm(true);
    ASSERT_TRUE(s.scriptorium_worker);
    const common::ScriptoriumWorker first = *s.scriptorium_worker;

    // Without the rebuild flag the worker stays.
    rearm(false);
    EXPECT_TRUE(s.scriptorium_worker->same_worker_as(first));

    // A job in flight keeps its worker: its cancel and its terminal item stay with it.
    s.scriptorium_panel.active_job_id = "job-running";
    rearm(true);
    EXPECT_TRUE(s.scriptorium_worker->same_worker_as(first));
    EXPECT_TRUE(s.scriptorium_rearm_pending);
    auto cancel = app::app_update(s, msg::ScriptoriumPanel{sm::CancelActive{}});
    EXPECT_EQ(cancel.job_names(), std::vector<std::string>{"scriptorium_cancel"});
    EXPECT_TRUE(s.scriptorium_worker->same_worker_as(first));

    // The job's end lets the rebuild happen.
    common::JobProgress end;
    end.job_id = "job-running";
    end.layer = 5;
    end.state = common::LayerState::Skipped;
    end.terminal = true;
    ui::testing::settle_app(
        s, app::app_update(s, msg::ScriptoriumPanel{sm::ProgressTick{std::move(end)}}));
    EXPECT_FALSE(s.scriptorium_rearm_pending);
    ASSERT_TRUE(s.scriptorium_worker);
    EXPECT_FALSE(s.scriptorium_worker->same_worker_as(first));
}

TEST_F(RearmTest, AFailedRebuildIsLoggedAndTheWorkerKept) {
    rearm(true);
    ASSERT_TRUE(s.scriptorium_worker);
    const common::ScriptoriumWorker first = *s.scriptorium_worker;
    s.services.build_research_worker = [](const db::DbPool&,
                                          const scriptorium::settings::CredentialReader&)
        -> Result<scriptorium::worker::ScriptoriumWorker, std::string> {
        return Err(std::string("database is locked"));
    };
    rearm(true);
    EXPECT_TRUE(s.scriptorium_worker->same_worker_as(first));
    EXPECT_TRUE(capture->contains("Falha ao re-armar o Scriptorium: database is locked"));
    // The labels still follow the credentials; a chosen brain that is gone falls back.
    s.chat.picked_brain_label = "Gone · model";
    rearm(false);
    EXPECT_EQ(s.chat.picked_brain_label, "AUTO");
    ASSERT_FALSE(s.chat.brain_labels.empty());
    EXPECT_EQ(s.chat.brain_labels.front(), "AUTO");
}

TEST_F(RearmTest, TheStartTaskReportsTheWorkerOrTheAssemblysFailure) {
    namespace sp = research;
    auto run = [&](sp::WorkerBuild build) {
        auto task = sp::worker_start_task(*s.pool, std::move(build));
        EXPECT_EQ(task.job_names(), std::vector<std::string>{"scriptorium_worker_start"});
        auto m = runtime::run_job<common::TextResult<common::ScriptoriumWorker>>(task.jobs().at(0));
        EXPECT_TRUE(m);
        return std::move(*m);
    };
    auto ready = run({});
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->progress_rx);
    auto refused = run([](const db::DbPool&, const scriptorium::settings::CredentialReader&)
                           -> Result<scriptorium::worker::ScriptoriumWorker, std::string> {
        return Err(std::string("no such table: agentic_tasks"));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no such table: agentic_tasks");
    auto thrown = run([](const db::DbPool&, const scriptorium::settings::CredentialReader&)
                          -> Result<scriptorium::worker::ScriptoriumWorker, std::string> {
        throw std::runtime_error("boom");
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "scriptorium worker task failed: boom");
}

}  // namespace
}  // namespace tarnvik::ui::state
