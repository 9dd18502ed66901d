/*
 * Keeps research jobs and their bundles in SQLite: fixed SQL texts come first, then readers that
 * turn a result row into a struct, then the public calls that bind arguments and run the
 * statements. A read can fail at two levels. A statement that fails ends the call with a DbError,
 * while a row with a wrongly typed column is handed over as an UnreadableRow inside a successful
 * result. SQL and C++ meet by position alone, so a changed column list or placeholder needs the
 * same change in its reader or its call.
 */
#include "db/scriptorium_rows.hpp"

#include <fmt/format.h>

#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db {
namespace {
using sqlite::ColumnType;
using sqlite::Statement;

// A job and its ledger task share one id, which is why task_id is compared with the job's id. Both
// ledger tables must agree, so a task interrupted for another reason leaves its job alone. Since
// 'interrupted' is among the excluded states, a second run finds nothing more to change.
constexpr const char* kMarkInterrupted =
    "UPDATE scriptorium_jobs SET status = 'interrupted', error_msg = COALESCE(error_msg, 'Processo "
    "reiniciado antes da conclusão'), finished_at = COALESCE(finished_at, unixepoch()) WHERE "
    "status NOT IN ('done', 'error', 'cancelled', 'interrupted') AND id IN ( SELECT s.task_id "
    "FROM agentic_task_state s JOIN agentic_outcomes o ON o.task_id = s.task_id WHERE s.status = "
    "'interrupted' AND o.stop_reason = 'process_restarted' )";
// In the conflict branch `excluded` is the row the insert would have written. Its values are taken
// without COALESCE, so a later save with a NULL error_msg or finished_at clears what was stored,
// while the prompt, the budget and started_at stay as first saved.
constexpr const char* kSaveJob =
    "INSERT INTO scriptorium_jobs (id, raw_prompt, refined, scope, artifact_type, domain_filters, "
    "budget_usd, tier, commissioned_by, parent_session_id, parent_task_id, status, current_layer, "
    "cost_so_far_usd, bundle_id, error_msg, started_at, finished_at) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) ON CONFLICT(id) DO UPDATE SET "
    "parent_session_id = excluded.parent_session_id, parent_task_id = excluded.parent_task_id, "
    "status = excluded.status, current_layer = excluded.current_layer, cost_so_far_usd = "
    "excluded.cost_so_far_usd, bundle_id = excluded.bundle_id, error_msg = excluded.error_msg, "
    "finished_at = excluded.finished_at";
// The limit applies after the sort, so with 101 jobs it is the one with the oldest started_at that
// is left out.
constexpr const char* kListJobs =
    "SELECT id, raw_prompt, refined, scope, artifact_type, domain_filters, budget_usd, tier, "
    "commissioned_by, parent_session_id, parent_task_id, status, current_layer, cost_so_far_usd, "
    "bundle_id, error_msg, started_at, finished_at FROM scriptorium_jobs ORDER BY started_at DESC "
    "LIMIT 100";
// The old status is not consulted, so the new one replaces an ended state too. finished_at and
// error_msg are untouched; those are written by kSaveJob and kMarkInterrupted.
constexpr const char* kUpdateProgress =
    "UPDATE scriptorium_jobs SET status = ?1, current_layer = ?2, cost_so_far_usd = ?3 WHERE id = "
    "?4";
// A bundle saved again keeps job_id and created_at, and with them its owner and its place in the
// order by which the loads below choose.
constexpr const char* kSaveBundle =
    "INSERT INTO scriptorium_bundles (id, job_id, artifact_markdown, artifact_type, content_hash, "
    "engines_used, cost_total_usd, duration_ms, tier, commissioned_by, dpo_candidate, created_at, "
    "stale_after, bundle_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14) "
    "ON CONFLICT(id) DO UPDATE SET artifact_markdown = excluded.artifact_markdown, artifact_type = "
    "excluded.artifact_type, content_hash = excluded.content_hash, engines_used = "
    "excluded.engines_used, cost_total_usd = excluded.cost_total_usd, duration_ms = "
    "excluded.duration_ms, tier = excluded.tier, commissioned_by = excluded.commissioned_by, "
    "dpo_candidate = excluded.dpo_candidate, stale_after = excluded.stale_after, bundle_json = "
    "excluded.bundle_json";
// The CASE ranks the job's own bundles before the one its bundle_id names, whatever their age.
// With own bundles created at 100 and 200 and a named one of another job created at 300, the one
// of 200 is returned. When bundle_id is NULL the comparison with id is never true, so only own
// bundles can match.
constexpr const char* kLoadBundleJson =
    "SELECT bundle_json FROM scriptorium_bundles WHERE job_id = ?1 OR id = (SELECT bundle_id FROM "
    "scriptorium_jobs WHERE id = ?1) ORDER BY CASE WHEN job_id = ?1 THEN 0 ELSE 1 END, created_at "
    "DESC LIMIT 1";
// Chooses like kLoadBundleJson, but the join follows b.job_id: for a bundle reached through
// bundle_id, the question columns are those of the job that owns it, not of the job asked for. A
// bundle whose owning job has no row gives no result here.
constexpr const char* kLoadLegacyBundle =
    "SELECT b.id, b.job_id, b.artifact_markdown, b.artifact_type, b.content_hash, b.engines_used, "
    "b.cost_total_usd, b.duration_ms, b.tier, b.commissioned_by, b.dpo_candidate, b.created_at, "
    "b.stale_after, j.raw_prompt, j.refined, j.scope, j.domain_filters, j.budget_usd, "
    "j.commissioned_by, j.parent_session_id, j.parent_task_id FROM scriptorium_bundles b JOIN "
    "scriptorium_jobs j ON j.id = b.job_id WHERE b.job_id = ?1 OR b.id = (SELECT bundle_id FROM "
    "scriptorium_jobs WHERE id = ?1) ORDER BY CASE WHEN b.job_id = ?1 THEN 0 ELSE 1 END, "
    "b.created_at DESC LIMIT 1";

// Typed column reads that refuse what the row should not hold; the first fault is kept.
struct RowReader {
    // A reference to the live statement, so a reader is valid only while that statement stands on
    // the row being read.
    const Statement& st;
    std::optional<std::string> fault;

    // The type is checked before the value is fetched, because SQLite's accessors convert
    // silently: an integer 5 would come back as the text "5". After a fault an empty string is
    // returned so that the caller can go on; `done` later discards the whole row.
    std::string text(int col, const char* name) {
        if (st.column_type(col) != ColumnType::Text) {
            if (!fault) fault = fmt::format("column {} is not text", name);
            return {};
        }
        return st.column_text(col);
    }
    // Only NULL means absent. A value of another type still goes to `text` and becomes a fault
    // instead of passing for a missing one.
    std::optional<std::string> optional_text(int col, const char* name) {
        if (st.column_type(col) == ColumnType::Null) return std::nullopt;
        return text(col, name);
    }
    // Integers are accepted because SQLite may hold a whole amount such as 5 as an integer; it is
    // read as 5.0. NULL is refused.
    double real(int col, const char* name) {
        const auto t = st.column_type(col);
        if (t != ColumnType::Float && t != ColumnType::Integer) {
            if (!fault) fault = fmt::format("column {} is not a number", name);
            return 0;
        }
        return st.column_double(col);
    }
    // Stricter than `real`: a stored 3.5 is a fault, where a plain integer read would cut it to 3.
    int64_t integer(int col, const char* name) {
        if (st.column_type(col) != ColumnType::Integer) {
            if (!fault) fault = fmt::format("column {} is not an integer", name);
            return 0;
        }
        return st.column_int64(col);
    }
    std::optional<int64_t> optional_integer(int col, const char* name) {
        if (st.column_type(col) == ColumnType::Null) return std::nullopt;
        return integer(col, name);
    }

    // Must be called last, and before the statement steps on, since a fault is reported with
    // column 0 of the current row. That column is read here without the type check, so a row whose
    // id is itself the wrong type can still be reported.
    template <class T>
    RowRead<T> done(T row) const {
        if (fault) return Err(UnreadableRow{st.column_text(0), *fault});
        return row;
    }
};

// Every column is read even after a fault. As the reads go in column order, the lowest bad column
// is the one reported: with a text budget_usd and a NULL status the message is "column budget_usd
// is not a number".
RowRead<ScriptoriumJobRow> read_job_row(const Statement& st) {
    RowReader r{st, std::nullopt};
    ScriptoriumJobRow j;
    j.id = r.text(0, "id");
    j.raw_prompt = r.text(1, "raw_prompt");
    j.refined = r.text(2, "refined");
    j.scope = r.optional_text(3, "scope");
    j.artifact_type = r.text(4, "artifact_type");
    j.domain_filters = r.optional_text(5, "domain_filters");
    j.budget_usd = r.real(6, "budget_usd");
    j.tier = r.text(7, "tier");
    j.commissioned_by = r.optional_text(8, "commissioned_by");
    j.parent_session_id = r.optional_text(9, "parent_session_id");
    j.parent_task_id = r.optional_text(10, "parent_task_id");
    j.status = r.text(11, "status");
    j.current_layer = r.integer(12, "current_layer");
    j.cost_so_far_usd = r.real(13, "cost_so_far_usd");
    j.bundle_id = r.optional_text(14, "bundle_id");
    j.error_msg = r.optional_text(15, "error_msg");
    j.started_at = r.integer(16, "started_at");
    j.finished_at = r.optional_integer(17, "finished_at");
    return r.done(std::move(j));
}

// Columns 0 to 12 belong to the bundle and 13 to 20 to the owning job. Both have a
// commissioned_by, at 9 and 18, and a fault in either carries the same name.
RowRead<ScriptoriumLegacyBundleRow> read_legacy_bundle_row(const Statement& st) {
    RowReader r{st, std::nullopt};
    ScriptoriumLegacyBundleRow b;
    b.id = r.text(0, "id");
    b.job_id = r.text(1, "job_id");
    b.artifact_markdown = r.text(2, "artifact_markdown");
    b.artifact_type = r.text(3, "artifact_type");
    b.content_hash = r.text(4, "content_hash");
    b.engines_used = r.optional_text(5, "engines_used");
    b.cost_total_usd = r.real(6, "cost_total_usd");
    b.duration_ms = r.integer(7, "duration_ms");
    b.tier = r.text(8, "tier");
    b.commissioned_by = r.optional_text(9, "commissioned_by");
    b.dpo_candidate = r.integer(10, "dpo_candidate");
    b.created_at = r.integer(11, "created_at");
    b.stale_after = r.integer(12, "stale_after");
    b.raw_prompt = r.text(13, "raw_prompt");
    b.refined = r.text(14, "refined");
    b.scope = r.optional_text(15, "scope");
    b.domain_filters = r.optional_text(16, "domain_filters");
    b.budget_usd = r.real(17, "budget_usd");
    b.job_commissioned_by = r.optional_text(18, "commissioned_by");
    b.parent_session_id = r.optional_text(19, "parent_session_id");
    b.parent_task_id = r.optional_text(20, "parent_task_id");
    return r.done(std::move(b));
}

}  // namespace

// Depends on the ledger rows having been closed already: run before that recovery, it finds no job
// of this restart and still succeeds.
DbStatus mark_restarted_scriptorium_jobs(DbConn& conn) {
    TARNVIK_TRY(raw_connection(conn).execute(kMarkInterrupted));
    return {};
}

DbStatus save_scriptorium_job(DbConn& conn, const ScriptoriumJobRow& j) {
    TARNVIK_TRY(raw_connection(conn).execute(
        kSaveJob, j.id, j.raw_prompt, j.refined, j.scope, j.artifact_type, j.domain_filters,
        j.budget_usd, j.tier, j.commissioned_by, j.parent_session_id, j.parent_task_id, j.status,
        j.current_layer, j.cost_so_far_usd, j.bundle_id, j.error_msg, j.started_at, j.finished_at));
    return {};
}

DbResult<std::vector<RowRead<ScriptoriumJobRow>>> list_scriptorium_jobs(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kListJobs);
    if (!st) return Err(DbError(st.error()));
    // Rows are copied into structs that own their strings, so the list outlives the statement. A
    // failed step returns the error and drops the rows collected so far.
    std::vector<RowRead<ScriptoriumJobRow>> out;
    TARNVIK_TRY(
        sqlite::for_each_row(*st, [&](const Statement& row) { out.push_back(read_job_row(row)); }));
    return out;
}

DbStatus update_scriptorium_job_progress(DbConn& conn, std::string_view job_id,
                                         std::string_view status, int64_t current_layer,
                                         double cost_so_far_usd) {
    // job_id is bound last because the id is ?4 in the SQL, although it comes first in the
    // signature. An id that matches no job is not an error.
    TARNVIK_TRY(raw_connection(conn).execute(kUpdateProgress, status, current_layer,
                                             cost_so_far_usd, job_id));
    return {};
}

DbStatus save_scriptorium_bundle(DbConn& conn, const ScriptoriumBundleRow& b) {
    // dpo_candidate is stored as 1 or 0, the integer type that read_legacy_bundle_row demands of
    // that column.
    TARNVIK_TRY(raw_connection(conn).execute(
        kSaveBundle, b.id, b.job_id, b.artifact_markdown, b.artifact_type, b.content_hash,
        b.engines_used, b.cost_total_usd, b.duration_ms, b.tier, b.commissioned_by,
        b.dpo_candidate ? 1 : 0, b.created_at, b.stale_after, b.bundle_json));
    return {};
}

DbResult<std::optional<std::string>> load_scriptorium_bundle_json(DbConn& conn,
                                                                  std::string_view job_id) {
    auto st = raw_connection(conn).prepare(kLoadBundleJson);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(job_id));
    std::optional<std::string> json;
    TARNVIK_TRY(sqlite::for_each_row(*st, [&](const Statement& row) {
        // A NULL column leaves `json` empty, just as no row at all does, so the caller cannot tell
        // the two apart. Returning false ends the iteration.
        json = row.column_optional_text(0);
        return false;
    }));
    return json;
}

DbResult<std::optional<RowRead<ScriptoriumLegacyBundleRow>>> load_scriptorium_legacy_bundle(
    DbConn& conn, std::string_view job_id) {
    auto st = raw_connection(conn).prepare(kLoadLegacyBundle);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(job_id));
    // Empty means no bundle was found; a bundle with a bad column is present but holds an
    // UnreadableRow.
    std::optional<RowRead<ScriptoriumLegacyBundleRow>> bundle;
    TARNVIK_TRY(sqlite::for_each_row(*st, [&](const Statement& row) {
        bundle = read_legacy_bundle_row(row);
        return false;
    }));
    return bundle;
}

}  // namespace tarnvik::db
