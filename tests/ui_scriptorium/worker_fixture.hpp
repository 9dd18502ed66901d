/*
 * Runs a research worker on scripted sources, triager, engines and synthesizer, while the job
 * store and ledger work on the test's own database. SetUp opens the pool, creates the schema and
 * fills in the scripts; runtime() gathers those shared components and spawn() starts a worker with
 * them. A test adjusts a script, submits a job, follows it on the progress channel through
 * ProgressReader, and then reads the rows it left through a connection of the fixture's own.
 */
#pragma once
// A research worker over scripted components on a real SQLite file that went through the
// start-up (schema, ledger), and readers of its progress channel.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "db/db_fixture.hpp"
#include "db/raw_connection.hpp"
#include "scriptorium/scripted.hpp"
#include "scriptorium/store.hpp"
#include "scriptorium/worker/worker.hpp"

namespace tarnvik::scriptorium::testing {

using namespace std::chrono_literals;
using worker::ScriptoriumWorker;

inline ResearchQuestion operator_question(std::string prompt) {
    ResearchQuestion q;
    // Copied before the next line moves the prompt away; in the other order raw_prompt would be
    // taken from a moved-from string.
    q.raw_prompt = prompt;
    q.refined = std::move(prompt);
    q.scope = "survey";
    q.domain_filters = {"cs.AI", "cs.LG"};
    q.budget_usd = 5.0;
    q.commissioned_by = "operator";
    return q;
}

// The id names the job in the worker's maps, in scriptorium_jobs and as the ledger's task_id, so
// each job needs a fresh one.
inline std::string new_job_id() {
    return "job-" + new_uuid_v4();
}

// Reads items until the job's terminal one (or the time-out), looking first among those
// already read; every item read is kept.
struct ProgressReader {
    std::shared_ptr<runtime::Receiver<JobProgress>> rx;
    std::vector<JobProgress> seen;
    // Jobs sharing one channel can be awaited in any order: if the wait for job B passes A's
    // terminal item, that item stays in `seen` and a later wait for A returns at once.
    std::optional<JobProgress> terminal_of(const std::string& job_id,
                                           std::chrono::milliseconds timeout = 10s) {
        for (const auto& p : seen) {
            if (p.terminal && p.job_id == job_id) return p;
        }
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto r = rx->recv_for(50ms);
            if (r.status != runtime::RecvStatus::Item) continue;
            // Copied, not moved, because the next line still reads the item and may return it.
            seen.push_back(*r.item);
            if (r.item->terminal && r.item->job_id == job_id) return std::move(*r.item);
        }
        return std::nullopt;
    }
    // Reads whatever arrives within `d`.
    void drain(std::chrono::milliseconds d) {
        // Runs for the whole of `d` even when nothing arrives, so a test can show that no late
        // item follows.
        const auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until) {
            auto r = rx->recv_for(20ms);
            if (r.status == runtime::RecvStatus::Item) seen.push_back(std::move(*r.item));
        }
    }
    // Counts only items already read; drain first if a second terminal item could still be on its
    // way.
    size_t terminals_of(const std::string& job_id) const {
        size_t n = 0;
        for (const auto& p : seen) n += p.terminal && p.job_id == job_id;
        return n;
    }
};

class WorkerTest : public db::testing::DbTest {
  protected:
    void SetUp() override {
        db::testing::DbTest::SetUp();
        pool_.emplace(make_pool());
        conn_.emplace(opened(*pool_));
        // FAIL() returns from SetUp, and GoogleTest then skips the test body, so no test runs with
        // a null store.
        if (auto st = ensure_scriptorium_schema(*pool_); !st) FAIL() << st.error().text();
        store = std::make_shared<LocalResearchStore>(*pool_);
        source->found = {make_source("2401.00001v1"), make_source("2401.00002v1")};
        engine_a->engine_label = "engine-a";
        engine_a->analysis = "- one\n- two";
        engine_b->engine_label = "engine-b";
        engine_b->analysis = "- three";
    }
    // The runtime shares the fixture's component objects, so a test can still change a script or
    // read a counter after the worker has started. One store object serves both store roles.
    ResearchRuntime runtime() {
        ResearchRuntime rt;
        rt.sources = {source};
        rt.engines = {engine_a, engine_b};
        rt.triager = triager;
        rt.synthesizer = synth;
        rt.store = store;
        rt.progress_store = store;
        rt.on_progress = std::make_shared<const ProgressCallback>([](const StageEvent&) {});
        return rt;
    }
    // Without a pool the worker gets no ledger, but the store keeps its own, so job rows are still
    // written.
    ScriptoriumWorker spawn(bool with_pool = true,
                            std::vector<std::string> labels = {"opencode:glm-5.2"}) {
        return ScriptoriumWorker::spawn(runtime(), with_pool ? pool_ : std::nullopt,
                                        std::move(labels));
    }
    db::sqlite::Connection& c() { return raw_connection(*conn_); }
    // The first column of the first row of a constant query with the job id as ?1.
    std::string ask(const char* sql, const std::string& job_id) {
        auto st = c().prepare(sql);
        if (!st) return "<bad query>";
        if (!st->bind_all(job_id)) return "<bad bind>";
        auto row = st->step();
        if (!row || !*row) return "<none>";
        return st->column_optional_text(0).value_or("<none>");
    }
    std::string row(const std::string& job_id, const std::string& column) {
        // SQL parameters cannot stand for column names, so each readable column has its own
        // constant query; a new one needs a branch here.
        if (column == "status")
            return ask("SELECT status FROM scriptorium_jobs WHERE id = ?1", job_id);
        if (column == "bundle_id")
            return ask("SELECT bundle_id FROM scriptorium_jobs WHERE id = ?1", job_id);
        if (column == "finished_at")
            return ask("SELECT finished_at FROM scriptorium_jobs WHERE id = ?1", job_id);
        if (column == "current_layer")
            return ask("SELECT current_layer FROM scriptorium_jobs WHERE id = ?1", job_id);
        if (column == "error_msg")
            return ask("SELECT error_msg FROM scriptorium_jobs WHERE id = ?1", job_id);
        return "<unknown column>";
    }
    std::string task_status(const std::string& job_id) {
        return ask("SELECT status FROM agentic_task_state WHERE task_id = ?1", job_id);
    }
    std::string stop_reason(const std::string& job_id) {
        return ask("SELECT stop_reason FROM agentic_outcomes WHERE task_id = ?1", job_id);
    }

    std::optional<db::DbPool> pool_;
    // Declared after pool_, from which it is taken, so it is destroyed first.
    std::optional<db::DbConn> conn_;
    std::shared_ptr<LocalResearchStore> store;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<ScriptedTriager> triager = std::make_shared<ScriptedTriager>();
    std::shared_ptr<ScriptedEngine> engine_a = std::make_shared<ScriptedEngine>();
    std::shared_ptr<ScriptedEngine> engine_b = std::make_shared<ScriptedEngine>();
    std::shared_ptr<ScriptedSynthesizer> synth = std::make_shared<ScriptedSynthesizer>();
};

}  // namespace tarnvik::scriptorium::testing
