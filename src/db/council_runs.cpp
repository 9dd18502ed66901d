/*
 * Stores one council run across three tables tied together by the session id: a row in
 * council_runs, then a row per entry and per round. The run row is inserted or updated in place,
 * while the child rows are deleted and written anew. The first failing statement returns its error
 * at once and nothing is undone here, so the caller's transaction has to roll back the part
 * already written.
 */
#include "db/council_runs.hpp"

#include "db/raw_connection.hpp"

namespace tarnvik::db {
namespace {

// created_at is missing from the update list, so saving a session again keeps the time of its
// first save.
constexpr const char* kUpsertRun =
    "INSERT INTO council_runs (session_id, status, final_pct, valid_votes, required_votes, "
    "distinct_brains, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, strftime('%s', 'now')) "
    "ON CONFLICT(session_id) DO UPDATE SET status = excluded.status, final_pct = "
    "excluded.final_pct, valid_votes = excluded.valid_votes, required_votes = "
    "excluded.required_votes, distinct_brains = excluded.distinct_brains";
constexpr const char* kDeleteEntries = "DELETE FROM council_entries WHERE session_id = ?1";
constexpr const char* kDeleteRounds = "DELETE FROM council_rounds WHERE session_id = ?1";
constexpr const char* kInsertEntry =
    "INSERT INTO council_entries (session_id, ordinal, round, role, brain_id, model, "
    "content, vote) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kInsertRound =
    "INSERT INTO council_rounds (session_id, round, pct, valid_votes, required_votes, "
    "distinct_brains, consensus_reached) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

DbStatus save_council_run(DbConn& conn, const CouncilRunRow& r) {
    auto& sql = raw_connection(conn);
    // The comparison is exact: "Consensus" or an empty status also becomes "unresolved".
    const std::string status = r.status == "consensus" ? "consensus" : "unresolved";
    TARNVIK_TRY(sql.execute(kUpsertRun, r.session_id, status, r.final_pct, r.valid_votes,
                            r.required_votes, r.distinct_brains));
    // Both deletes must precede the inserts; otherwise a run saved first with five entries and
    // then with three would keep old rows.
    TARNVIK_TRY(sql.execute(kDeleteEntries, r.session_id));
    TARNVIK_TRY(sql.execute(kDeleteRounds, r.session_id));
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const auto& e = r.entries[i];
        // The ordinal is the zero-based position, so three entries get 0, 1 and 2 even when they
        // share a round.
        TARNVIK_TRY(sql.execute(kInsertEntry, r.session_id, static_cast<int64_t>(i), e.round,
                                e.role, e.brain_id, e.model, e.content, e.vote));
    }
    for (const auto& a : r.rounds) {
        TARNVIK_TRY(sql.execute(kInsertRound, r.session_id, a.round, a.pct, a.valid_votes,
                                a.required_votes, a.distinct_brains,
                                static_cast<int64_t>(a.reached ? 1 : 0)));
    }
    return {};
}

}  // namespace tarnvik::db
