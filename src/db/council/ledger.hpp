#pragma once
// The council run's ledger task: opened before any model is called, then either recorded
// with the finished run or closed as cancelled or failed. Each call checks out its own
// connection; the caller keeps them in that order (the council screen chains its jobs).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/council_runs.hpp"
#include "db/pool.hpp"

namespace tarnvik::db::council {

// One seat's brain as the task's constraints see it.
struct RunSeat {
    std::string brain_id;
    bool local = false;
};

// Research evidence handed to the run.
struct RunEvidence {
    std::string bundle_id;
    std::string text;
    std::optional<std::string> source_task_id;
};

// What opening a run's task takes.
struct RunOpening {
    std::string task_id;
    std::string brief;  // trimmed
    std::optional<std::string> parent;
    std::vector<RunSeat> seats;
    double max_cost_usd = 25.0;
    int64_t max_duration_s = 0;
    uint64_t max_calls = 0;
    std::optional<RunEvidence> evidence;
};

// Creates and starts the run's task, records its capability requests and the research
// hand-off. The failure text when refused; a task refused after its start is closed as
// failed ("policy_blocked"). An unknown parent is dropped (an older hand-off).
std::optional<std::string> open_run_task(const DbPool& pool, RunOpening opening);

// A finished run as the report left it.
struct FinishedRun {
    std::string task_id;
    std::string brief;
    std::string report;
    CouncilRunRow run;  // its session id is the one the recording creates
    uint64_t calls_used = 0;
    std::optional<std::string> bundle_id;
};

// Records the run in one transaction (the 'conclave' session with the brief and the
// report, the run rows, the cost row, the task's outcome): the new session's id. When that
// fails nothing of it is kept, the task is closed as failed ("outcome_persistence_failed")
// and the failure text is returned.
Result<std::string, std::string> record_run(const DbPool& pool, const FinishedRun& run);

enum class RunEnd { Cancelled, Failed };

// A run's task closed without a recording.
struct RunClose {
    std::string task_id;
    RunEnd status = RunEnd::Failed;
    std::string stop_reason;
    std::string detail;
    uint64_t calls_used = 0;
    std::vector<std::string> entry_texts;
    uint64_t rounds = 0;
};

// Closes the task when it is still open; a failure is logged.
void close_run_task(const DbPool& pool, const RunClose& close);

// An error text as the ledger's outcome takes it: at most 4000 bytes, cut at a character
// boundary (a character count would let a long accented text past the limit).
std::string ledger_error_text(std::string_view detail);
// Milliseconds from `unix_seconds` to now; 0 when now is not after it.
uint64_t elapsed_ms_since(int64_t unix_seconds);

}  // namespace tarnvik::db::council
