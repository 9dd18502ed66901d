// Approving a recorded council report: the ledger operation with its approval round trip,
// the private plan file and the decision memory; unsafe folders and repeated approvals.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ai_council/council_test_support.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/council/promote.hpp"
#include "db/db_fixture.hpp"
#include "db/raw_connection.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/council/jobs.hpp"
#include "ui_app/app_test_support.hpp"
#include "ui_app/settle.hpp"

namespace tarnvik::ui::testing {
namespace {

namespace ag = db::agentic;
namespace ce = common::council_event;
namespace fs = std::filesystem;
using ai::council::test::held_open;
using ai::council::test::SeatRequest;
using ai::council::test::StandInCouncil;

// The consensus every run of these tests reaches.
const common::AgreementSummary kConsensus{2, 0.9f, 4, 3, 2, true};

// A run's event as the "ai-stream" channel delivers it.
state::Message council_evt(common::CouncilEvent e) {
    // The inner wrapper is the council screen's message and the outer one the application's, so an
    // event sent here takes the same path through app_update as a button press.
    return state::msg::Council{council::council_msg::Event{std::move(e)}};
}

// Runs `sql` with `arg` bound to ?1 and returns the first column of the rows as text, in the order
// read. Later columns are not returned, which is why callers that need two values join them in
// SQL, as in status || '/' || stop_reason.
std::vector<std::string> column(const db::DbPool& pool, const std::string& sql,
                                const std::string& arg) {
    // Declared before the statement, so it is destroyed after it: the statement is finished with
    // before its connection is released.
    auto conn = db::pool_checkout(pool);
    auto st = raw_connection(*conn).prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    EXPECT_TRUE(st->bind_all(arg).ok());
    std::vector<std::string> out;
    // The loop ends at the last row and at a step error alike, so the vector holds what was read
    // up to that point.
    while (true) {
        auto row = st->step();
        if (!row.ok() || !*row) break;
        out.push_back(st->column_text(0));
    }
    return out;
}

// Binary mode keeps the bytes as stored, since callers compare the whole content. A file that
// cannot be opened reads as an empty string, which no expected content here equals.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned mode_of(const fs::path& p) {
    // lstat describes a link itself and not its target, so a folder replaced by a link cannot
    // borrow the target's mode.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
    // regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// The tests act by sending messages to app_update, and the jobs it hands back are run on the
// test's own thread, through settle_app or by hand. A test that needs something to happen while a
// job is pending holds on to the returned task and runs it later. The run under test is the one in
// `s.council`, and the helpers read its ids from there.
class CouncilPromoteTest : public ::testing::Test {
  public:
    // Also called again by the tests that loop over cases. The state is then new, but the database
    // path and the folder are the same, so rows and plan files of earlier cases are still there.
    // Such tests remove .audit or look only at the current run's task.
    void SetUp() override {
        pool = open_test_pool(tmp / "tarnvik.db");
        s = bare_state();
        s.pool = pool;
        ws = tmp / "ws";
        fs::create_directories(ws);
        // The seats' requests are held open, so no answer can end a run behind a test's back.
        // Agreements and reports come from the events the tests send.
        council = std::make_unique<StandInCouncil>([](const SeatRequest&) { return held_open(); });
        const std::string base = council->server.base_url() + "/v1";
        s.panels.custom_brains = {{1, "Alfa", base, "model-a", "", "", "api_key"},
                                  {2, "Beta", base, "model-b", "", "", "api_key"}};
        // Must follow the assignment of the custom brains: the catalogue is built from the state,
        // and the seats are filled from that catalogue.
        council::refresh_seat_brains(s.council, state::council_brain_catalog(s));
        // The plan is written in the current directory, as the window writes it.
        fs::current_path(ws);
    }
    // The current directory belongs to the whole process. It is put back before the members are
    // destroyed, so the next test does not start inside this test's temporary folder.
    void TearDown() override { fs::current_path(start_dir); }

    // The approve button through the application's update, its job run here.
    void approve() {
        // The promotion's outcome has been applied when this returns, so a caller can check
        // `approved`, the error and the files at once.
        settle_app(s, app::app_update(s, state::msg::Council{council::council_msg::Approve{}}));
    }

    // A run launched on `brief` (its engine job is not run) whose rounds reached consensus
    // `agreements` times; the report that ends it is `report()`.
    void agreed_run(const std::string& brief, int agreements = 1) {
        s.council.brief = brief;
        // The job named in the last argument is the one left unrun. The opening of the ledger task
        // does run, which is what gives the run its task id.
        settle_app(
            s, app::app_update(s, state::msg::Council{council::council_msg::Start{std::nullopt}}),
            {"council.deliberation"});
        // A failed ASSERT leaves this helper and not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(s.council.running) << s.council.error.value_or("");
        // The same summary is sent every time, so two agreements report round 2 twice. The
        // recording cannot store that, and one test uses it to make the recording fail.
        for (int i = 0; i < agreements; ++i)
            app::app_update(s, council_evt({*s.council.task_id, ce::Agreement{kConsensus}}));
    }
    // The report with consensus that ends the run launched last.
    state::Message report() const {
        // The event carries the task id the state holds at the time of the call, so the message
        // has to be built before another run takes that place.
        return council_evt(
            {*s.council.task_id, ce::Report{"## Relatório\nMigrar.", kConsensus, 9}});
    }

    // A run launched (its engine job is not run) and ended by a report with consensus.
    void recorded_run() {
        // The spaces around the brief are deliberate: the plan file and the next run's brief are
        // later compared with the trimmed text.
        ASSERT_NO_FATAL_FAILURE(agreed_run("  Migrar o banco?  "));
        settle_app(s, app::app_update(s, report()));
        // The session id is set by a successful recording, so its presence shows that the report
        // reached the database.
        ASSERT_TRUE(s.council.session_id) << s.council.error.value_or("");
    }

    // An approval opens its own task under the run's task, so these are the approvals of the run
    // now in the state. A resent run is a child as well; a test that resends must filter by class.
    // Rows created at the same instant are ordered by rowid.
    std::vector<std::string> child_tasks() {
        return column(pool,
                      "SELECT task_id FROM agentic_task_contracts WHERE parent_task_id = ?1 "
                      "ORDER BY created_at, rowid",
                      *s.council.task_id);
    }

    // Taken when the fixture is constructed, before SetUp changes directory, and not taken again
    // when a test repeats SetUp.
    const fs::path start_dir = fs::current_path();
    tarnvik::testing::TempDir tmp;
    // Holds a pool from the start, on a file the tests do not use. SetUp replaces it with the real
    // one. It depends on `tmp` being initialised first.
    db::DbPool pool = open_test_pool(tmp / "unused.db");
    state::AppState s;
    fs::path ws;
    std::unique_ptr<StandInCouncil> council;
};

// Follows one approval through the places it writes to: the plan file and its folders, the
// decision memory with its sources, and the child task with its request, decision, consumption and
// events.
TEST_F(CouncilPromoteTest, ApprovalWritesThePlanTheMemoryAndAChildOperation) {
    recorded_run();
    s.council.brief = "editado depois";  // the run's brief is what was deliberated
    approve();
    EXPECT_FALSE(s.council.error) << *s.council.error;
    EXPECT_EQ(s.council.approved, std::optional<bool>(true));

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(ws / ".audit" / "council-plans"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with that prefix. The rest of the name depends on the clock.
    EXPECT_EQ(files[0].filename().string().rfind("plan-", 0), 0u);
    // The brief is the trimmed text the run was launched with, although the field now holds
    // something else. The file ends with a single newline after the report.
    EXPECT_EQ(read_file(files[0]),
              "# Plano aprovado pelo operador\n\n**Brief:** Migrar o banco?"
              "\n\n" +
                  *s.council.report + "\n");
    // The owner alone can read the plan or list the two folders made for it.
    EXPECT_EQ(mode_of(files[0]), 0600u);
    EXPECT_EQ(mode_of(ws / ".audit"), 0700u);
    EXPECT_EQ(mode_of(ws / ".audit" / "council-plans"), 0700u);

    const std::string sid = *s.council.session_id;
    // The memory's id is derived from the session's id, so a later approval of the same report
    // finds this memory again and does not add another.
    const std::string memory = "council-approved-" + sid;
    EXPECT_EQ(
        column(pool, "SELECT memory_kind FROM zuveza_memory_metadata WHERE memory_id = ?1", memory),
        std::vector<std::string>{"decision"});
    EXPECT_EQ(
        column(pool, "SELECT trust_tier FROM zuveza_memory_metadata WHERE memory_id = ?1", memory),
        std::vector<std::string>{"operator_approved"});
    // The memory is tied to two stored messages, so the decision can be traced back to the
    // recorded session.
    EXPECT_EQ(
        column(pool, "SELECT message_id FROM zuveza_memory_sources WHERE memory_id = ?1", memory)
            .size(),
        2u);

    const auto children = child_tasks();
    ASSERT_EQ(children.size(), 1u);
    // The checks below follow this one operation, so that rows of the run's own task cannot
    // satisfy them.
    const std::string op = children[0];
    EXPECT_EQ(column(pool,
                     "SELECT status || '/' || stop_reason FROM agentic_outcomes WHERE "
                     "task_id = ?1",
                     op),
              std::vector<std::string>{"succeeded/plan_promoted"});
    EXPECT_EQ(
        column(pool, "SELECT request_id FROM agentic_approval_requests WHERE task_id = ?1", op)
            .size(),
        1u);
    // Decisions carry no task id in this query's terms; they are reached through the request they
    // answer.
    EXPECT_EQ(column(pool,
                     "SELECT d.decision FROM agentic_approval_decisions d JOIN "
                     "agentic_approval_requests r USING (request_id) WHERE r.task_id = ?1",
                     op),
              std::vector<std::string>{"approved"});
    // The approval is used up exactly once, which ties it to this one write.
    EXPECT_EQ(column(pool,
                     "SELECT consumption_id FROM agentic_approval_consumptions WHERE "
                     "task_id = ?1",
                     op)
                  .size(),
              1u);
    // The order is the rule being kept: the approval is requested, decided and consumed before the
    // capability completes, and the outcome comes last. Sorting by sequence makes a misplaced step
    // fail the comparison.
    EXPECT_EQ(
        column(pool,
               "SELECT event_type FROM agentic_orchestration_events WHERE task_id = ?1 "
               "ORDER BY sequence",
               op),
        (std::vector<std::string>{"task_created", "plan_committed", "state_transition",
                                  "approval_requested", "approval_decided", "approval_consumed",
                                  "capability_completed", "outcome_recorded"}));
    auto conn = db::pool_checkout(pool);
    // Both chains must still load: the new operation's own, and that of the run it hangs from.
    EXPECT_TRUE(ag::load_event_chain(raw_connection(*conn), op).ok());
    EXPECT_TRUE(ag::load_event_chain(raw_connection(*conn), *s.council.task_id).ok());
}

// A press while the promotion runs starts no second one and says why; the outcome then
// replaces the notice.
TEST_F(CouncilPromoteTest, TheApproveButtonPromotesInAJobAndSaysWhyAPressWhileItRunsWaits) {
    recorded_run();
    // The task is kept and not settled, so the promotion stays pending during the second press.
    auto task = app::app_update(s, state::msg::Council{council::council_msg::Approve{}});
    EXPECT_EQ(task.job_names(), std::vector<std::string>{"council.plan_promote"});
    // This flag marks the promotion as under way, and it stays set until the outcome is applied.
    EXPECT_TRUE(s.council.promoting);
    // `approved` has no value yet, which is different from holding false: nothing has been decided
    // on the screen so far.
    EXPECT_FALSE(s.council.approved);  // nothing is written on the window's thread
    EXPECT_FALSE(fs::exists(ws / ".audit"));
    EXPECT_TRUE(app::app_update(s, state::msg::Council{council::council_msg::Approve{}})
                    .job_names()
                    .empty());
    EXPECT_EQ(s.council.error, std::optional<std::string>("A aprovação do relatório ainda está em "
                                                          "andamento: aguarde o resultado."));
    // The notice is looked for in the rendered view, so the screen and its mode must be the
    // council's.
    s.screen = common::Screen::Council;
    s.council_mode = common::CouncilMode::Council;
    EXPECT_TRUE(kit::find_text(app::app_view(s),
                               "A aprovação do relatório ainda está em "
                               "andamento: aguarde o resultado."));

    ASSERT_EQ(task.jobs().size(), 1u);
    // Running the job does the database and file work and returns a message. The state learns of
    // it when that message is applied below.
    auto done = task.jobs()[0].run();
    ASSERT_TRUE(done);
    const auto* wrapped = state::get_if<state::msg::Council>(*done);
    ASSERT_TRUE(wrapped);
    ASSERT_TRUE(std::holds_alternative<council::council_msg::PlanPromoted>(wrapped->inner.v));
    // Passed as a copy, because the same outcome is delivered a second time at the end of the
    // test.
    app::app_update(s, *done);
    EXPECT_FALSE(s.council.promoting);
    EXPECT_FALSE(s.council.error) << *s.council.error;
    EXPECT_EQ(s.council.approved, std::optional<bool>(true));
    EXPECT_EQ(child_tasks().size(), 1u);

    // An outcome that arrives after the report was discarded changes nothing but the flag.
    app::app_update(s, state::msg::Council{council::council_msg::Discard{}});
    // Set by hand to imitate a promotion still in flight after the discard. The late outcome must
    // clear the flag, or approvals would stay blocked, and must not mark the empty screen as
    // approved.
    s.council.promoting = true;
    app::app_update(s, *done);
    EXPECT_FALSE(s.council.promoting);
    EXPECT_FALSE(s.council.approved);
}

// Another program holds the database's write lock while APROVAR's job runs: the job waits
// for the lock (every ledger step reads before it writes) and the plan, the decision memory
// and the operation are written.
TEST_F(CouncilPromoteTest, AnApprovalWaitsForAnotherProgramsLockAndThePlanIsWritten) {
    recorded_run();
    auto task = app::app_update(s, state::msg::Council{council::council_msg::Approve{}});
    ASSERT_EQ(task.job_names(), std::vector<std::string>{"council.plan_promote"});
    // The job runs while the helper holds the lock on the same database file.
    auto run =
        db::testing::run_while_locked(tmp / "tarnvik.db", [&] { return task.jobs()[0].run(); });
    // Without this check the test could pass with the job never having met the lock.
    EXPECT_TRUE(run.waited);
    ASSERT_TRUE(run.result);
    app::app_update(s, std::move(*run.result));
    EXPECT_FALSE(s.council.error) << *s.council.error;
    EXPECT_EQ(s.council.approved, std::optional<bool>(true));
    size_t plans = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws / ".audit" / "council-plans"))
        ++plans;
    EXPECT_EQ(plans, 1u);
    const auto children = child_tasks();
    // One operation: waiting for the lock must not leave a second, abandoned attempt behind.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(column(pool, "SELECT status FROM agentic_outcomes WHERE task_id = ?1", children[0]),
              std::vector<std::string>{"succeeded"});
    EXPECT_EQ(column(pool, "SELECT memory_kind FROM zuveza_memory_metadata WHERE memory_id = ?1",
                     "council-approved-" + *s.council.session_id),
              std::vector<std::string>{"decision"});
}

// APROVAR pressed while the report is still being recorded is kept, and carried out once
// the record is there; a recording that fails drops it and says why.
TEST_F(CouncilPromoteTest, APressWhileTheRunIsRecordedIsCarriedOutOnceItIs) {
    // The failing case comes first because both cases use the same folder: its check that .audit
    // does not exist would not hold after a successful approval.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "recording fails" : "recorded");
        SetUp();
        ASSERT_NO_FATAL_FAILURE(agreed_run("Migrar o banco?", fails ? 2 : 1));  // round twice
        // The recording is started but not run, so the report is on the screen while its session
        // does not exist yet.
        auto recording = app::app_update(s, report());
        ASSERT_EQ(recording.job_names(), std::vector<std::string>{"council.record"});

        auto pressed = app::app_update(s, state::msg::Council{council::council_msg::Approve{}});
        // The press starts nothing and shows no error; it is remembered until the recording
        // reports.
        EXPECT_TRUE(pressed.job_names().empty());
        EXPECT_FALSE(s.council.error) << *s.council.error;

        auto recorded = recording.jobs()[0].run();
        ASSERT_TRUE(recorded);
        // Applying the recording's outcome is what releases the kept press: a promotion job
        // follows success, and none follows failure.
        auto next = app::app_update(s, std::move(*recorded));
        EXPECT_EQ(next.has_job("council.plan_promote"), !fails);
        settle_app(s, std::move(next));
        if (fails) {
            ASSERT_TRUE(s.council.error);
            // The error names the table that refused the repeated round, so the operator sees the
            // cause of the recording's failure.
            EXPECT_NE(s.council.error->find("council_rounds"), std::string::npos)
                << *s.council.error;
            EXPECT_FALSE(s.council.approved);
            EXPECT_FALSE(fs::exists(ws / ".audit"));
            continue;
        }
        EXPECT_FALSE(s.council.error) << *s.council.error;
        EXPECT_EQ(s.council.approved, std::optional<bool>(true));
        EXPECT_EQ(child_tasks().size(), 1u);
    }
}

// APROVAR kept while the report is recorded, then a new convocation, a resend or a discard
// before the recording reports: that press starts nothing and says why, and the approval is
// carried out on the report it was pressed on once the record is there.
TEST_F(CouncilPromoteTest, ASendWhileAKeptApprovalWaitsSaysWhyAndTheApprovalIsCarriedOut) {
    enum class Then { Convene, Resend, Discard };
    for (const Then then : {Then::Convene, Then::Resend, Then::Discard}) {
        SCOPED_TRACE(static_cast<int>(then));
        SetUp();
        // Plan files of the earlier cases would otherwise be counted at the end, where one file is
        // expected.
        fs::remove_all(ws / ".audit");
        ASSERT_NO_FATAL_FAILURE(agreed_run("Migrar o banco?"));
        // Remembered to show that the press below did not put another run in place of this one.
        const std::string id = *s.council.task_id;
        auto recording = app::app_update(s, report());
        ASSERT_EQ(recording.job_names(), std::vector<std::string>{"council.record"});
        EXPECT_TRUE(app::app_update(s, state::msg::Council{council::council_msg::Approve{}})
                        .job_names()
                        .empty());

        state::Message again = state::msg::Council{council::council_msg::Start{std::nullopt}};
        // A resend needs an objection, so the field is opened and filled before the button is
        // pressed.
        if (then == Then::Resend) {
            app::app_update(s, state::msg::Council{council::council_msg::ObjectionToggle{}});
            app::app_update(
                s, state::msg::Council{council::council_msg::ObjectionChanged{"Falta o custo."}});
            again = state::msg::Council{council::council_msg::Resend{}};
        } else if (then == Then::Discard) {
            again = state::msg::Council{council::council_msg::Discard{}};
        } else {
            s.council.brief = "Outra pergunta";
        }
        // None of the three presses may start a job: each would take away the report that the kept
        // approval refers to.
        EXPECT_TRUE(app::app_update(s, std::move(again)).job_names().empty());
        EXPECT_EQ(s.council.task_id, std::optional<std::string>(id));
        EXPECT_TRUE(s.council.report);
        EXPECT_EQ(s.council.error,
                  std::optional<std::string>(
                      "A aprovação do relatório ainda está em andamento: aguarde o resultado."));

        auto recorded = recording.jobs()[0].run();
        ASSERT_TRUE(recorded);
        // Settling runs the recording's outcome and the promotion it releases. The notice about
        // waiting goes away with the approval's result.
        settle_app(s, app::app_update(s, std::move(*recorded)));
        EXPECT_FALSE(s.council.error) << *s.council.error;
        EXPECT_EQ(s.council.approved, std::optional<bool>(true));
        EXPECT_EQ(child_tasks().size(), 1u);
        size_t files = 0;
        for ([[maybe_unused]] const auto& e :
             fs::directory_iterator(ws / ".audit" / "council-plans"))
            ++files;
        EXPECT_EQ(files, 1u);
    }
}

// REENVIAR opens the new run's task in a job, and once open that run replaces the report.
// APROVAR pressed before it opens is refused with the reason and starts nothing, whichever
// comes first: the task's opening, or the approval's own reports (the promotion's outcome of
// a recorded report; the recording of one still being recorded, which carries out a press
// kept for it). The new run then starts as asked.
TEST_F(CouncilPromoteTest, APressWhileANewRunIsOpeningIsRefusedWithTheReasonInEveryOrder) {
    struct Order {
        const char* name;
        bool recorded;  // the report was recorded before the resend
        // The jobs' reports in this order (one not started is passed over).
        std::vector<std::string> reports;
    };
    // The promotion is listed in every order although the refused press should start none. If one
    // were queued it would be run here, and the checks on the approval, the folder and the
    // operations would see it.
    const Order orders[] = {
        {"recorded: the task opens, then the promotion reports",
         true,
         {"council.open_task", "council.plan_promote"}},
        {"recorded: the promotion reports, then the task opens",
         true,
         {"council.plan_promote", "council.open_task"}},
        {"recording: the task opens, then the recording reports",
         false,
         {"council.open_task", "council.record", "council.plan_promote"}},
        {"recording: the recording reports, then the task opens",
         false,
         {"council.record", "council.open_task", "council.plan_promote"}},
    };
    // Portuguese comes last on purpose: the loop that reads these texts leaves the language at the
    // last entry, and the rendered screen is then searched for refusal.back().
    const std::vector<std::pair<common::UiLanguage, std::string>> refusal{
        {common::UiLanguage::En,
         "Approval refused: a new deliberation is being opened and will replace this report."},
        {common::UiLanguage::Zh, "审批被拒绝：新的审议正在开启，将取代此报告。"},
        {common::UiLanguage::Pt,
         "Aprovação recusada: uma nova deliberação está sendo aberta e substituirá este "
         "relatório."},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        SetUp();
        fs::remove_all(ws / ".audit");
        // Jobs that were started but not yet run. Keeping them aside lets the test choose the
        // order in which they report.
        std::vector<state::AppTask::Job> pending;
        auto keep = [&](state::AppTask t) {
            for (auto& j : t.jobs()) pending.push_back(std::move(j));
        };
        if (order.recorded) {
            ASSERT_NO_FATAL_FAILURE(recorded_run());
        } else {
            ASSERT_NO_FATAL_FAILURE(agreed_run("Migrar o banco?"));
            // The recording stays pending, so the resend and the press both happen before the
            // report has a session.
            keep(app::app_update(s, report()));
        }
        // The new run replaces the task id in the state, so the id of the approved report's run is
        // saved for the check at the end.
        const std::string reported = *s.council.task_id;
        app::app_update(s, state::msg::Council{council::council_msg::ObjectionToggle{}});
        app::app_update(
            s, state::msg::Council{council::council_msg::ObjectionChanged{"Falta o custo."}});
        auto resent = app::app_update(s, state::msg::Council{council::council_msg::Resend{}});
        ASSERT_EQ(resent.job_names(), std::vector<std::string>{"council.open_task"});
        keep(std::move(resent));

        auto pressed = app::app_update(s, state::msg::Council{council::council_msg::Approve{}});
        EXPECT_TRUE(pressed.job_names().empty());
        keep(std::move(pressed));
        for (const auto& [lang, text] : refusal) {
            common::set_ui_language(lang);
            // One stored error is compared under three languages, so its text must follow the
            // language set at the time it is read.
            EXPECT_EQ(s.council.error, std::optional<std::string>(text));
        }
        s.screen = common::Screen::Council;
        s.council_mode = common::CouncilMode::Council;
        EXPECT_TRUE(kit::find_text(app::app_view(s), refusal.back().second));

        // Gathered after every step, since the opening of the new run could clear an approval that
        // had been set for a moment.
        bool approved = false;
        for (const auto& name : order.reports) {
            auto it = std::find_if(pending.begin(), pending.end(),
                                   [&](const auto& j) { return j.name == name; });
            if (it == pending.end()) continue;
            // The job is moved out and erased before it runs: applying its message can append to
            // `pending`, which may invalidate the iterator.
            auto job = std::move(*it);
            pending.erase(it);
            if (auto m = job.run()) keep(app::app_update(s, std::move(*m)));
            approved = approved || s.council.approved == std::optional<bool>(true);
        }
        EXPECT_FALSE(approved);
        EXPECT_FALSE(fs::exists(ws / ".audit"));
        // The filter on the class matters because the resent run is itself a child of the reported
        // task. Only an approval would leave an operation there.
        EXPECT_TRUE(column(pool,
                           "SELECT task_id FROM agentic_task_contracts WHERE parent_task_id = ?1 "
                           "AND task_class = 'operation'",
                           reported)
                        .empty());
        // The new run started on the report's brief.
        EXPECT_TRUE(s.council.running);
        EXPECT_EQ(s.council.run_brief, "Migrar o banco?");
        EXPECT_NE(s.council.task_id, std::optional<std::string>(reported));
        EXPECT_FALSE(s.council.report);
        EXPECT_FALSE(s.council.error) << *s.council.error;
    }
}

TEST_F(CouncilPromoteTest, ApprovingAnUnrecordedRunIsRefusedWithoutATask) {
    recorded_run();
    // Clearing the id by hand leaves a report on the screen with no record behind it.
    s.council.session_id.reset();
    approve();
    EXPECT_EQ(s.council.error,
              std::optional<std::string>("Aprovação recusada: relatório sem ledger durável."));
    // The refusal comes before the ledger is touched, so neither a child task nor a folder is
    // created.
    EXPECT_TRUE(child_tasks().empty());
    EXPECT_FALSE(fs::exists(ws / ".audit"));
}

TEST_F(CouncilPromoteTest, AnAuditLinkIsRefusedAndTheOperationFails) {
    recorded_run();
    fs::create_directories(tmp / "elsewhere");
    // The link points to an existing, writable folder, so a write that followed it would succeed
    // and show up in the emptiness check.
    fs::create_directory_symlink(tmp / "elsewhere", ws / ".audit");
    approve();
    ASSERT_TRUE(s.council.error);
    // The folder in the message is the resolved path, hence canonical(): the temporary folder may
    // itself lie behind a link.
    EXPECT_EQ(*s.council.error,
              "Falha ao salvar plano: " + (fs::canonical(ws) / ".audit").string() +
                  " não é um diretório seguro");
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    const auto children = child_tasks();
    ASSERT_EQ(children.size(), 1u);
    // The operation is opened before the file is written, so a refused folder leaves a child task
    // closed as failed and not a missing one.
    EXPECT_EQ(column(pool,
                     "SELECT status || '/' || stop_reason FROM agentic_outcomes WHERE "
                     "task_id = ?1",
                     children[0]),
              std::vector<std::string>{"failed/artifact_write_failed"});
    EXPECT_FALSE(s.council.approved);
}

TEST_F(CouncilPromoteTest, PlanFilesArePrivateWhateverTheMaskAndNeverOverwritten) {
    // Mask 0 removes no bits, so the modes must be asked for explicitly; 077 is the strict
    // opposite. Each mask has its own folder, named in decimal: 077 gives mask-63.
    for (mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const fs::path dir = tmp / ("mask-" + std::to_string(mask));
        fs::create_directories(dir / ".audit");
        // The folder exists beforehand with wider rights, so the 0700 expected below shows that an
        // existing folder is tightened as well.
        fs::permissions(dir / ".audit", fs::perms(0755));
        // The mask applies to the whole process, so it is restored before any assertion can leave
        // the test.
        const mode_t old = ::umask(mask);
        auto written = db::council::write_plan_artifact("um plano", "plan-1.md", dir);
        auto again = db::council::write_plan_artifact("outro", "plan-1.md", dir);
        ::umask(old);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(*written, ".audit/council-plans/plan-1.md");
        EXPECT_EQ(mode_of(dir / ".audit"), 0700u);
        EXPECT_EQ(mode_of(dir / ".audit" / "council-plans"), 0700u);
        EXPECT_EQ(mode_of(dir / ".audit" / "council-plans" / "plan-1.md"), 0600u);
        ASSERT_FALSE(again.ok());
        // Only the prefix is compared; what follows it is the cause of the failure.
        EXPECT_EQ(again.error().rfind("não foi possível criar o artefato: ", 0), 0u);
        EXPECT_EQ(read_file(dir / ".audit" / "council-plans" / "plan-1.md"), "um plano");
    }
    // A name that climbs out of the folder is refused as a name, before any file is made.
    EXPECT_EQ(db::council::write_plan_artifact("x", "../plan-1.md", tmp.path()).error(),
              "nome de artefato inválido");
}

TEST_F(CouncilPromoteTest, ASecondApprovalWritesASecondFileAndUpdatesTheOneMemory) {
    recorded_run();
    approve();
    ASSERT_FALSE(s.council.error) << *s.council.error;
    // Plan names carry the clock's second. Waiting 1.1 seconds puts the second approval in a later
    // second, so this test does not depend on the handling of a taken name.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    approve();
    ASSERT_FALSE(s.council.error) << *s.council.error;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws / ".audit" / "council-plans"))
        ++files;
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(
        column(pool, "SELECT id FROM zuveza_memories WHERE session_id = ?1", *s.council.session_id),
        std::vector<std::string>{"council-approved-" + *s.council.session_id});
    // The memory is shared by both approvals, but each has an operation of its own in the ledger.
    EXPECT_EQ(child_tasks().size(), 2u);
}

TEST_F(CouncilPromoteTest, TwoApprovalsInOneSecondWriteTwoFilesAndUpdateTheOneMemory) {
    recorded_run();
    // The names of this second and the next two are taken already, so both approvals meet a
    // taken name whenever the clock turns.
    const fs::path plans = ws / ".audit" / "council-plans";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // If the clock reads 100, plan-100.md, plan-101.md and plan-102.md are taken. An approval that
    // starts in second 100 and writes in 101 still meets a taken name.
    for (auto t = now; t <= now + 2; ++t) {
        const std::string name = "plan-" + std::to_string(t) + ".md";
        ASSERT_TRUE(db::council::write_plan_artifact("anterior", name, ws).ok());
    }
    approve();
    ASSERT_FALSE(s.council.error) << *s.council.error;
    approve();
    ASSERT_FALSE(s.council.error) << *s.council.error;

    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(plans)) {
        // The prepared files are told apart by their content, since their names look like those of
        // real plans.
        if (read_file(e.path()) != "anterior") written.push_back(e.path().filename().string());
    }
    ASSERT_EQ(written.size(), 2u);
    for (const auto& name : written) {
        EXPECT_EQ(name.rfind("plan-", 0), 0u) << name;
        // A numbered name: the plain one of that second was taken.
        EXPECT_EQ(std::count(name.begin(), name.end(), '-'), 2) << name;
        EXPECT_EQ(mode_of(plans / name), 0600u);
        EXPECT_EQ(read_file(plans / name),
                  "# Plano aprovado pelo operador\n\n**Brief:** Migrar o banco?\n\n" +
                      *s.council.report + "\n");
    }
    EXPECT_EQ(
        column(pool, "SELECT id FROM zuveza_memories WHERE session_id = ?1", *s.council.session_id),
        std::vector<std::string>{"council-approved-" + *s.council.session_id});
    const auto children = child_tasks();
    ASSERT_EQ(children.size(), 2u);
    // Meeting a taken name is not a failure: both operations end as promoted.
    for (const auto& op : children) {
        EXPECT_EQ(column(pool,
                         "SELECT status || '/' || stop_reason FROM agentic_outcomes WHERE "
                         "task_id = ?1",
                         op),
                  std::vector<std::string>{"succeeded/plan_promoted"});
    }
}

}  // namespace
}  // namespace tarnvik::ui::testing
