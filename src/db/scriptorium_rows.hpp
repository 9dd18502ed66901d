#pragma once
// The research store's rows: jobs in `scriptorium_jobs`, bundles in `scriptorium_bundles`.
// The columns come as stored (names of variants, JSON texts); the Scriptorium maps them to
// its records. Reads check each column's type and name the first one that is wrong. The
// tables themselves are made by ensure_scriptorium_tables (db/schema.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::db {

// One job as stored. `domain_filters` is a JSON array text.
struct ScriptoriumJobRow {
    std::string id;
    std::string raw_prompt;
    std::string refined;
    std::optional<std::string> scope;
    std::string artifact_type;
    std::optional<std::string> domain_filters;
    double budget_usd = 0;
    std::string tier;
    std::optional<std::string> commissioned_by;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> parent_task_id;
    std::string status;
    int64_t current_layer = 0;
    double cost_so_far_usd = 0;
    std::optional<std::string> bundle_id;
    std::optional<std::string> error_msg;
    int64_t started_at = 0;
    std::optional<int64_t> finished_at;
};

// One bundle as written: the searchable columns beside the whole bundle as JSON.
struct ScriptoriumBundleRow {
    std::string id;
    std::string job_id;
    std::string artifact_markdown;
    std::string artifact_type;
    std::string content_hash;
    std::string engines_used;  // JSON array text
    double cost_total_usd = 0;
    int64_t duration_ms = 0;
    std::string tier;
    std::string commissioned_by;
    bool dpo_candidate = false;
    int64_t created_at = 0;
    int64_t stale_after = 0;
    std::string bundle_json;
};

// A bundle read from its columns (for rows without usable JSON), with the question
// columns of its job.
struct ScriptoriumLegacyBundleRow {
    std::string id;
    std::string job_id;
    std::string artifact_markdown;
    std::string artifact_type;
    std::string content_hash;
    std::optional<std::string> engines_used;
    double cost_total_usd = 0;
    int64_t duration_ms = 0;
    std::string tier;
    std::optional<std::string> commissioned_by;
    int64_t dpo_candidate = 0;
    int64_t created_at = 0;
    int64_t stale_after = 0;
    std::string raw_prompt;
    std::string refined;
    std::optional<std::string> scope;
    std::optional<std::string> domain_filters;
    double budget_usd = 0;
    std::optional<std::string> job_commissioned_by;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> parent_task_id;
};

// A row whose columns do not read: its first column as text, and the first wrong column
// ("column {name} is not text", "... is not a number", "... is not an integer").
struct UnreadableRow {
    std::string id;
    std::string fault;
};
template <class T>
using RowRead = Result<T, UnreadableRow>;

// Jobs not yet ended whose ledger task the start-up recovery closed as interrupted
// ("process_restarted") become "interrupted", keeping an earlier error and end time
// (else "Processo reiniciado antes da conclusão" and now).
DbStatus mark_restarted_scriptorium_jobs(DbConn& conn);

// Inserts the job; a second save of the same id changes only the parent, status, layer,
// cost, bundle, error and end columns.
DbStatus save_scriptorium_job(DbConn& conn, const ScriptoriumJobRow& job);

// Newest first by started_at, at most 100; a row that does not read comes as its
// UnreadableRow in its place.
DbResult<std::vector<RowRead<ScriptoriumJobRow>>> list_scriptorium_jobs(DbConn& conn);

DbStatus update_scriptorium_job_progress(DbConn& conn, std::string_view job_id,
                                         std::string_view status, int64_t current_layer,
                                         double cost_so_far_usd);

// Inserts the bundle; a second save of the same id replaces every column but its job and
// creation time.
DbStatus save_scriptorium_bundle(DbConn& conn, const ScriptoriumBundleRow& bundle);

// The job's own bundle, else the one its bundle_id names (newest first): its JSON text,
// none when there is no such bundle or its JSON column is NULL.
DbResult<std::optional<std::string>> load_scriptorium_bundle_json(DbConn& conn,
                                                                  std::string_view job_id);
// The same bundle from its columns joined with its job's; none without such a bundle.
DbResult<std::optional<RowRead<ScriptoriumLegacyBundleRow>>> load_scriptorium_legacy_bundle(
    DbConn& conn, std::string_view job_id);

}  // namespace tarnvik::db
