// The Scriptorium panel: refusals and notices per language, the commission, progress,
// cancel and council hand-offs, the operator texts of failures, and the replies of the
// hand-off tasks, against real research workers over scripted components.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ai/provider_texts.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "support/test_keyring.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"
#include "ui_scriptorium/worker_fixture.hpp"

namespace tarnvik::ui::research {
namespace {

using namespace std::chrono_literals;
namespace sm = research::scriptorium_msg;
namespace rw = scriptorium::worker;
using common::UiLanguage;

// Sends messages to the panel's update function, runs the one job of the returned task on the test
// thread and sends its reply back, so each hop of a commission or cancel can be checked by itself.
// A commission sets the active id first, its task then hands the job to the worker, and progress
// items lead the panel to the terminal one that ends the job. The credential store and the
// interface language outlive a single test, so the fixture resets both before and after. Stored
// keys count for the panel only once it has been told of them.
constexpr std::string_view kKeyNames[] = {
    "ANTHROPIC_API_KEY", "OPENAI_PROJECT_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "OPENCODE_API_KEY",  "MOONSHOT_API_KEY",       "ZAI_API_KEY",    "PERPLEXITY_API_KEY"};

// Runs the task's one job here and returns its message.
ScriptoriumPanelMessage run_one(ScriptoriumTask task) {
    // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
    // function that returns one.
    EXPECT_EQ(task.size(), 1u);
    auto m = task.jobs().at(0).run();
    EXPECT_TRUE(m);
    return std::move(*m);
}

// Folds the three possible outcomes into one string, so a single comparison covers them and a
// mismatch prints the error itself: the id on success, "error: " plus the text on refusal, or a
// marker if the message is of another kind.
std::string launched_text(const ScriptoriumPanelMessage& m) {
    const auto* l = std::get_if<sm::JobLaunched>(&m.v);
    if (!l) return "<not launched>";
    return l->result ? *l->result : "error: " + l->result.error();
}

// Adds a panel, the key handling and message helpers to the worker fixture. Tests adjust the
// scripted components inherited from it (source, triager, engines) before they spawn the worker
// that uses them.
class PanelTest : public scriptorium::testing::WorkerTest {
  protected:
    void SetUp() override {
        // Comes first because a failed ASSERT leaves SetUp at once, so without the test keyring no
        // key is deleted or stored.
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        scriptorium::testing::WorkerTest::SetUp();
        clear_keys();
        common::set_ui_language(UiLanguage::Pt);
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, so the guard is repeated here;
        // otherwise clear_keys would delete credentials from a store that is not the test one.
        if (!tarnvik::testing::has_test_keyring()) return;
        clear_keys();
        common::set_ui_language(UiLanguage::Pt);
    }
    static void clear_keys() {
        // The result is dropped on purpose: a name with nothing stored under it is a normal case
        // here.
        for (auto n : kKeyNames) (void)process_security::delete_builtin_credential(n);
    }
    static void store_key(std::string_view name) {
        // A failure here ends only this helper, not the test that called it, though the test is
        // still marked as failed.
        ASSERT_TRUE(process_security::store_builtin_credential(name, "test-key-never-sent").ok());
    }
    // What the shell's read of the keys tells the panel of the research keys stored.
    void check_keys() {
        // Stands for a finished read of the keys. The outcome goes into the panel, so call this
        // after storing keys and again whenever the panel is replaced by a fresh one.
        common::KeysRead read;
        read.state = common::KeysRead::State::Read;
        cloud_key_checked(panel, read, research_cloud_key_present([](std::string_view name) {
                              return process_security::load_builtin_credential(name);
                          }));
    }
    common::ScriptoriumWorker shell_worker(bool with_pool = false) {
        return wrap_worker(spawn(with_pool));
    }
    ScriptoriumTask send(ScriptoriumPanelMessage m,
                         const std::optional<common::ScriptoriumWorker>& w) {
        // The panel is changed in place and only the task comes back. Nothing in the task has run
        // yet, so a test can look at the panel between the request and its reply.
        return research_update(panel, std::move(m), ResearchContext{w}).task;
    }
    // Feeds the worker's items to the panel until the job's terminal one.
    void follow(const common::ScriptoriumWorker& w, const std::string& id) {
        scriptorium::testing::ProgressReader reader{w.progress_rx};
        // Collects everything up to the job's terminal item first and replays it afterwards in the
        // order received, so the panel is only touched from the test thread. The items are moved
        // out, which leaves the reader's list used up.
        ASSERT_TRUE(reader.terminal_of(id));
        for (auto& p : reader.seen) (void)send(sm::ProgressTick{std::move(p)}, w);
    }
    ScriptoriumPanelState panel;
};

TEST_F(PanelTest, BootDefaults) {
    EXPECT_EQ(panel.prompt, "Compare post-training ternarization approaches for 7B-class LLMs.");
    EXPECT_EQ(panel.tier, "core");
    // The defaults reach into later tests: a commission from an untouched panel turns "report"
    // into ArtifactType::Discovery and carries the budget of 12.0 into its question.
    EXPECT_EQ(panel.artifact_type, "report");
    EXPECT_DOUBLE_EQ(panel.budget_usd, 12.0);
    EXPECT_FALSE(panel.running());
    EXPECT_FALSE(panel.status_text);
}

// The panel logs under the target its log filters are written with: a filter that lets
// only that target through at info level keeps the record of a launch.
TEST_F(PanelTest, ALaunchIsLoggedUnderThePanelsTarget) {
    struct Keep : log::Sink {
        std::vector<std::string> messages;
        void write(const log::Record& r) override { messages.emplace_back(r.message); }
    };
    auto keep = std::make_shared<Keep>();
    // Everything else is held to warn, so the info record of the launch gets through only if its
    // target matches this name exactly or lies below it.
    auto filter =
        log::Filter::parse("warn,tarnvik_ruvuze_lib::ui::components::scriptoriumpanel=info");
    ASSERT_TRUE(filter);
    log::install(*filter, {keep});
    (void)send(sm::JobLaunched{common::TextResult<std::string>(std::string("job-t"))},
               std::nullopt);
    // Logging is process-wide, so the sink is removed before the check; later tests then don't
    // write into it, whatever the comparison gives.
    log::uninstall();
    EXPECT_EQ(keep->messages, std::vector<std::string>{"Scriptorium job launched: job-t"});
}

TEST_F(PanelTest, RefusalsShowTheirNoticeInTheInterfaceLanguage) {
    // A row says which conditions hold (a worker, a research key, a prompt) and whether RetryLast
    // is sent in place of CommissionJob. Each row breaks one condition and keeps the others, so
    // its notice shows which check refused.
    struct Case {
        const char* what;
        bool worker;
        bool key;
        std::string prompt;
        bool retry;
        UiLanguage lang;
        std::string notice;
    };
    const Case cases[] = {
        {"no worker", false, true, "q", false, UiLanguage::Pt,
         "O Scriptorium não pôde ser inicializado. Reinicie o app após verificar o banco e a "
         "configuração do sistema."},
        {"no worker", false, true, "q", false, UiLanguage::En,
         "The Scriptorium could not be initialized. Restart the app after checking the "
         "database and system configuration."},
        {"blank prompt", true, true, " \t ", false, UiLanguage::Pt,
         "Escreva uma pergunta antes de iniciar a pesquisa."},
        {"blank prompt", true, true, "  ", false, UiLanguage::Zh, "开始研究前请先写一个问题。"},
        {"no cloud key", true, false, "q", false, UiLanguage::Pt,
         "Nenhuma IA de nuvem está configurada. Abra Brains, configure um provedor e use "
         "TESTAR."},
        {"no cloud key", true, false, "q", false, UiLanguage::En,
         "No cloud AI is configured. Open Brains, set up a provider and use TEST."},
        {"nothing to repeat", true, true, "q", true, UiLanguage::Pt,
         "Nenhum job disponível para repetir."},
        {"nothing to repeat", true, true, "q", true, UiLanguage::Zh, "没有可重复的任务。"},
    };
    auto w = shell_worker();
    for (const auto& c : cases) {
        // Keys last from one row to the next, so each row starts from none. Without this, the rows
        // with no cloud key would still find the one stored by the rows before them.
        clear_keys();
        // A Perplexity key alone is no research brain.
        store_key("PERPLEXITY_API_KEY");
        if (c.key) store_key("OPENCODE_API_KEY");
        common::set_ui_language(c.lang);
        // A fresh panel has no last question, which is what the retry rows need, and no notice
        // left from the previous row. It has also not been told of the keys, hence the check_keys
        // that follows.
        panel = ScriptoriumPanelState{};
        check_keys();
        panel.prompt = c.prompt;
        panel.commissioning = !c.worker;  // a missing worker also ends a commissioning
        std::optional<common::ScriptoriumWorker> worker;
        if (c.worker) worker = w;
        auto task = c.retry ? send(sm::RetryLast{}, worker) : send(sm::CommissionJob{}, worker);
        // A refusal has to leave nothing behind: no task to run, no active id and no commissioning
        // flag, or the panel would look busy with a job that was never handed over.
        EXPECT_TRUE(task.is_none()) << c.what;
        EXPECT_EQ(panel.status_text, std::optional<std::string>(c.notice)) << c.what;
        EXPECT_FALSE(panel.commissioning) << c.what;
        EXPECT_FALSE(panel.active_job_id) << c.what;
    }
}

TEST_F(PanelTest, ACommissionRunsToItsBundleAndABusyPanelStartsNothingMore) {
    store_key("OPENCODE_API_KEY");
    check_keys();
    auto w = shell_worker();
    panel.prompt = "  ternary weights";
    auto task = send(sm::CommissionJob{}, w);
    EXPECT_EQ(task.job_names(), std::vector<std::string>{"scriptorium_commission"});
    // The id is chosen by the panel during the update, before the task runs, so progress can be
    // matched to the job even if it arrives ahead of the launch reply.
    ASSERT_TRUE(panel.active_job_id);
    const std::string id = *panel.active_job_id;
    // "job-" takes 4 of the 40 characters, leaving 36, the length of a UUID written with hyphens.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id.rfind("job-", 0), 0u);
    EXPECT_TRUE(panel.commissioning);
    ASSERT_TRUE(panel.last_question);
    // The two leading blanks are kept. Trimming serves only to decide whether a prompt is blank,
    // and doesn't change the question that is sent.
    EXPECT_EQ(panel.last_question->raw_prompt, "  ternary weights");
    EXPECT_EQ(panel.last_question->refined, "  ternary weights");
    EXPECT_EQ(panel.last_question->artifact_type, common::ArtifactType::Discovery);
    EXPECT_EQ(panel.last_question->commissioned_by, "operator");
    EXPECT_EQ(panel.last_question->domain_filters, (std::vector<std::string>{"cs.AI", "cs.LG"}));
    EXPECT_DOUBLE_EQ(panel.last_question->budget_usd, 12.0);

    // Busy: a second commission starts nothing and says nothing.
    EXPECT_TRUE(send(sm::CommissionJob{}, w).is_none());
    // A retry is held back by the same busy state, even though a last question now exists to
    // repeat.
    EXPECT_TRUE(send(sm::RetryLast{}, w).is_none());
    EXPECT_FALSE(panel.status_text);

    auto launched = run_one(std::move(task));
    EXPECT_EQ(launched_text(launched), id);
    (void)send(std::move(launched), w);
    // The launch reply ends the commissioning phase, but the job stays active under the same id;
    // from here only its terminal item ends it.
    EXPECT_FALSE(panel.commissioning);
    EXPECT_EQ(panel.active_job_id, std::optional<std::string>(id));

    // Runs the job to its end. The terminal item clears the active id and hands its bundle to the
    // panel, with no failure mark and no notice.
    follow(w, id);
    EXPECT_FALSE(panel.active_job_id);
    EXPECT_FALSE(panel.running());
    EXPECT_FALSE(panel.status_text);
    EXPECT_FALSE(panel.last_job_failed);
    ASSERT_TRUE(panel.bundle);
    EXPECT_EQ(panel.bundle->id, "bundle-" + id);
    // Items stay ordered by layer; none keeps a bundle of its own.
    for (size_t i = 1; i < panel.progress_items.size(); ++i)
        EXPECT_LE(panel.progress_items[i - 1].layer, panel.progress_items[i].layer);
    for (const auto& p : panel.progress_items) EXPECT_FALSE(p.bundle);
}

TEST_F(PanelTest, ACouncilBriefIsCommissionedByTheCouncilAndRetriedUnchanged) {
    store_key("ANTHROPIC_API_KEY");
    check_keys();
    source->found.clear();  // the job fails at sourcing
    auto w = shell_worker();
    // Loading a brief only prepares the panel. The session and task ids and the council mark wait
    // there until the next commission picks them up.
    scriptorium_panel_load_brief(panel, "brief text", "session-1", "task-1");
    EXPECT_EQ(panel.artifact_type, "brief");
    EXPECT_TRUE(panel.from_council);
    auto task = send(sm::CommissionJob{}, w);
    ASSERT_TRUE(panel.last_question);
    EXPECT_EQ(panel.last_question->artifact_type, common::ArtifactType::Brief);
    EXPECT_EQ(panel.last_question->commissioned_by, "council");
    EXPECT_EQ(panel.last_question->parent_session_id, std::optional<std::string>("session-1"));
    EXPECT_EQ(panel.last_question->parent_task_id, std::optional<std::string>("task-1"));
    // The commission uses up the council marks, so a later question typed by the operator isn't
    // attributed to the council. The stored last question keeps them, and the retry below depends
    // on that.
    EXPECT_FALSE(panel.from_council);
    EXPECT_FALSE(panel.parent_session_id);
    // Kept in a local because the terminal item read by follow clears the panel's active id.
    const std::string id = *panel.active_job_id;
    (void)send(run_one(std::move(task)), w);
    follow(w, id);
    EXPECT_TRUE(panel.last_job_failed);
    // A job that fails after its launch gets the "Pesquisa falhou: " prefix in front of the
    // operator text for the cause.
    EXPECT_EQ(panel.status_text,
              std::optional<std::string>(
                  "Pesquisa falhou: Nenhuma fonte acadêmica válida foi encontrada. Reformule a "
                  "pergunta com outros termos ou verifique o acesso ao arXiv."));

    auto retry = send(sm::RetryLast{}, w);
    ASSERT_FALSE(retry.is_none());
    ASSERT_TRUE(panel.active_job_id);
    // The question is repeated but the id is new, since the worker refuses an id it has already
    // been given. The retry's task is not run here, so no second job starts.
    EXPECT_NE(*panel.active_job_id, id);
    EXPECT_EQ(panel.last_question->commissioned_by, "council");
    EXPECT_EQ(panel.last_question->parent_task_id, std::optional<std::string>("task-1"));
}

TEST_F(PanelTest, AQuestionOverTheLedgersLimitIsRefusedBeforeCommissioning) {
    store_key("OPENCODE_API_KEY");
    check_keys();
    // Spawned with the pool, because this test also checks what the refused and the accepted
    // questions leave in the task ledger.
    auto w = shell_worker(true);
    struct Case {
        UiLanguage lang;
        std::string notice;
    };
    const Case cases[] = {
        {UiLanguage::Pt,
         "A pergunta tem 16001 caracteres; o limite é 16000. Encurte-a antes de iniciar a "
         "pesquisa."},
        {UiLanguage::En,
         "The question has 16001 characters; the limit is 16000. Shorten it before starting "
         "the research."},
        {UiLanguage::Zh, "问题有 16001 个字符，上限为 16000。请先缩短后再开始研究。"},
    };
    std::string too_long;
    for (int i = 0; i < 16001; ++i) too_long += "é";  // characters count, not bytes
    for (const auto& c : cases) {
        common::set_ui_language(c.lang);
        // No check_keys after this reset: the length notice appears on a panel that has been told
        // of no key, so length is checked ahead of the cloud key.
        panel = ScriptoriumPanelState{};
        panel.prompt = too_long;
        EXPECT_TRUE(send(sm::CommissionJob{}, w).is_none());
        EXPECT_EQ(panel.status_text, std::optional<std::string>(c.notice));
        EXPECT_FALSE(panel.commissioning);
        EXPECT_FALSE(panel.active_job_id);
        EXPECT_FALSE(panel.last_question);
        EXPECT_FALSE(panel.last_job_failed);  // nothing to retry
    }
    // The three refusals happened before anything reached the ledger, so it holds no task for
    // them.
    EXPECT_EQ(ask("SELECT COUNT(*) FROM agentic_task_state WHERE task_id != ?1", ""), "0");

    // At the limit the ledger takes it.
    common::set_ui_language(UiLanguage::Pt);
    panel = ScriptoriumPanelState{};
    check_keys();
    // substr counts bytes and "é" takes two in UTF-8, so this removes exactly one character: 16001
    // characters in 32002 bytes become 16000 in 32000. A limit counted in bytes would still refuse
    // it.
    panel.prompt = too_long.substr(2);
    auto task = send(sm::CommissionJob{}, w);
    ASSERT_FALSE(task.is_none());
    const std::string id = *panel.active_job_id;
    EXPECT_EQ(launched_text(run_one(std::move(task))), id);
    // Only the existence of the ledger row is checked. The job goes on running beside the test, so
    // its status at this moment isn't fixed.
    EXPECT_NE(task_status(id), "<none>");
}

TEST_F(PanelTest, ALedgerRefusalAndTheJobsOwnFailuresHaveTheirOwnTexts) {
    store_key("OPENCODE_API_KEY");
    check_keys();
    // A ledger that refuses the job: the planner takes no research contract without a model.
    auto refusing = wrap_worker(spawn(true, {}));
    auto task = send(sm::CommissionJob{}, refusing);
    (void)send(run_one(std::move(task)), refusing);
    EXPECT_TRUE(panel.last_job_failed);
    EXPECT_FALSE(panel.active_job_id);
    // The refusal arrives in the launch reply, before the job has run, so the text stands alone
    // without the "Pesquisa falhou: " prefix that the second half of this test expects.
    EXPECT_EQ(panel.status_text,
              std::optional<std::string>(
                  "O ledger de tarefas recusou esta pesquisa; o motivo está no log."));

    // A triage that costs more than the budget.
    triager->cost = 100.0;
    // The scripted triage cost of 100 goes far past the default budget of 12.0. This worker
    // accepts the launch, so here the failure comes later, through the job's terminal progress
    // item.
    auto w = shell_worker(true);
    panel = ScriptoriumPanelState{};
    check_keys();
    task = send(sm::CommissionJob{}, w);
    const std::string id = *panel.active_job_id;
    (void)send(run_one(std::move(task)), w);
    follow(w, id);
    EXPECT_TRUE(panel.last_job_failed);
    EXPECT_EQ(panel.status_text,
              std::optional<std::string>(
                  "Pesquisa falhou: O orçamento da pesquisa não cobre esta etapa; a pesquisa parou "
                  "e o que já foi gasto está registrado."));
}

TEST_F(PanelTest, CancelThroughThePanelSkipsTheRunningItems) {
    store_key("OPENCODE_API_KEY");
    check_keys();
    // Both engines hold their stage until a cancel reaches them. Without this the job could finish
    // by itself before the test cancels it.
    engine_a->block_until_cancelled = true;
    engine_b->block_until_cancelled = true;
    auto w = wrap_worker(spawn(true));
    auto task = send(sm::CommissionJob{}, w);
    const std::string id = *panel.active_job_id;
    (void)send(run_one(std::move(task)), w);
    // Waits until both engines are inside their stage, at most 500 rounds of 10 ms, or about 5
    // seconds. If the time runs out the loop just ends and the checks below decide.
    for (int i = 0; i < 500 && !(engine_a->entered && engine_b->entered); ++i)
        std::this_thread::sleep_for(10ms);
    // One reader serves the whole test: it takes the early items now and finds the terminal one
    // after the cancel.
    scriptorium::testing::ProgressReader reader{w.progress_rx};
    reader.drain(100ms);
    // Takes each item by value, unlike follow, so the reader's own list stays whole for its later
    // use.
    for (auto p : reader.seen) (void)send(sm::ProgressTick{std::move(p)}, w);
    // Makes the check after the cancel meaningful: with no running layer here, "none running"
    // would hold there whatever the cancel did.
    ASSERT_TRUE(panel.any_layer_running());

    auto cancel = send(sm::CancelActive{}, w);
    EXPECT_EQ(cancel.job_names(), std::vector<std::string>{"scriptorium_cancel"});
    EXPECT_EQ(panel.active_job_id, std::optional<std::string>(id));  // until the reply
    auto cancelled = run_one(std::move(cancel));
    const auto* c = std::get_if<sm::JobCancelled>(&cancelled.v);
    ASSERT_TRUE(c && c->result);
    EXPECT_EQ(*c->result, id);
    (void)send(std::move(cancelled), w);
    // The reply alone frees the panel and ends its running items. The worker's terminal item has
    // not been read yet at this point.
    EXPECT_FALSE(panel.active_job_id);
    EXPECT_FALSE(panel.any_layer_running());
    // The worker's side of the same cancel: its terminal item is Skipped, not Failed, and both the
    // job's row and its ledger task end as cancelled.
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, common::LayerState::Skipped);
    EXPECT_EQ(row(id, "status"), "cancelled");
    EXPECT_EQ(task_status(id), "cancelled");
}

TEST_F(PanelTest, ProgressItemsMergeSortAndEndJobs) {
    // Builds an item by hand, since merging and sorting depend only on job, layer, source and
    // state. No worker runs in this test; the messages sent here need none.
    auto item = [](std::string job, uint8_t layer, std::optional<std::string> src,
                   common::LayerState st, std::string message, bool terminal = false) {
        common::JobProgress p;
        p.job_id = std::move(job);
        p.layer = layer;
        p.source = std::move(src);
        p.state = st;
        p.message = std::move(message);
        p.terminal = terminal;
        return p;
    };
    using LS = common::LayerState;
    std::optional<common::ScriptoriumWorker> none;
    (void)send(sm::ProgressTick{item("job-a", 3, "arxiv", LS::Running, "b")}, none);
    (void)send(sm::ProgressTick{item("job-a", 3, std::nullopt, LS::Running, "a")}, none);
    (void)send(sm::ProgressTick{item("job-a", 1, std::nullopt, LS::Running, "first")}, none);
    (void)send(sm::ProgressTick{item("job-a", 1, std::nullopt, LS::Complete, "again")}, none);
    // Four items leave three entries, because an item with the same job, layer and source replaces
    // the earlier one: "again" took the place of "first". Layer 1 then comes before layer 3, and
    // within layer 3 the entry without a source ("a") stands before "arxiv" ("b"), although it
    // arrived later.
    ASSERT_EQ(panel.progress_items.size(), 3u);
    EXPECT_EQ(panel.progress_items[0].message, "again");
    EXPECT_EQ(panel.progress_items[1].message, "a");
    EXPECT_EQ(panel.progress_items[2].message, "b");

    // A source failure reads as its operator text; a 404 as a missing resource.
    (void)send(sm::ProgressTick{item("job-a", 3, "arxiv", LS::Failed, "HTTP 404")}, none);
    EXPECT_EQ(panel.progress_items[2].message,
              "A fonte não encontrou o recurso solicitado. As demais fontes continuam sendo "
              "processadas.");

    // A terminal item before JobLaunched: the job does not become active afterwards.
    panel.commissioning = true;
    // Sets up the state between a commission and its launch reply, the gap in which a very short
    // job can already send its terminal item.
    panel.active_job_id = "job-b";
    common::JobProgress end =
        item("job-b", 11, std::nullopt, LS::Complete, "Pesquisa concluída", true);
    common::ResearchBundle b;
    b.id = "bundle-job-b";
    end.bundle = scriptorium::Box<common::ResearchBundle>(b);
    (void)send(sm::ProgressTick{std::move(end)}, none);
    // The terminal item ends the commissioning flag as well as the active id. Were the flag left
    // set, the panel would stay busy and refuse the next question.
    EXPECT_FALSE(panel.running());
    ASSERT_TRUE(panel.bundle);
    (void)send(sm::JobLaunched{common::TextResult<std::string>(std::string("job-b"))}, none);
    EXPECT_FALSE(panel.active_job_id);

    // JobCancelled skips the job's Running items only.
    (void)send(sm::JobCancelled{common::TextResult<std::string>(std::string("job-a"))}, none);
    // The entry "a" was still Running until now. The failed arxiv entry and the completed layer 1
    // already had a final state, and the next line checks that layer 1 kept its own.
    for (const auto& p : panel.progress_items) EXPECT_NE(p.state, LS::Running);
    EXPECT_EQ(panel.progress_items[0].state, LS::Complete);

    // A failed cancel keeps the job and says so.
    panel.active_job_id = "job-c";
    (void)send(
        sm::JobCancelled{common::TextResult<std::string>(Err(std::string("channel closed")))},
        none);
    EXPECT_EQ(panel.active_job_id, std::optional<std::string>("job-c"));
    ASSERT_TRUE(panel.status_text);
    // rfind with position 0 tests for a prefix. Only the opening sentence is fixed here; the
    // explanation after it is left open.
    EXPECT_EQ(panel.status_text->rfind("Não foi possível cancelar a pesquisa. ", 0), 0u);
}

TEST_F(PanelTest, FailureTextsSpeakTheInterfaceLanguage) {
    struct Case {
        UiLanguage lang;
        std::string text;
        // True when a single source or engine failed while the job goes on, so the text says the
        // others continue; false when the failure ended the research as a whole.
        bool from_source;
        std::string expected;
    };
    const std::string unknown = "something odd happened";
    // The input texts stay as they are whatever the interface language; only the output follows
    // it. Amounts and details in the input, such as "$12.0100 de $12.0000", are used to recognise
    // the kind of failure at most and don't appear in the result.
    const Case cases[] = {
        {UiLanguage::Pt, unknown, false,
         "A pesquisa não foi concluída. Tente novamente; se persistir, teste os brains "
         "configurados."},
        {UiLanguage::Pt, unknown, true,
         "A fonte ou engine não concluiu esta etapa. As demais fontes continuam sendo "
         "processadas."},
        {UiLanguage::En, unknown, false,
         "The research did not complete. Try again; if it persists, test the configured "
         "brains."},
        {UiLanguage::En, unknown, true,
         "The source or engine did not complete this step. The remaining sources are still "
         "being processed."},
        {UiLanguage::Zh, unknown, false, "研究未完成。请重试；若持续出现，请测试已配置的 brain。"},
        {UiLanguage::En, "HTTP 404 at the source", true,
         "The source did not find the requested resource. The remaining sources are still "
         "being processed."},
        {UiLanguage::Zh, "HTTP 404", true, "该来源未找到所请求的资源。其余来源仍在处理中。"},
        // Failures that are not the provider's.
        {UiLanguage::Pt, "Nenhuma fonte acadêmica válida foi encontrada", false,
         "Nenhuma fonte acadêmica válida foi encontrada. Reformule a pergunta com outros "
         "termos ou verifique o acesso ao arXiv."},
        {UiLanguage::En, "Nenhuma fonte acadêmica válida foi encontrada", false,
         "No valid academic source was found. Rephrase the question with other terms or check "
         "access to arXiv."},
        {UiLanguage::Zh, "Nenhuma fonte acadêmica válida foi encontrada", false,
         "未找到有效的学术来源。请换用其他措辞重新提问，或检查能否访问 arXiv。"},
        {UiLanguage::Pt, "Orçamento do Scriptorium esgotado", false,
         "O orçamento da pesquisa não cobre esta etapa; a pesquisa parou e o que já foi gasto "
         "está registrado."},
        {UiLanguage::En, "Orçamento excedido na etapa síntese: $12.0100 de $12.0000", false,
         "The research budget does not cover this step; the research stopped and what was "
         "already spent is recorded."},
        {UiLanguage::Zh, "Orçamento insuficiente para gerar uma resposta", false,
         "研究预算不足以完成此步骤；研究已停止，已花费的金额已记录。"},
        {UiLanguage::Pt, "contrato inválido: goal inválido", false,
         "O ledger de tarefas recusou esta pesquisa; o motivo está no log."},
        {UiLanguage::En, "transição agentic inválida: running -> succeeded", false,
         "The task ledger refused this research; the reason is in the log."},
        {UiLanguage::Zh, "SQLite agentic: database is locked", false,
         "任务账本拒绝了本次研究；原因已记录在日志中。"},
    };
    for (const auto& c : cases) {
        common::set_ui_language(c.lang);
        EXPECT_EQ(scriptorium_error_text(c.text, c.from_source), c.expected) << c.text;
    }
    // A classified provider failure keeps the provider's own text.
    common::set_ui_language(UiLanguage::En);
    const std::string limited = scriptorium_error_text("429 rate limit", false);
    EXPECT_EQ(limited, ai::humanize_provider_error("429 rate limit"));
    // Guards against a fall back to the general "The research did not complete" text, which would
    // hide that the provider limited the rate.
    EXPECT_FALSE(limited.starts_with("The research"));
    // Without the source flag a 404 is a provider failure like any other.
    EXPECT_EQ(scriptorium_error_text("HTTP 404", false), ai::humanize_provider_error("HTTP 404"));
}

TEST_F(PanelTest, HandOffTasksReplyWithTheirOwnTexts) {
    // A known id: refused before anything is sent.
    auto w = shell_worker();
    const std::string id = scriptorium::testing::new_job_id();
    // Submitted straight to the worker, past the panel, so that the id is already taken when the
    // task offers it again.
    ASSERT_TRUE(research_worker(w)->submit_job(id, scriptorium::testing::operator_question("x")));
    EXPECT_EQ(launched_text(run_one(commission_job_task(id, {}, w))),
              "error: identificador de pesquisa duplicado");
    // A cancel of a job the worker no longer knows still comes back with its id.
    auto c = run_one(cancel_job_task("job-gone", w));
    ASSERT_TRUE(std::get<sm::JobCancelled>(c.v).result);

    // A worker whose loop has ended.
    rw::ScriptoriumWorker ended = spawn(false);
    {
        // The receiver is destroyed with ch at the end of this block while the handle keeps a
        // sender, which is how a handle looks once its loop has stopped. The handle is wrapped
        // only afterwards, with the closed channel in place.
        auto ch = runtime::bounded_channel<rw::WorkerCommand>(1);
        ended.cmd_tx = ch.tx;
    }
    auto gone = wrap_worker(ended);
    EXPECT_EQ(launched_text(run_one(commission_job_task("job-x", {}, gone))),
              "error: channel closed");
    // Cancelling fails here, unlike for an unknown job above: what counts is whether the command
    // can be handed over, not whether the job exists.
    auto cg = run_one(cancel_job_task("job-x", gone));
    EXPECT_EQ(std::get<sm::JobCancelled>(cg.v).result.error(), "channel closed");
    // A fed handle has no worker behind it.
    EXPECT_EQ(launched_text(run_one(commission_job_task("job-y", {}, new_scriptorium_worker()))),
              "error: channel closed");

    // A loop that drops Start without answering.
    rw::ScriptoriumWorker mute = spawn(false);
    auto ch = runtime::bounded_channel<rw::WorkerCommand>(64);
    mute.cmd_tx = ch.tx;
    // Takes one command and lets it go unanswered. Delivery itself succeeds, so the error differs
    // from "channel closed": it says that the worker ended before accepting the job.
    std::thread reader([rx = std::move(ch.rx)]() mutable { (void)rx.recv(); });
    EXPECT_EQ(launched_text(run_one(commission_job_task("job-z", {}, wrap_worker(mute)))),
              "error: scriptorium worker encerrou antes de aceitar o job");
    // Joined before it goes out of scope, because destroying a std::thread that is still joinable
    // terminates the program.
    reader.join();
}

TEST_F(PanelTest, AFullCommandChannelMakesTheTasksWaitNotFail) {
    rw::ScriptoriumWorker h = spawn(false);
    // Puts a channel that nobody reads behind the handle, so the test alone decides when a slot
    // becomes free.
    auto ch = runtime::bounded_channel<rw::WorkerCommand>(rw::kCommandCapacity);
    h.cmd_tx = ch.tx;
    // Takes every slot; each of these cancels still fits, so the next command is the first to find
    // the channel full.
    for (size_t i = 0; i < rw::kCommandCapacity; ++i)
        ASSERT_TRUE(h.cancel_job("job-" + std::to_string(i)));
    auto shell = wrap_worker(h);
    // Atomic because the test thread reads it while the other one is running. The result in got is
    // a plain value, read only after the join.
    std::atomic<bool> done{false};
    std::optional<ScriptoriumPanelMessage> got;
    std::thread waiting([&] {
        got = run_one(cancel_job_task("job-late", shell));
        done = true;
    });
    // Gives the task time to reach the full channel. An implementation that failed at once instead
    // of waiting would have set done by then.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load());
    (void)ch.rx.recv();  // one slot frees
    waiting.join();
    ASSERT_TRUE(got);
    // The reply names the job although no loop has handled the command: a cancel task succeeds
    // once its command is in the channel.
    EXPECT_EQ(std::get<sm::JobCancelled>(got->v).result.value(), "job-late");
}

}  // namespace
}  // namespace tarnvik::ui::research
