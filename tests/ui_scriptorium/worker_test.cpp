// The research worker on a real SQLite file and ledger: accepted, refused, finished, failed
// and cancelled jobs, the rows and ledger tasks they leave and their terminal items.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "ui_scriptorium/worker_fixture.hpp"

namespace tarnvik::scriptorium::testing {
namespace {

// Follows one job through all the layers and checks that its terminal item, its row, its ledger
// task and the worker's two maps tell the same story.
TEST_F(WorkerTest, AFinishedJobIsDoneWithItsBundleAndStaysKnown) {
    auto w = spawn();
    ProgressReader reader{w.progress_rx};
    const std::string id = new_job_id();
    // Success here means only that the job was accepted; how it ended comes later, in the terminal
    // item.
    ASSERT_TRUE(w.submit_job(id, operator_question("ternary quantization of 7B models")));
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, LayerState::Complete);
    EXPECT_EQ(end->layer_name, "Pipeline");
    EXPECT_EQ(end->message, "Pesquisa concluída");
    EXPECT_FLOAT_EQ(end->pct, 1.0f);
    ASSERT_TRUE(end->bundle);
    EXPECT_EQ(end->bundle->id, "bundle-" + id);
    // `seen` also holds the terminal item, so more than 5 means at least five items came before
    // it.
    EXPECT_GT(reader.seen.size(), 5u);  // the layers' own items came first
    // Nothing waits between the terminal item and these reads, so the worker has to write the row
    // and close the ledger task before it sends that item.
    EXPECT_EQ(row(id, "status"), "done");
    EXPECT_EQ(row(id, "bundle_id"), "bundle-" + id);
    EXPECT_NE(row(id, "finished_at"), "<none>");
    EXPECT_EQ(task_status(id), "succeeded");
    {
        // The worker's threads use the same maps, so they are read under their mutex, and each
        // lock ends with its block before the next call into the worker.
        std::lock_guard lock(w.bundles->mu);
        ASSERT_EQ(w.bundles->value.count(id), 1u);
        EXPECT_EQ(w.bundles->value.at(id).id, "bundle-" + id);
    }
    {
        std::lock_guard lock(w.jobs->mu);
        EXPECT_EQ(w.jobs->value.at(id).status, "done");
        EXPECT_EQ(w.jobs->value.at(id).bundle_id, "bundle-" + id);
    }
    // Finished jobs stay in the table: the id is refused again.
    auto again = w.submit_job(id, operator_question("anything"));
    // The refusal depends on the id being known, not on the job still running or on the question,
    // which is a different one here.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "identificador de pesquisa duplicado");
}

// The real store whose first row write fails.
class FailingSaveStore : public ResearchStore, public JobProgressStore {
  public:
    // Implements both store interfaces, since the runtime takes the job store and the progress
    // store separately and both must lead to the same rows.
    explicit FailingSaveStore(db::DbPool pool) : real_(std::move(pool)) {}
    ResearchResult<std::optional<ResearchBundle>> find_prior_art(const ResearchQuestion& q,
                                                                 double t) const override {
        return real_.find_prior_art(q, t);
    }
    ResearchStatus save_bundle(const ResearchBundle& b) const override {
        return real_.save_bundle(b);
    }
    ResearchStatus save_job(const ResearchJob& job) const override {
        // Only the "queued" save fails; a save with another status reaches the real store. The
        // text has 801 characters, so the cut to 500 in the item can be told from the full text
        // kept elsewhere.
        if (job.status == "queued") return Err(Error(std::string(800, 'x') + "é"));
        return real_.save_job(job);
    }
    ResearchResult<std::vector<ResearchJob>> list_jobs() const override {
        return real_.list_jobs();
    }
    ResearchResult<std::optional<ResearchBundle>> load_bundle(
        std::string_view job_id) const override {
        return real_.load_bundle(job_id);
    }
    ResearchStatus update_job_progress(std::string_view job_id, std::string_view status,
                                       uint8_t layer, double cost) const override {
        return real_.update_job_progress(job_id, status, layer, cost);
    }

  private:
    LocalResearchStore real_;
};

// Two workers run in turn on the same database: one whose job fails before the pipeline starts,
// one whose job fails inside it.
TEST_F(WorkerTest, FailuresEndInAnErrorRowAndAFailedItemCutTo500Characters) {
    // A first save that fails: the pipeline never runs.
    auto failing = std::make_shared<FailingSaveStore>(*pool_);
    ResearchRuntime rt = runtime();
    // Both roles are replaced in this copy of the runtime; the fixture's own store stays as it was
    // for the second worker.
    rt.store = failing;
    rt.progress_store = failing;
    auto w = ScriptoriumWorker::spawn(rt, pool_, {"opencode:glm-5.2"});
    ProgressReader reader{w.progress_rx};
    const std::string id = new_job_id();
    ASSERT_TRUE(w.submit_job(id, operator_question("first save fails")));
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, LayerState::Failed);
    EXPECT_EQ(end->message, std::string(500, 'x'));
    // No source was searched, which shows that the failure came before the first layer that needs
    // one.
    EXPECT_EQ(source->calls.load(), 0);
    // The ledger task was already open when the save failed, so the worker has to close it as
    // failed and not leave it running.
    EXPECT_EQ(task_status(id), "failed");
    EXPECT_EQ(stop_reason(id), "pipeline_failed");
    {
        std::lock_guard lock(w.jobs->mu);
        EXPECT_EQ(w.jobs->value.at(id).status, "error");
        // The map keeps all 801 characters; only the progress item is shortened.
        EXPECT_EQ(w.jobs->value.at(id).error_msg, std::string(800, 'x') + "é");
    }

    // A pipeline that fails at sourcing: the whole text in the row, the ledger closed failed.
    source->found.clear();
    auto w2 = spawn();
    ProgressReader reader2{w2.progress_rx};
    const std::string id2 = new_job_id();
    ASSERT_TRUE(w2.submit_job(id2, operator_question("nothing to find")));
    auto end2 = reader2.terminal_of(id2);
    ASSERT_TRUE(end2);
    EXPECT_EQ(end2->state, LayerState::Failed);
    // Item and row must name the same layer, here 3, where the search for sources came back empty.
    EXPECT_EQ(end2->layer, 3);
    EXPECT_EQ(end2->message, "Nenhuma fonte acadêmica válida foi encontrada");
    EXPECT_EQ(row(id2, "status"), "error");
    EXPECT_EQ(row(id2, "current_layer"), "3");
    EXPECT_EQ(row(id2, "error_msg"), "Nenhuma fonte acadêmica válida foi encontrada");
    EXPECT_EQ(task_status(id2), "failed");
    EXPECT_EQ(stop_reason(id2), "pipeline_failed");
}

// The row and the missing ledger task together show that the job store does not depend on the
// worker's pool.
TEST_F(WorkerTest, WithoutAPoolNoLedgerIsTouchedAndTheJobEndsDone) {
    auto w = spawn(false);
    ProgressReader reader{w.progress_rx};
    const std::string id = new_job_id();
    ASSERT_TRUE(w.submit_job(id, operator_question("no ledger here")));
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, LayerState::Complete);
    EXPECT_EQ(row(id, "status"), "done");
    EXPECT_EQ(task_status(id), "<none>");
}

TEST_F(WorkerTest, ALedgerRefusalIsTheReplyAndLeavesNoTrace) {
    auto capture = std::make_shared<log::CaptureSink>();
    // The sink is installed for the whole process, so it is set before the worker starts and
    // removed at the end of the test.
    log::install(*log::Filter::parse("info"), {capture});
    // The planner refuses a research contract without an allowed model.
    auto w = spawn(true, {});
    const std::string id = new_job_id();
    // The refusal is the return value of submit_job itself, so this test needs no progress reader.
    auto first = w.submit_job(id, operator_question("refused"));
    ASSERT_FALSE(first);
    EXPECT_NE(first.error(), "identificador de pesquisa duplicado");
    {
        std::lock_guard lock(w.jobs->mu);
        // A refused job must leave no entry in the map, or the second submission below would be
        // turned away as a duplicate before the ledger was asked.
        EXPECT_EQ(w.jobs->value.count(id), 0u);
    }
    EXPECT_EQ(row(id, "status"), "<none>");
    // The refusal's reason is in the log, as the screen says.
    EXPECT_TRUE(capture->contains("agentic ledger refused Scriptorium job"));
    EXPECT_TRUE(capture->contains(first.error()));
    // Not a duplicate: the ledger decides again.
    auto second = w.submit_job(id, operator_question("refused"));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error(), "identificador de pesquisa duplicado");
    log::uninstall();
}

TEST_F(WorkerTest, ATriageThatSelectsNothingKeepsItsSpendOnTheJobAndInTheLedger) {
    // The script both charges for the triage and makes it fail, so the cost has to travel with the
    // failure.
    triager->cost = 0.25;
    triager->selects_nothing = "Triagem não retornou nenhum ID de fonte reconhecido";
    auto w = spawn();
    ProgressReader reader{w.progress_rx};
    const std::string id = new_job_id();
    ASSERT_TRUE(w.submit_job(id, operator_question("a reply naming no known paper")));
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, LayerState::Failed);
    EXPECT_EQ(end->layer, 4);
    EXPECT_EQ(end->message, "Triagem não retornou nenhum ID de fonte reconhecido");
    // The same spend is checked in three places: 0.25 in the item, "0.25" in the job row and
    // 250000 in the ledger, which counts millionths of a dollar (0.25 × 1,000,000).
    EXPECT_DOUBLE_EQ(end->cost_usd, 0.25);
    EXPECT_EQ(row(id, "status"), "error");
    EXPECT_EQ(ask("SELECT cost_so_far_usd FROM scriptorium_jobs WHERE id = ?1", id), "0.25");
    EXPECT_EQ(task_status(id), "failed");
    EXPECT_EQ(ask("SELECT cost_microusd FROM agentic_task_state WHERE task_id = ?1", id), "250000");
    EXPECT_FALSE(engine_a->entered.load());  // the run stopped at triage
}

// Holds a job in its engines so that the cancel reaches it at a known point, then checks that
// nothing follows the cancelled end.
TEST_F(WorkerTest, CancelInTheFanOutLeavesTheCancelledRowAndOneSkippedItem) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    // Both engines wait for the cancel signal, so the job cannot finish before cancel_job is
    // called.
    engine_a->block_until_cancelled = true;
    engine_b->block_until_cancelled = true;
    auto w = spawn();
    ProgressReader reader{w.progress_rx};
    const std::string id = new_job_id();
    ASSERT_TRUE(w.submit_job(id, operator_question("held in the fan-out")));
    // Waits up to 5 s (500 × 10 ms) for both engines to start. Cancelling earlier could stop the
    // job in another layer, and the check for layer 5 would fail.
    for (int i = 0; i < 500 && !(engine_a->entered && engine_b->entered); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(engine_a->entered && engine_b->entered);
    ASSERT_TRUE(w.cancel_job(id));
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, LayerState::Skipped);
    EXPECT_FLOAT_EQ(end->pct, 0.0f);
    EXPECT_EQ(end->message, "Cancelado pelo operador");
    EXPECT_EQ(end->layer, 5);
    EXPECT_FALSE(end->bundle);
    EXPECT_EQ(row(id, "status"), "cancelled");
    EXPECT_NE(row(id, "finished_at"), "<none>");
    EXPECT_EQ(task_status(id), "cancelled");
    EXPECT_EQ(stop_reason(id), "operator_cancelled");
    EXPECT_TRUE(capture->contains("scriptorium: job " + id + " cancelado (task abortada)"));
    // Nothing of the job writes or sends after its end; a second cancel does nothing.
    ASSERT_TRUE(w.cancel_job(id));
    // Half a second for a late item to show up. The terminal item read above is already in `seen`,
    // so the count must stay at 1.
    reader.drain(500ms);
    EXPECT_EQ(reader.terminals_of(id), 1u);
    // Read again after the wait: a pipeline still running would have had time to overwrite the
    // status or add a bundle.
    EXPECT_EQ(row(id, "status"), "cancelled");
    EXPECT_EQ(row(id, "bundle_id"), "<none>");
    log::uninstall();
}

TEST_F(WorkerTest, CancelOfAnUnknownOrFinishedJobDoesNothing) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    auto w = spawn();
    ProgressReader reader{w.progress_rx};
    const std::string id = new_job_id();
    ASSERT_TRUE(w.submit_job(id, operator_question("ends on its own")));
    ASSERT_TRUE(reader.terminal_of(id));
    // Cancelling succeeds even when there is nothing to cancel, both for a job that has ended and
    // for an id that was never submitted.
    ASSERT_TRUE(w.cancel_job(id));
    ASSERT_TRUE(w.cancel_job("job-unknown"));
    reader.drain(300ms);
    EXPECT_EQ(reader.terminals_of(id), 1u);
    EXPECT_EQ(row(id, "status"), "done");
    // The message is logged when a running job is cancelled, so its absence shows that neither
    // call took that path.
    EXPECT_FALSE(capture->contains("cancelado (task abortada)"));
    log::uninstall();
}

TEST_F(WorkerTest, DroppingEveryHandleEndsTheLoopButNotTheRunningJob) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    // Keeps the job busy for 300 ms in its last steps, so it is still running when the worker
    // handle goes out of scope.
    synth->delay = 300ms;
    std::shared_ptr<runtime::Receiver<JobProgress>> rx;
    const std::string id = new_job_id();
    {
        auto w = spawn();
        // The receiver is kept beyond the block; without this copy nobody could read the job's end
        // once the handle is gone.
        rx = w.progress_rx;
        ASSERT_TRUE(w.submit_job(id, operator_question("outlives its worker")));
    }
    ProgressReader reader{rx};
    auto end = reader.terminal_of(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, LayerState::Complete);
    // The channel may finish a little after the terminal item is read, so this polls for up to 2 s
    // (200 × 10 ms).
    for (int i = 0; i < 200 && !rx->is_finished(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(rx->is_finished());
    EXPECT_TRUE(capture->contains("scriptorium worker: command-loop ENCERROU (cmd_tx dropado)"));
    EXPECT_EQ(row(id, "status"), "done");
    log::uninstall();
}

// Components that record nothing, for many jobs at once.
struct StatelessTriager : ResearchTriager {
    // Changes no member, so one object can serve several jobs at the same time. It selects the
    // first `limit` sources in the order given, or all of them if there are fewer.
    ResearchResult<TriageResult> triage(const ResearchQuestion&, const std::vector<Source>& s,
                                        size_t limit, const Cancel&) const override {
        TriageResult r;
        for (size_t i = 0; i < s.size() && i < limit; ++i) r.selected.push_back(s[i]);
        return r;
    }
};
struct StatelessEngine : ResearchEngine {
    std::string name;
    explicit StatelessEngine(std::string n) : name(std::move(n)) {}
    ResearchResult<EngineOutput> analyze(const ResearchQuestion&, const std::vector<Source>&,
                                         const Cancel&) const override {
        EngineOutput o;
        // The id starts with the engine's label, for example "engine-a:stateless".
        o.engine_id = name + ":stateless";
        o.analysis = "- finding";
        return o;
    }
    std::string label() const override { return name; }
};

struct StatelessSource : SourceAdapter {
    ResearchResult<std::vector<Source>> search(const ResearchQuestion&, size_t,
                                               const Cancel&) const override {
        return std::vector<Source>{make_source("2401.00001v1"), make_source("2401.00002v1")};
    }
    std::string name() const override { return "arxiv"; }
};
struct StatelessSynthesizer : ResearchSynthesizer {
    ResearchResult<SynthesisOutput> synthesize(const ResearchQuestion&,
                                               const std::vector<EngineOutput>&,
                                               const Cancel&) const override {
        return SynthesisOutput{"synthesis", {}, 0.0};
    }
};

// Fills the progress channel while nobody reads it, then checks that each of the 12 jobs still
// delivers exactly one terminal item.
TEST_F(WorkerTest, TerminalItemsWaitForRoomWhenTheChannelIsFull) {
    ResearchRuntime rt = runtime();
    rt.sources = {std::make_shared<StatelessSource>()};
    rt.triager = std::make_shared<StatelessTriager>();
    rt.synthesizer = std::make_shared<StatelessSynthesizer>();
    rt.engines = {std::make_shared<StatelessEngine>("engine-a"),
                  std::make_shared<StatelessEngine>("engine-b")};
    // An empty label list is accepted here because there is no ledger to refuse it. Job rows still
    // go to the fixture's store.
    auto w = ScriptoriumWorker::spawn(rt, std::nullopt, {});
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(new_job_id());
        ASSERT_TRUE(w.submit_job(ids.back(),
                                 operator_question("crowded subject " + std::to_string(1000 + i))));
    }
    // Nobody reads while the jobs run: layer items beyond 256 are dropped, terminal ones wait.
    for (int i = 0; i < 500 && w.progress_rx->pending() < worker::kProgressCapacity; ++i)
        std::this_thread::sleep_for(10ms);
    // Gives the jobs time to run on against the full channel; the count must then be exactly the
    // capacity, neither lower nor higher.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(w.progress_rx->pending(), worker::kProgressCapacity);
    // Reading starts only now. Each item taken makes room for a terminal item that is waiting.
    ProgressReader reader{w.progress_rx};
    // Jobs may end in another order than they were submitted; terminal items met early are found
    // again in `seen`.
    for (const auto& id : ids) {
        auto end = reader.terminal_of(id);
        ASSERT_TRUE(end) << id;
        EXPECT_EQ(end->state, LayerState::Complete);
    }
    for (const auto& id : ids) EXPECT_EQ(reader.terminals_of(id), 1u);
}

}  // namespace
}  // namespace tarnvik::scriptorium::testing
