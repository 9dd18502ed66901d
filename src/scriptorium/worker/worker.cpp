/*
 * Takes research jobs from hand-off to their terminal item. The command loop handles one command
 * at a time: a Start puts the job in the job table, its cancel handle in the task table, and only
 * then submits the job task. Erasing the task entry decides the ending: the job task that erases
 * it writes done or error, and one that finds it already taken by a Cancel writes cancelled. The
 * handle given to callers shares the job and bundle tables with the loop and the job tasks. Each
 * table has its own lock, and no function here holds two at once.
 */
#include "scriptorium/worker/worker.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/agentic/types.hpp"
#include "log/log.hpp"
#include "runtime/pool.hpp"
#include "scriptorium/ledger.hpp"
#include "scriptorium/pipeline.hpp"

namespace tarnvik::scriptorium::worker {
namespace {

constexpr std::string_view kTarget = "tarnvik_ruvuze_lib::scriptorium::worker";
constexpr std::string_view kPipelineName = "Pipeline";

// What the loop and every job task of one worker share.
struct WorkerShared {
    std::shared_ptr<JobTable> jobs;
    std::shared_ptr<BundleTable> bundles;
    std::shared_ptr<TaskTable> tasks;
    runtime::Sender<JobProgress> progress_tx;
    std::optional<db::DbPool> pool;
    std::vector<std::string> provider_labels;
};

JobProgress terminal_item(const ResearchJob& job, LayerState state, float pct,
                          std::string message) {
    // The number is the layer at which the job's record stands, though the name beside it stands
    // for the whole pipeline.
    JobProgress p;
    p.job_id = job.id;
    p.layer = job.current_layer;
    p.layer_name = std::string(kPipelineName);
    p.state = state;
    p.pct = pct;
    p.message = std::move(message);
    p.cost_usd = job.cost_so_far_usd;
    p.terminal = true;
    return p;
}

// Gives a failed job's last item the progress of the layer it stopped in: with 0.4 recorded for
// the current layer the result is 0.4, and with no entry it is 0.
float recorded_progress(const ResearchJob& job) {
    auto it = job.layer_progress.find(job.current_layer);
    return it == job.layer_progress.end() ? 0.0f : it->second;
}

void store_record(const WorkerShared& w, const ResearchJob& job) {
    std::lock_guard lock(w.jobs->mu);
    // Replaces the whole entry, so the caller's copy wins over whatever the forwarder folded into
    // the table.
    w.jobs->value[job.id] = job;
}

// The end of a job whose entry a Cancel took: the pipeline has returned, so nothing of it
// writes any more, and the "cancelled" row is the job's last.
void end_cancelled(const WorkerShared& w, const ResearchRuntime& rt, ResearchJob job) {
    {
        std::lock_guard lock(w.jobs->mu);
        auto it = w.jobs->value.find(job.id);
        // Without an unfinished record there is nothing to end: no row is written and no item is
        // sent.
        if (it == w.jobs->value.end() || it->second.finished_at) return;
    }
    job.status = "cancelled";
    job.finished_at = unix_now();
    // The table is updated before the item goes out, so a screen that reacts to the item already
    // finds the cancelled record.
    store_record(w, job);
    if (rt.store) (void)rt.store->save_job(job);
    if (w.pool) {
        auto closed = close_research_task(*w.pool, job, db::agentic::TaskStatus::Cancelled,
                                          "operator_cancelled", kCancelledText);
        if (!closed) {
            log::error(kTarget, "failed to cancel Scriptorium task in agentic ledger",
                       {log::text("id", job.id), log::text("error", closed.error())});
        }
    }
    (void)w.progress_tx.send(
        terminal_item(job, LayerState::Skipped, 0.0f, std::string(kCancelledText)));
}

// Works on its own copies of the runtime and the job; the table entry that the screen reads is a
// separate record, overwritten at the end.
void run_scriptorium_job(const WorkerShared& w, ResearchRuntime rt, ResearchJob job) {
    ResearchResult<ResearchBundle> outcome = Err(Error("sem resultado"));
    // The job's row is saved before the pipeline starts. If that fails, the pipeline is not run
    // and the store's error becomes the outcome; without a store there is nothing to save.
    auto first = rt.store ? rt.store->save_job(job) : ResearchStatus{};
    if (!first) {
        outcome = Err(std::move(first).error());
    } else {
        // An exception becomes a failed outcome, because letting it escape would skip the claim,
        // the final row and the terminal item, and the job would look as if it were still running.
        try {
            outcome = run_research_pipeline(job, rt);
        } catch (const std::exception& e) {
            outcome = Err(Error(e.what()));
        }
    }

    // Claim the end; a Cancel that took the entry first owns it.
    bool claimed = false;
    {
        std::lock_guard lock(w.tasks->mu);
        // The erase count is 1 if the entry was still there and 0 if a Cancel removed it. Both
        // sides erase under this lock, so only one can win. A Cancel that comes after this point
        // finds no entry and changes nothing, even while the outcome is still being written.
        claimed = w.tasks->value.erase(job.id) > 0;
    }
    // The outcome is ignored on this path: a bundle completed just before the Cancel does not
    // reach the bundle table, and the job ends as cancelled.
    if (!claimed) {
        end_cancelled(w, rt, std::move(job));
        return;
    }

    JobProgress item;
    if (outcome) {
        ResearchBundle& bundle = *outcome;
        bool rejected = false;
        if (w.pool) {
            // The ledger is asked before the bundle is published. If it refuses, the job ends in
            // error, its task is closed as failed, and neither the bundle table nor the item
            // receives the bundle.
            auto done = complete_research_task(*w.pool, job, bundle);
            if (!done) {
                rejected = true;
                const std::string text = done.error();
                log::error(kTarget, "agentic ledger rejected Scriptorium outcome",
                           {log::text("job_id", job.id), log::text("error", text)});
                job.status = "error";
                job.error_msg = text;
                auto closed = close_research_task(*w.pool, job, db::agentic::TaskStatus::Failed,
                                                  "outcome_rejected", text);
                if (!closed) {
                    log::error(
                        kTarget, "failed to close rejected Scriptorium outcome",
                        {log::text("job_id", job.id), log::text("ledger_error", closed.error())});
                }
                item = terminal_item(job, LayerState::Failed, recorded_progress(job), text);
            }
        }
        if (!rejected) {
            job.status = "done";
            job.bundle_id = bundle.id;
            {
                std::lock_guard lock(w.bundles->mu);
                // This copy must come before the move into the item below, or the table would keep
                // a moved-from bundle.
                w.bundles->value[job.id] = bundle;
            }
            item = terminal_item(job, LayerState::Complete, 1.0f, std::string(kDoneText));
            item.bundle = Box<ResearchBundle>(std::move(bundle));
        }
    } else {
        const std::string text = outcome.error().text();
        job.status = "error";
        job.error_msg = text;
        if (w.pool) {
            auto closed = close_research_task(*w.pool, job, db::agentic::TaskStatus::Failed,
                                              "pipeline_failed", text);
            if (!closed) {
                log::error(
                    kTarget, "failed to close Scriptorium task in agentic ledger",
                    {log::text("job_id", job.id), log::text("ledger_error", closed.error())});
            }
        }
        // The record keeps the whole error text and only the item is shortened: an error of 2,000
        // scalars is sent as its first 500.
        item = terminal_item(job, LayerState::Failed, recorded_progress(job),
                             std::string(text::first_scalars(text, kTerminalMessageScalars)));
    }
    // Done and error endings meet here. The end time, the saved row and the table entry all come
    // before the send, so whoever receives the terminal item can read the final record.
    job.finished_at = unix_now();
    if (rt.store) (void)rt.store->save_job(job);
    store_record(w, job);
    (void)w.progress_tx.send(std::move(item));
}

void handle_start(const std::shared_ptr<WorkerShared>& w, const ResearchRuntime& base,
                  command::Start cmd) {
    {
        std::lock_guard lock(w->jobs->mu);
        // This is the deciding duplicate check: only the loop thread runs it, so no other Start
        // can slip in between here and the insertion below. Finished jobs are not removed here, so
        // a used id stays refused.
        if (w->jobs->value.count(cmd.job_id) != 0) {
            (void)cmd.reply.try_send(Err(std::string(kDuplicateJobText)));
            return;
        }
    }
    if (w->pool) {
        // Opened before the job is recorded, so a refusal leaves no table entry and the same id
        // can be submitted again. The question is moved into the job only afterwards, since the
        // ledger reads it here.
        auto opened = open_research_task(*w->pool, cmd.job_id, cmd.question, w->provider_labels);
        if (!opened) {
            // The screen shows only that the ledger refused; its reason is kept here.
            log::warn(kTarget, "agentic ledger refused Scriptorium job",
                      {log::text("job_id", cmd.job_id), log::text("error", opened.error())});
            (void)cmd.reply.try_send(Err(opened.error()));
            return;
        }
    }
    ResearchJob job = new_research_job(cmd.job_id, std::move(cmd.question));
    // The forwarder updates existing entries and creates none, so the record has to be in place
    // before the pipeline reports.
    store_record(*w, job);

    ResearchRuntime rt = base;
    // Each job needs a handle of its own; with the one copied from the base runtime, cancelling
    // one job would reach the others.
    rt.cancel = runtime::CancelHandle();
    rt.on_progress = forwarder_callback(JobForwarder{job.id, w->jobs, w->progress_tx});
    // The entry exists before the task runs, so a job that ends at once still finds it.
    {
        std::lock_guard lock(w->tasks->mu);
        w->tasks->value.insert_or_assign(job.id, rt.cancel);
    }
    // The captured pointer keeps the tables and the progress sender alive for this job even after
    // the command loop has ended.
    runtime::blocking_pool().submit([w, rt = std::move(rt), job = std::move(job)]() mutable {
        run_scriptorium_job(*w, std::move(rt), std::move(job));
    });
    (void)cmd.reply.try_send(HandOff{});
}

void handle_cancel(const WorkerShared& w, const command::Cancel& cmd) {
    std::optional<runtime::CancelHandle> abort;
    {
        std::lock_guard lock(w.tasks->mu);
        auto it = w.tasks->value.find(cmd.job_id);
        // An unknown id, or a job that has already claimed its end, is left alone.
        if (it == w.tasks->value.end()) return;
        abort = it->second;
        // The entry goes before the trigger. In the reverse order the stopped job could still find
        // it, claim the end and report the stop as a pipeline error.
        w.tasks->value.erase(it);
    }
    // Triggered with the lock released, since the job task needs the same lock to learn that it
    // was cancelled.
    abort->trigger();
    log::info(kTarget, fmt::format("scriptorium: job {} cancelado (task abortada)", cmd.job_id));
}

void scriptorium_command_loop(runtime::Receiver<WorkerCommand>& rx, std::shared_ptr<WorkerShared> w,
                              const ResearchRuntime& base) {
    log::info(kTarget, "scriptorium worker: command-loop viva");
    // Commands are taken in order, so a Cancel queued behind its Start finds the job's entry
    // unless the job has already ended. The loop stops when no further command can arrive.
    while (auto cmd = rx.recv()) {
        if (auto* start = std::get_if<command::Start>(&*cmd)) {
            handle_start(w, base, std::move(*start));
        } else {
            handle_cancel(*w, std::get<command::Cancel>(*cmd));
        }
    }
    log::warn(kTarget, "scriptorium worker: command-loop ENCERROU (cmd_tx dropado)");
}

}  // namespace

ResearchJob new_research_job(std::string job_id, ResearchQuestion question) {
    ResearchJob job;
    job.id = std::move(job_id);
    job.question = std::move(question);
    job.status = "queued";
    job.started_at = unix_now();
    return job;
}

ScriptoriumWorker ScriptoriumWorker::spawn(ResearchRuntime rt, std::optional<db::DbPool> pool,
                                           std::vector<std::string> provider_labels) {
    auto commands = runtime::bounded_channel<WorkerCommand>(kCommandCapacity);
    auto progress = runtime::bounded_channel<JobProgress>(kProgressCapacity);
    auto shared = std::make_shared<WorkerShared>();
    shared->jobs = std::make_shared<JobTable>();
    shared->bundles = std::make_shared<BundleTable>();
    shared->tasks = std::make_shared<TaskTable>();
    shared->progress_tx = std::move(progress.tx);
    shared->pool = std::move(pool);
    shared->provider_labels = std::move(provider_labels);

    ScriptoriumWorker h;
    h.cmd_tx = std::move(commands.tx);
    h.progress_rx = std::make_shared<runtime::Receiver<JobProgress>>(std::move(progress.rx));
    h.jobs = shared->jobs;
    h.bundles = shared->bundles;
    // Copied here because the runtime is moved into the loop state below.
    h.store = rt.store;

    struct LoopState {
        runtime::Receiver<WorkerCommand> rx;
        std::shared_ptr<WorkerShared> shared;
        ResearchRuntime runtime;
    };
    // The receiver, shared state and base runtime sit behind one pointer, so a single reset at the
    // end of the loop releases them together.
    auto loop = std::make_shared<LoopState>(
        LoopState{std::move(commands.rx), std::move(shared), std::move(rt)});
    runtime::blocking_pool().submit([loop]() mutable {
        scriptorium_command_loop(loop->rx, loop->shared, loop->runtime);
        // Close the command side and let go of the progress sender now, not when the pool
        // drops this job.
        loop->rx.close();
        loop.reset();
    });
    return h;
}

HandOff ScriptoriumWorker::submit_job(std::string job_id, ResearchQuestion question) const {
    {
        std::lock_guard lock(jobs->mu);
        // Spares a known id the trip through the channel. Two callers with the same new id can
        // both pass, and then the loop accepts only one.
        if (jobs->value.count(job_id) != 0) return Err(std::string(kDuplicateJobText));
    }
    auto reply = runtime::bounded_channel<HandOff>(1);
    command::Start start{std::move(job_id), std::move(question), std::move(reply.tx)};
    if (!cmd_tx.send(WorkerCommand{std::move(start)})) return Err(std::string(kChannelClosedText));
    // Blocks until the loop reaches this Start, behind the commands queued earlier. If the loop
    // ends first, the reply sender is destroyed with the command and no answer comes.
    auto answer = reply.rx.recv();
    if (!answer) return Err(std::string(kWorkerGoneText));
    return std::move(*answer);
}

HandOff ScriptoriumWorker::cancel_job(std::string job_id) const {
    if (!cmd_tx.send(WorkerCommand{command::Cancel{std::move(job_id)}}))
        return Err(std::string(kChannelClosedText));
    // Success means only that the command was queued; an unknown id gives the same result, and no
    // item follows.
    return HandOff{};
}

}  // namespace tarnvik::scriptorium::worker
