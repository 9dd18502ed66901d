/*
 * Brings an SQLite file to the schema this program uses and refuses files it must not change.
 * migrate_schema drives the work: it runs the ownership check first, then creates tables, late
 * columns, indexes and triggers in a fixed order, and stamps the application id and the version
 * last. No transaction spans the whole run. Instead the statements tolerate being repeated, and
 * the data change and index builds that must happen once are recorded by name in
 * schema_migration_steps, so a run that stopped midway starts again from the top at the next call.
 * The DbConn overloads at the end forward to the same functions.
 */
#include "db/schema.hpp"

#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tarnvik::db {
namespace {

using sqlite::Connection;

// Step 3: conversations and their turns.
constexpr const char* kCreateSessions = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    session_type TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    active_advisors TEXT
);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    advisor_id TEXT,
    content TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    metadata TEXT
);
)sql";

// Step 4: the memory graph and its chunks, then a default metadata row for every memory
// that has none.
constexpr const char* kCreateZuvezas = R"sql(
CREATE TABLE IF NOT EXISTS zuveza_nodes (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    content TEXT NOT NULL,
    metadata TEXT,
    valid_from INTEGER NOT NULL DEFAULT 0,
    valid_to INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_zuveza_nodes_kind ON zuveza_nodes(kind);
CREATE INDEX IF NOT EXISTS idx_zuveza_nodes_valid ON zuveza_nodes(valid_from, valid_to);
CREATE TABLE IF NOT EXISTS zuveza_embeddings (
    node_id TEXT PRIMARY KEY REFERENCES zuveza_nodes(id) ON DELETE CASCADE,
    vector BLOB NOT NULL,
    family TEXT NOT NULL DEFAULT 'hash'
);
CREATE TABLE IF NOT EXISTS zuveza_edges (
    source_id TEXT NOT NULL REFERENCES zuveza_nodes(id) ON DELETE CASCADE,
    target_id TEXT NOT NULL REFERENCES zuveza_nodes(id) ON DELETE CASCADE,
    weight REAL DEFAULT 1.0,
    PRIMARY KEY (source_id, target_id)
);
CREATE INDEX IF NOT EXISTS idx_zuveza_edges_weight ON zuveza_edges(weight);
CREATE TABLE IF NOT EXISTS zuveza_memories (
    id TEXT PRIMARY KEY,
    node_id TEXT NOT NULL UNIQUE REFERENCES zuveza_nodes(id) ON DELETE CASCADE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    chunk_index INTEGER NOT NULL,
    content TEXT NOT NULL,
    valid_from INTEGER NOT NULL DEFAULT 0,
    valid_to INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_zuveza_memories_session ON zuveza_memories(session_id, chunk_index);
CREATE INDEX IF NOT EXISTS idx_zuveza_memories_valid ON zuveza_memories(valid_from, valid_to);
CREATE TABLE IF NOT EXISTS zuveza_documents (
    id TEXT PRIMARY KEY,
    source_path TEXT NOT NULL UNIQUE,
    content_hash TEXT NOT NULL,
    version INTEGER NOT NULL CHECK (version >= 1),
    trust_tier TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
    indexed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_zuveza_documents_active ON zuveza_documents(active, source_path);
CREATE TABLE IF NOT EXISTS zuveza_memory_metadata (
    memory_id TEXT PRIMARY KEY REFERENCES zuveza_memories(id) ON DELETE CASCADE,
    memory_kind TEXT NOT NULL,
    confidence REAL NOT NULL CHECK (confidence >= 0.0 AND confidence <= 1.0),
    source_role TEXT NOT NULL,
    trust_tier TEXT NOT NULL DEFAULT 'quarantined',
    source_document_id TEXT REFERENCES zuveza_documents(id),
    source_document_version INTEGER,
    content_hash TEXT,
    fresh_until INTEGER NOT NULL DEFAULT 0,
    extraction_version INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS zuveza_memory_sources (
    memory_id TEXT NOT NULL REFERENCES zuveza_memories(id) ON DELETE CASCADE,
    message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    PRIMARY KEY (memory_id, message_id),
    UNIQUE (memory_id, ordinal)
);
CREATE INDEX IF NOT EXISTS idx_zuveza_memory_sources_message ON zuveza_memory_sources(message_id, memory_id);
CREATE TABLE IF NOT EXISTS zuveza_memory_supersessions (
    successor_id TEXT NOT NULL REFERENCES zuveza_memories(id) ON DELETE CASCADE,
    predecessor_id TEXT NOT NULL REFERENCES zuveza_memories(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (successor_id, predecessor_id)
);
INSERT INTO zuveza_memory_metadata (memory_id, memory_kind, confidence, source_role, extraction_version, created_at)
SELECT m.id, 'episode', 0.5, 'legacy', 1, m.created_at
FROM zuveza_memories m
WHERE NOT EXISTS (SELECT 1 FROM zuveza_memory_metadata md WHERE md.memory_id = m.id);
)sql";

// Step 5: late metadata columns. An added source_document_id carries no reference.
struct LateColumn {
    // Must be spelled exactly as in the table: add_column_if_missing compares it with the stored
    // column names as plain text.
    SqlIdent name;
    // Goes verbatim after the column name in ALTER TABLE. A NOT NULL column needs a non-null
    // DEFAULT here, because rows that already exist have to receive some value.
    SqlConst declaration;
};
// The same columns stand in the CREATE TABLE of step 4, so on a new file each is found present and
// nothing is altered. Both places must be kept in step: CREATE TABLE IF NOT EXISTS leaves an
// existing table untouched, so a column added there alone would not reach older files.
constexpr LateColumn kMetadataLateColumns[] = {
    {"trust_tier", "TEXT NOT NULL DEFAULT 'quarantined'"},
    {"source_document_id", "TEXT"},
    {"source_document_version", "INTEGER"},
    {"content_hash", "TEXT"},
    {"fresh_until", "INTEGER NOT NULL DEFAULT 0"},
};

// Step 6: the trust tier of quarantined memories from their source role, once per file.
// Running it at every start would undo every later, deliberate quarantine.
constexpr const char* kCreateMigrationSteps = R"sql(
CREATE TABLE IF NOT EXISTS schema_migration_steps (
    step TEXT PRIMARY KEY,
    applied_at INTEGER NOT NULL
);
)sql";
// Stored in the file as the key of the step, so it must not change. Under a new name the step
// would count as not done, and the backfill would run again and lift quarantines set since.
constexpr const char* kTrustTierBackfillStep = "zuveza_trust_tier_backfill";
// EXISTS yields exactly one row holding 0 or 1, which is the shape query_bool reads.
constexpr const char* kStepRecorded =
    "SELECT EXISTS(SELECT 1 FROM schema_migration_steps WHERE step = ?1)";
// A plain INSERT on a primary key: recording a step twice fails instead of passing unnoticed, so
// callers check kStepRecorded first. strftime returns text, and the cast makes it an integer of
// Unix seconds.
constexpr const char* kRecordStep =
    "INSERT INTO schema_migration_steps (step, applied_at) VALUES (?1, CAST(strftime('%s', 'now') "
    "AS INTEGER))";
// CASE has no ELSE and would give NULL for an unlisted role, which the NOT NULL column rejects;
// the IN list must therefore name the same roles as the WHEN branches. A quarantined row with role
// 'user' becomes 'operator', and one with 'operator' becomes 'operator_approved'. Rows with role
// 'legacy', which step 4 writes for memories without metadata, match nothing here and stay
// quarantined.
constexpr const char* kTrustTierBackfill = R"sql(
UPDATE zuveza_memory_metadata
SET trust_tier = CASE source_role
    WHEN 'operator' THEN 'operator_approved'
    WHEN 'user' THEN 'operator'
    WHEN 'derived' THEN 'derived'
    WHEN 'council_approved' THEN 'operator_approved'
    WHEN 'system_policy' THEN 'system_policy'
END
WHERE trust_tier = 'quarantined'
  AND source_role IN ('operator', 'user', 'derived', 'council_approved', 'system_policy')
)sql";

// Indexes that the start-up queries need (the newest prompt of every session, the message
// counts and the recent sessions): without the first one start-up grows with the square of
// the stored messages. Each is built once per file as a recorded step, inside the step's
// transaction, so a large table is indexed exactly once and the step says when.
struct IndexStep {
    // Key under which the build is recorded in schema_migration_steps. Renaming it makes the step
    // run once more, which IF NOT EXISTS turns into a mere second record when the index is already
    // there.
    const char* step;
    // Run only while the step is unrecorded. An index dropped after that is not built again, and a
    // changed definition needs a new step and a new index name to reach files that have the old
    // one.
    const char* create;
};
constexpr IndexStep kIndexSteps[] = {
    {"messages_session_index",
     "CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id)"},
    {"sessions_created_index",
     "CREATE INDEX IF NOT EXISTS idx_sessions_created ON sessions(created_at)"},
};

// Step 7: the external-content full-text index over memory texts and its triggers.
constexpr const char* kCountFtsObjects = R"sql(
SELECT COUNT(*) FROM sqlite_master
WHERE (type = 'table' AND name = 'zuveza_memories_fts')
   OR (type = 'trigger' AND name IN ('zuveza_memories_fts_insert', 'zuveza_memories_fts_delete',
                                     'zuveza_memories_fts_update'))
)sql";
// The index keeps no copy of the text; it refers to zuveza_memories by rowid. To remove an entry
// FTS5 must therefore be handed the old text again, through the special insert whose first column
// is 'delete', and that text must equal what was indexed. The update trigger relies on this order:
// take out the old text, then add the new one under the new rowid.
constexpr const char* kCreateFts = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS zuveza_memories_fts
    USING fts5(content, content='zuveza_memories', content_rowid='rowid');
CREATE TRIGGER IF NOT EXISTS zuveza_memories_fts_insert AFTER INSERT ON zuveza_memories BEGIN
    INSERT INTO zuveza_memories_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER IF NOT EXISTS zuveza_memories_fts_delete AFTER DELETE ON zuveza_memories BEGIN
    INSERT INTO zuveza_memories_fts(zuveza_memories_fts, rowid, content) VALUES ('delete', old.rowid, old.content);
END;
CREATE TRIGGER IF NOT EXISTS zuveza_memories_fts_update AFTER UPDATE ON zuveza_memories BEGIN
    INSERT INTO zuveza_memories_fts(zuveza_memories_fts, rowid, content) VALUES ('delete', old.rowid, old.content);
    INSERT INTO zuveza_memories_fts(rowid, content) VALUES (new.rowid, new.content);
END;
)sql";
// Rows written while the index or a trigger was missing are not in it; the delete and
// update triggers would then remove entries that were never added and corrupt it.
constexpr const char* kRebuildFts =
    "INSERT INTO zuveza_memories_fts(zuveza_memories_fts) VALUES ('rebuild')";
// The virtual table and its three triggers, as named in kCountFtsObjects. Adding a trigger means
// changing the query, the batch and this number together; if the number is too high, the index is
// rebuilt at every start.
constexpr int64_t kFtsObjectCount = 4;

// Step 7b: upkeep of the memory graph. Every write that can change a live vector row of
// recall (its vector or family, its memory row's node or liveness, its tier, confidence or
// freshness) or of the edges (its node's kind or liveness) appends the node id to
// `zuveza_vector_changes`, from any connection, so the recall cache and the edge copies
// re-read only those rows; the newest 16384 entries are kept and a cache
// behind that reads everything again. `zuveza_edge_rebuilds` holds the progress of an edge
// rebuild (nodes below `next_rowid` are done) so one cut short resumes at the next start.
// The edges into one node are found by their target (a write replaces them).
constexpr const char* kCreateZuvezaUpkeep = R"sql(
CREATE INDEX IF NOT EXISTS idx_zuveza_edges_target ON zuveza_edges(target_id);
CREATE TABLE IF NOT EXISTS zuveza_vector_changes (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    node_id TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS memvec_trim AFTER INSERT ON zuveza_vector_changes BEGIN
    DELETE FROM zuveza_vector_changes WHERE seq <= new.seq - 16384;
END;
CREATE TRIGGER IF NOT EXISTS memvec_embedding_insert AFTER INSERT ON zuveza_embeddings BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (new.node_id);
END;
CREATE TRIGGER IF NOT EXISTS memvec_embedding_update AFTER UPDATE ON zuveza_embeddings BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (old.node_id);
    INSERT INTO zuveza_vector_changes (node_id) SELECT new.node_id WHERE new.node_id IS NOT old.node_id;
END;
CREATE TRIGGER IF NOT EXISTS memvec_embedding_delete AFTER DELETE ON zuveza_embeddings BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (old.node_id);
END;
CREATE TRIGGER IF NOT EXISTS memvec_node_insert AFTER INSERT ON zuveza_nodes BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS memvec_node_update AFTER UPDATE OF id, kind, valid_to ON zuveza_nodes BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (old.id);
    INSERT INTO zuveza_vector_changes (node_id) SELECT new.id WHERE new.id IS NOT old.id;
END;
CREATE TRIGGER IF NOT EXISTS memvec_node_delete AFTER DELETE ON zuveza_nodes BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (old.id);
END;
CREATE TRIGGER IF NOT EXISTS memvec_memory_insert AFTER INSERT ON zuveza_memories BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (new.node_id);
END;
CREATE TRIGGER IF NOT EXISTS memvec_memory_update AFTER UPDATE OF node_id, valid_to ON zuveza_memories BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (old.node_id);
    INSERT INTO zuveza_vector_changes (node_id) SELECT new.node_id WHERE new.node_id IS NOT old.node_id;
END;
CREATE TRIGGER IF NOT EXISTS memvec_memory_delete AFTER DELETE ON zuveza_memories BEGIN
    INSERT INTO zuveza_vector_changes (node_id) VALUES (old.node_id);
END;
CREATE TRIGGER IF NOT EXISTS memvec_metadata_insert AFTER INSERT ON zuveza_memory_metadata BEGIN
    INSERT INTO zuveza_vector_changes (node_id)
        SELECT node_id FROM zuveza_memories WHERE id = new.memory_id;
END;
CREATE TRIGGER IF NOT EXISTS memvec_metadata_update
    AFTER UPDATE OF memory_id, trust_tier, confidence, fresh_until ON zuveza_memory_metadata BEGIN
    INSERT INTO zuveza_vector_changes (node_id)
        SELECT node_id FROM zuveza_memories WHERE id = old.memory_id OR id = new.memory_id;
END;
CREATE TRIGGER IF NOT EXISTS memvec_metadata_delete AFTER DELETE ON zuveza_memory_metadata BEGIN
    INSERT INTO zuveza_vector_changes (node_id)
        SELECT node_id FROM zuveza_memories WHERE id = old.memory_id;
END;
CREATE TABLE IF NOT EXISTS zuveza_edge_rebuilds (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    threshold REAL NOT NULL,
    next_rowid INTEGER NOT NULL,
    started_at INTEGER NOT NULL
);
)sql";

// Step 8: telemetry, council results and settings.
constexpr const char* kCreateCore = R"sql(
CREATE TABLE IF NOT EXISTS telemetry_events (
    id TEXT PRIMARY KEY,
    event_type TEXT NOT NULL,
    model TEXT,
    tokens_used INTEGER,
    payload TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    trace_id TEXT NOT NULL DEFAULT '',
    span_id TEXT NOT NULL DEFAULT '',
    parent_span_id TEXT,
    parent_task_id TEXT,
    operation TEXT NOT NULL DEFAULT '',
    provider TEXT,
    prompt_version TEXT,
    tool_version TEXT NOT NULL DEFAULT '',
    latency_ms INTEGER,
    input_tokens INTEGER,
    output_tokens INTEGER,
    cost_usd REAL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    stop_reason TEXT,
    guardrail_status TEXT NOT NULL DEFAULT 'not_evaluated',
    status TEXT NOT NULL DEFAULT 'completed'
);
CREATE TABLE IF NOT EXISTS council_runs (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    status TEXT NOT NULL CHECK (status IN ('consensus', 'unresolved')),
    final_pct REAL NOT NULL,
    valid_votes INTEGER NOT NULL,
    required_votes INTEGER NOT NULL,
    distinct_brains INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS council_entries (
    session_id TEXT NOT NULL REFERENCES council_runs(session_id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    round INTEGER NOT NULL,
    role TEXT NOT NULL,
    brain_id TEXT NOT NULL,
    model TEXT NOT NULL,
    content TEXT NOT NULL,
    vote REAL,
    PRIMARY KEY (session_id, ordinal)
);
CREATE INDEX IF NOT EXISTS idx_council_entries_session_round ON council_entries(session_id, round, ordinal);
CREATE TABLE IF NOT EXISTS council_rounds (
    session_id TEXT NOT NULL REFERENCES council_runs(session_id) ON DELETE CASCADE,
    round INTEGER NOT NULL,
    pct REAL NOT NULL,
    valid_votes INTEGER NOT NULL,
    required_votes INTEGER NOT NULL,
    distinct_brains INTEGER NOT NULL,
    consensus_reached INTEGER NOT NULL CHECK (consensus_reached IN (0, 1)),
    PRIMARY KEY (session_id, round)
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Step 9: the tracing columns of an older telemetry table.
constexpr LateColumn kTelemetryLateColumns[] = {
    {"trace_id", "TEXT NOT NULL DEFAULT ''"},
    {"span_id", "TEXT NOT NULL DEFAULT ''"},
    {"parent_span_id", "TEXT"},
    {"parent_task_id", "TEXT"},
    {"operation", "TEXT NOT NULL DEFAULT ''"},
    {"provider", "TEXT"},
    {"prompt_version", "TEXT"},
    {"tool_version", "TEXT NOT NULL DEFAULT ''"},
    {"latency_ms", "INTEGER"},
    {"input_tokens", "INTEGER"},
    {"output_tokens", "INTEGER"},
    {"cost_usd", "REAL"},
    {"retry_count", "INTEGER NOT NULL DEFAULT 0"},
    {"stop_reason", "TEXT"},
    {"guardrail_status", "TEXT NOT NULL DEFAULT 'not_evaluated'"},
    {"status", "TEXT NOT NULL DEFAULT 'completed'"},
};

// Step 10.
constexpr const char* kCreateTelemetryTraceIndex =
    "CREATE INDEX IF NOT EXISTS idx_telemetry_trace ON telemetry_events(trace_id, created_at)";

// Step 11: the agentic ledger. Its triggers refuse what the ledger must never do.
constexpr const char* kCreateLedger = R"sql(
CREATE TABLE IF NOT EXISTS agentic_task_contracts (
    task_id TEXT PRIMARY KEY,
    schema_version INTEGER NOT NULL,
    parent_task_id TEXT REFERENCES agentic_task_contracts(task_id),
    root_task_id TEXT NOT NULL,
    lineage_depth INTEGER NOT NULL CHECK (lineage_depth BETWEEN 0 AND 8),
    goal TEXT NOT NULL,
    task_class TEXT NOT NULL CHECK (task_class IN ('research', 'decision', 'code', 'benchmark', 'operation')),
    risk_level TEXT NOT NULL CHECK (risk_level IN ('low', 'medium', 'high')),
    contract_json TEXT NOT NULL,
    request_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agentic_task_state (
    task_id TEXT PRIMARY KEY REFERENCES agentic_task_contracts(task_id) ON DELETE RESTRICT,
    status TEXT NOT NULL CHECK (status IN ('queued', 'running', 'waiting_approval', 'succeeded', 'failed',
                                           'cancelled', 'timed_out', 'unresolved', 'interrupted')),
    started_at INTEGER,
    finished_at INTEGER,
    next_event_sequence INTEGER NOT NULL DEFAULT 0 CHECK (next_event_sequence >= 0),
    last_event_hash TEXT,
    model_calls INTEGER NOT NULL DEFAULT 0 CHECK (model_calls >= 0),
    input_tokens INTEGER NOT NULL DEFAULT 0 CHECK (input_tokens >= 0),
    output_tokens INTEGER NOT NULL DEFAULT 0 CHECK (output_tokens >= 0),
    steps INTEGER NOT NULL DEFAULT 0 CHECK (steps >= 0),
    peak_parallelism INTEGER NOT NULL DEFAULT 0 CHECK (peak_parallelism >= 0),
    depth INTEGER NOT NULL DEFAULT 0 CHECK (depth >= 0),
    cost_microusd INTEGER NOT NULL DEFAULT 0 CHECK (cost_microusd >= 0),
    heartbeat_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agentic_orchestration_events (
    event_id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES agentic_task_contracts(task_id) ON DELETE RESTRICT,
    schema_version INTEGER NOT NULL,
    sequence INTEGER NOT NULL CHECK (sequence >= 0),
    previous_hash TEXT,
    event_hash TEXT NOT NULL UNIQUE,
    event_type TEXT NOT NULL,
    actor TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (task_id, sequence)
);
CREATE TABLE IF NOT EXISTS agentic_approval_requests (
    request_id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES agentic_task_contracts(task_id) ON DELETE RESTRICT,
    capability_id TEXT NOT NULL,
    operation TEXT NOT NULL,
    effect TEXT NOT NULL,
    arguments_hash TEXT NOT NULL,
    intent_json TEXT NOT NULL,
    reason TEXT NOT NULL,
    requested_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agentic_approval_decisions (
    decision_id TEXT PRIMARY KEY,
    request_id TEXT NOT NULL UNIQUE REFERENCES agentic_approval_requests(request_id) ON DELETE RESTRICT,
    decision TEXT NOT NULL CHECK (decision IN ('approved', 'rejected')),
    actor TEXT NOT NULL,
    reason TEXT NOT NULL,
    decided_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agentic_approval_consumptions (
    consumption_id TEXT PRIMARY KEY,
    request_id TEXT NOT NULL UNIQUE REFERENCES agentic_approval_requests(request_id) ON DELETE RESTRICT,
    task_id TEXT NOT NULL REFERENCES agentic_task_contracts(task_id) ON DELETE RESTRICT,
    arguments_hash TEXT NOT NULL,
    consumed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agentic_outcomes (
    outcome_id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL UNIQUE REFERENCES agentic_task_contracts(task_id) ON DELETE RESTRICT,
    schema_version INTEGER NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('succeeded', 'failed', 'cancelled', 'timed_out', 'unresolved',
                                           'interrupted')),
    stop_reason TEXT NOT NULL,
    outcome_json TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agentic_tasks_parent ON agentic_task_contracts(parent_task_id, created_at);
CREATE INDEX IF NOT EXISTS idx_agentic_tasks_root ON agentic_task_contracts(root_task_id, created_at);
CREATE INDEX IF NOT EXISTS idx_agentic_state_status ON agentic_task_state(status, heartbeat_at);
CREATE INDEX IF NOT EXISTS idx_agentic_events_task ON agentic_orchestration_events(task_id, sequence);
CREATE INDEX IF NOT EXISTS idx_agentic_approvals_task ON agentic_approval_requests(task_id, requested_at);
CREATE INDEX IF NOT EXISTS idx_agentic_approval_consumptions_task ON agentic_approval_consumptions(task_id, consumed_at);

CREATE TRIGGER IF NOT EXISTS agentic_contracts_no_update BEFORE UPDATE ON agentic_task_contracts BEGIN
    SELECT RAISE(ABORT, 'agentic contracts are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_contracts_no_delete BEFORE DELETE ON agentic_task_contracts BEGIN
    SELECT RAISE(ABORT, 'agentic contracts are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_events_no_update BEFORE UPDATE ON agentic_orchestration_events BEGIN
    SELECT RAISE(ABORT, 'agentic events are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_events_no_delete BEFORE DELETE ON agentic_orchestration_events BEGIN
    SELECT RAISE(ABORT, 'agentic events are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_events_chain_guard BEFORE INSERT ON agentic_orchestration_events
WHEN NEW.sequence IS NOT COALESCE(
         (SELECT s.next_event_sequence FROM agentic_task_state s WHERE s.task_id = NEW.task_id), -1)
  OR COALESCE(NEW.previous_hash, '') IS NOT COALESCE(
         (SELECT s.last_event_hash FROM agentic_task_state s WHERE s.task_id = NEW.task_id), '')
BEGIN
    SELECT RAISE(ABORT, 'agentic event chain mismatch');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_requests_no_update BEFORE UPDATE ON agentic_approval_requests BEGIN
    SELECT RAISE(ABORT, 'agentic approval requests are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_requests_no_delete BEFORE DELETE ON agentic_approval_requests BEGIN
    SELECT RAISE(ABORT, 'agentic approval requests are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_decisions_no_update BEFORE UPDATE ON agentic_approval_decisions BEGIN
    SELECT RAISE(ABORT, 'agentic approval decisions are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_decisions_no_delete BEFORE DELETE ON agentic_approval_decisions BEGIN
    SELECT RAISE(ABORT, 'agentic approval decisions are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_consumptions_no_update BEFORE UPDATE ON agentic_approval_consumptions BEGIN
    SELECT RAISE(ABORT, 'agentic approval consumptions are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_consumptions_no_delete BEFORE DELETE ON agentic_approval_consumptions BEGIN
    SELECT RAISE(ABORT, 'agentic approval consumptions are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_approval_consumptions_guard BEFORE INSERT ON agentic_approval_consumptions
WHEN NOT EXISTS (
    SELECT 1 FROM agentic_approval_requests r
    JOIN agentic_approval_decisions d ON d.request_id = r.request_id
    WHERE r.request_id = NEW.request_id
      AND r.task_id = NEW.task_id
      AND r.arguments_hash = NEW.arguments_hash
      AND d.decision = 'approved')
BEGIN
    SELECT RAISE(ABORT, 'agentic approval consumption mismatch');
END;
CREATE TRIGGER IF NOT EXISTS agentic_outcomes_no_update BEFORE UPDATE ON agentic_outcomes BEGIN
    SELECT RAISE(ABORT, 'agentic outcomes are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_outcomes_no_delete BEFORE DELETE ON agentic_outcomes BEGIN
    SELECT RAISE(ABORT, 'agentic outcomes are append-only');
END;
CREATE TRIGGER IF NOT EXISTS agentic_state_transition_guard BEFORE UPDATE OF status ON agentic_task_state
WHEN NEW.status IS NOT OLD.status AND NOT (
       (OLD.status = 'queued' AND NEW.status IN ('running', 'cancelled', 'interrupted'))
    OR (OLD.status = 'running' AND NEW.status IN ('waiting_approval', 'succeeded', 'failed', 'cancelled',
                                                  'timed_out', 'unresolved', 'interrupted'))
    OR (OLD.status = 'waiting_approval' AND NEW.status IN ('running', 'cancelled', 'timed_out', 'interrupted')))
BEGIN
    SELECT RAISE(ABORT, 'invalid agentic state transition');
END;
CREATE TRIGGER IF NOT EXISTS agentic_state_no_delete BEFORE DELETE ON agentic_task_state BEGIN
    SELECT RAISE(ABORT, 'agentic task state cannot be deleted');
END;
CREATE TRIGGER IF NOT EXISTS agentic_state_identity_immutable BEFORE UPDATE OF task_id ON agentic_task_state BEGIN
    SELECT RAISE(ABORT, 'agentic task identity is immutable');
END;
CREATE TRIGGER IF NOT EXISTS agentic_state_event_head_guard
BEFORE UPDATE OF next_event_sequence, last_event_hash ON agentic_task_state
WHEN NEW.next_event_sequence IS NOT OLD.next_event_sequence + 1
  OR NEW.last_event_hash IS NULL
  OR NOT EXISTS (
    SELECT 1 FROM agentic_orchestration_events e
    WHERE e.task_id = OLD.task_id
      AND e.sequence = OLD.next_event_sequence
      AND e.event_hash = NEW.last_event_hash
      AND COALESCE(e.previous_hash, '') = COALESCE(OLD.last_event_hash, ''))
BEGIN
    SELECT RAISE(ABORT, 'agentic event head mismatch');
END;
CREATE TRIGGER IF NOT EXISTS agentic_terminal_requires_outcome BEFORE UPDATE OF status ON agentic_task_state
WHEN NEW.status IN ('succeeded', 'failed', 'cancelled', 'timed_out', 'unresolved', 'interrupted')
  AND NOT EXISTS (SELECT 1 FROM agentic_outcomes o WHERE o.task_id = NEW.task_id AND o.status = NEW.status)
BEGIN
    SELECT RAISE(ABORT, 'agentic terminal state requires outcome');
END;
CREATE TRIGGER IF NOT EXISTS agentic_budget_monotonic_guard
BEFORE UPDATE OF model_calls, input_tokens, output_tokens, steps, peak_parallelism, depth, cost_microusd
ON agentic_task_state
WHEN NEW.model_calls < OLD.model_calls
  OR NEW.input_tokens < OLD.input_tokens
  OR NEW.output_tokens < OLD.output_tokens
  OR NEW.steps < OLD.steps
  OR NEW.peak_parallelism < OLD.peak_parallelism
  OR NEW.depth < OLD.depth
  OR NEW.cost_microusd < OLD.cost_microusd
BEGIN
    SELECT RAISE(ABORT, 'agentic budget counters are monotonic');
END;
)sql";

// Step 13: the research jobs and bundles of the Scriptorium, then the columns older
// files lack (an older bundle row has no JSON text and never goes stale).
constexpr const char* kCreateScriptorium = R"sql(
CREATE TABLE IF NOT EXISTS scriptorium_jobs (
    id TEXT PRIMARY KEY,
    raw_prompt TEXT NOT NULL,
    refined TEXT NOT NULL,
    scope TEXT,
    artifact_type TEXT NOT NULL,
    domain_filters TEXT, -- JSON array
    budget_usd REAL NOT NULL,
    tier TEXT NOT NULL,
    commissioned_by TEXT,
    parent_session_id TEXT,
    parent_task_id TEXT,
    status TEXT NOT NULL,
    current_layer INTEGER NOT NULL DEFAULT 0,
    cost_so_far_usd REAL NOT NULL DEFAULT 0,
    bundle_id TEXT,
    error_msg TEXT,
    started_at INTEGER NOT NULL,
    finished_at INTEGER
);
CREATE TABLE IF NOT EXISTS scriptorium_bundles (
    id TEXT PRIMARY KEY,
    job_id TEXT NOT NULL REFERENCES scriptorium_jobs(id),
    artifact_markdown TEXT NOT NULL,
    artifact_type TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    engines_used TEXT, -- JSON array
    cost_total_usd REAL NOT NULL,
    duration_ms INTEGER NOT NULL,
    tier TEXT NOT NULL,
    commissioned_by TEXT,
    dpo_candidate INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    stale_after INTEGER NOT NULL DEFAULT 0,
    bundle_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_scriptorium_jobs_status ON scriptorium_jobs(status);
CREATE INDEX IF NOT EXISTS idx_scriptorium_bundles_job ON scriptorium_bundles(job_id);
)sql";

// A header field of the SQLite file that reads 0 until something sets it, so a new file counts as
// version 0.
constexpr const char* kReadUserVersion = "PRAGMA user_version";
// Also a header field that is 0 by default. Zero therefore does not tell whose file it is, and
// database_refusal then goes on to look at the table names.
constexpr const char* kReadApplicationId = "PRAGMA application_id";
constexpr const char* kWriteApplicationId = "PRAGMA application_id = 1414680150";
static_assert(kApplicationId == 1414680150, "kWriteApplicationId must name kApplicationId");
// The underscore is a wildcard in LIKE and has to be escaped to mean itself. Names beginning with
// sqlite_ are SQLite's own, such as sqlite_sequence, which exists here because
// zuveza_vector_changes uses AUTOINCREMENT; counting them would make our own file look foreign.
constexpr const char* kListTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
    "'\\'";

// Every table a release of this application creates in its file: the schema above, the
// tables made on first use elsewhere (custom brains, the residence) and the shadow tables
// of the full-text index. A file without our mark is adopted only when it holds no others.
constexpr std::array<std::string_view, 37> kOurTables = {
    "sessions",
    "messages",
    "zuveza_nodes",
    "zuveza_embeddings",
    "zuveza_edges",
    "zuveza_memories",
    "zuveza_documents",
    "zuveza_memory_metadata",
    "zuveza_memory_sources",
    "zuveza_memory_supersessions",
    "zuveza_memories_fts",
    "zuveza_memories_fts_data",
    "zuveza_memories_fts_idx",
    "zuveza_memories_fts_docsize",
    "zuveza_memories_fts_config",
    "zuveza_edge_rebuilds",
    "zuveza_vector_changes",
    "telemetry_events",
    "council_runs",
    "council_entries",
    "council_rounds",
    "app_settings",
    "schema_migration_steps",
    "agentic_task_contracts",
    "agentic_task_state",
    "agentic_orchestration_events",
    "agentic_outcomes",
    "agentic_approval_requests",
    "agentic_approval_decisions",
    "agentic_approval_consumptions",
    "scriptorium_jobs",
    "scriptorium_bundles",
    "custom_brains",
    "custom_brain_new_refs",
    "residence_agents",
    "residence_projects",
    "residence_project_agents",
};

// Exact, case-sensitive match. A table added to the schema must be added to kOurTables too, and
// the array size raised with it. Otherwise a file whose first migration stopped before the
// application id was written would contain a table that counts as foreign, and the next start
// would refuse it.
bool is_our_table(std::string_view name) {
    return std::find(kOurTables.begin(), kOurTables.end(), name) != kOurTables.end();
}

// Runs a query that yields a single integer and reads its first column. A failure to prepare or to
// step comes back as an error, never as a number.
DbResult<int64_t> read_int_pragma(Connection& conn, const char* sql) {
    auto st = conn.prepare(sql);
    if (!st) return Err(std::move(st).error());
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    // No row reads as 0, the same value as a field nobody has set.
    return *row ? st->column_int64(0) : 0;
}
// As with the application id, the value has to be part of the text. Raising kSchemaVersion stops
// the build here until this literal follows, and the loop of step 14 in migrate_schema must then
// accept the new number as well.
constexpr const char* kWriteUserVersion = "PRAGMA user_version = 1";
static_assert(kSchemaVersion == 1, "kWriteUserVersion must name kSchemaVersion");

// True when the first column of the first row is not 0; no row counts as false. The argument is
// bound to ?1, so it is never parsed as SQL. Both the step lookup and the column lookup go through
// here.
DbResult<bool> query_bool(Connection& conn, const char* sql, std::string_view arg) {
    auto st = conn.prepare(sql);
    if (!st) return Err(std::move(st).error());
    TARNVIK_TRY(st->bind_all(arg));
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    return *row && st->column_int64(0) != 0;
}

// Runs the trust tier update at most once per file. The lookup, the update and the record share
// one transaction, so the file cannot end up with changed tiers and no record, which would repeat
// the update at the next start. It needs the trust_tier column, which step 5 adds to older files.
DbStatus backfill_trust_tiers_once(Connection& conn) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return Err(std::move(tx).error());
    // Repeated in each recorded step, so none depends on another having created the table. In
    // migrate_schema the first index step is the one that creates it on a new file.
    TARNVIK_TRY(conn.exec_batch(kCreateMigrationSteps));
    auto done = query_bool(conn, kStepRecorded, kTrustTierBackfillStep);
    if (!done) return Err(std::move(done).error());
    // The step is recorded even when the update matches no row. On a new file that is what counts:
    // a memory with role 'user' that is quarantined later keeps that tier, because the step is
    // already marked as done.
    if (!*done) {
        TARNVIK_TRY(conn.execute(kTrustTierBackfill));
        TARNVIK_TRY(conn.execute(kRecordStep, kTrustTierBackfillStep));
    }
    TARNVIK_TRY(tx->commit());
    return {};
}

// Same pattern as the trust tier backfill, for one entry of kIndexSteps. The transaction belongs
// to the single step, so when the second index fails, the first one stays built and recorded, and
// the next start goes on with the second.
DbStatus run_index_step_once(Connection& conn, const IndexStep& step) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return Err(std::move(tx).error());
    TARNVIK_TRY(conn.exec_batch(kCreateMigrationSteps));
    auto done = query_bool(conn, kStepRecorded, step.step);
    if (!done) return Err(std::move(done).error());
    // An index that already exists without a record passes through here cheaply: the create does
    // nothing and the step is then recorded.
    if (!*done) {
        TARNVIK_TRY(conn.exec_batch(step.create));
        TARNVIK_TRY(conn.execute(kRecordStep, step.step));
    }
    TARNVIK_TRY(tx->commit());
    return {};
}

// Creates the full-text table and its triggers and fills the index when any of them was missing.
// All of it must commit together: if the objects were kept but the rebuild lost, the next start
// would count four objects, skip the rebuild and leave the older memories out of the search.
DbStatus create_full_text_index(Connection& conn) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return Err(std::move(tx).error());
    auto st = conn.prepare(kCountFtsObjects);
    if (!st) return Err(std::move(st).error());
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    // Has to be counted before kCreateFts runs, since afterwards all four objects exist. A new
    // file gives 0 and a file that lost one trigger gives 3; both lead to a rebuild. A complete
    // file gives 4 and skips it.
    const int64_t present = *row ? st->column_int64(0) : 0;
    // The counting statement has returned its row but was not stepped to its end. Replacing it
    // lets go of it before the batch below changes the schema and the transaction commits.
    st = sqlite::Statement();
    TARNVIK_TRY(conn.exec_batch(kCreateFts));
    // Reads all rows of zuveza_memories again, so its cost grows with the stored memories; that is
    // why an intact index does not pay for it at each start.
    if (present < kFtsObjectCount) TARNVIK_TRY(conn.execute(kRebuildFts));
    TARNVIK_TRY(tx->commit());
    return {};
}

}  // namespace

// Returns the version stamped in the file, 0 for one that was never stamped. It does not check
// whose file it is; database_refusal does that before it looks at the version.
DbResult<int32_t> read_schema_version(Connection& conn) {
    auto v = read_int_pragma(conn, kReadUserVersion);
    if (!v) return Err(std::move(v).error());
    // SQLite keeps this field as a signed 32-bit number, so the narrowing loses nothing. The same
    // holds for the application id below.
    return static_cast<int32_t>(*v);
}

// Returns the mark in the file header, 0 when no program has set one.
DbResult<int32_t> read_application_id(Connection& conn) {
    auto v = read_int_pragma(conn, kReadApplicationId);
    if (!v) return Err(std::move(v).error());
    return static_cast<int32_t>(*v);
}

// Has three outcomes: an error when the file could not be read, a filled optional with the text to
// show when it must not be opened, and an empty optional when it may be used. The mark is tested
// before the version, because another program's version number means nothing here.
DbResult<std::optional<DbError>> database_refusal(Connection& conn) {
    // Only reads: a refused file must be left exactly as it was.
    auto id = read_application_id(conn);
    if (!id) return Err(std::move(id).error());
    // Another program's mark decides at once. With our own mark the table names are not looked at,
    // so an extra table in a marked file is no reason to refuse it.
    if (*id != 0 && *id != kApplicationId) {
        return std::optional<DbError>(DbError::sqlite(
            sqlite::kError,
            fmt::format("este arquivo SQLite pertence a outro programa (application_id {}); "
                        "aponte TARNVIK_DB_PATH para outro arquivo",
                        *id)));
    }
    // An unmarked file may be new, or ours from a migration that stopped before step 15, or one
    // from a program that sets no mark. An empty file has no tables and passes, as does one with
    // just sessions and messages; a single unknown table beside them is enough to refuse it.
    if (*id == 0) {
        auto st = conn.prepare(kListTables);
        if (!st) return Err(std::move(st).error());
        size_t foreign = 0;
        TARNVIK_TRY(sqlite::for_each_row(*st, [&](const sqlite::Statement& r) {
            // Goes through all rows instead of stopping at the first unknown name, because the
            // message states how many there are.
            if (!is_our_table(r.column_text(0))) ++foreign;
        }));
        if (foreign != 0) {
            return std::optional<DbError>(DbError::sqlite(
                sqlite::kError,
                fmt::format("este arquivo SQLite não é um banco do Tarnvik ({} tabela(s) de outro "
                            "programa); aponte TARNVIK_DB_PATH para outro arquivo",
                            foreign)));
        }
    }
    auto version = read_schema_version(conn);
    if (!version) return Err(std::move(version).error());
    // Equal or lower versions pass, as migrate_schema can bring them forward. With kSchemaVersion
    // at 1, versions 0 and 1 are accepted and 2 is refused.
    if (*version > kSchemaVersion) {
        return std::optional<DbError>(DbError::sqlite(
            sqlite::kError,
            fmt::format(
                "este banco foi criado pela versão {} do schema e este app entende até a {}; "
                "instale a versão mais recente do Tarnvik para abri-lo",
                *version, kSchemaVersion)));
    }
    // Success with an empty optional: the file was read and nothing speaks against using it.
    return std::optional<DbError>();
}

// Turns a refusal into an ordinary error, so a caller can stop on one kind of failure. The
// difference between a refused file and a failed read is lost here; code that needs it calls
// database_refusal.
DbStatus check_database_is_ours(Connection& conn) {
    auto refusal = database_refusal(conn);
    if (!refusal) return Err(std::move(refusal).error());
    if (*refusal) return Err(std::move(**refusal));
    return {};
}

DbStatus add_column_if_missing(Connection& conn, SqlIdent table, SqlIdent column,
                               SqlConst declaration) {
    // Names are compile-time identifiers (SqlIdent), so placing them in the text is safe.
    const std::string exists_sql = fmt::format(
        "SELECT EXISTS(SELECT 1 FROM pragma_table_info('{}') WHERE name = ?1)", table.text());
    auto present = query_bool(conn, exists_sql.c_str(), column.text());
    if (!present) return Err(std::move(present).error());
    // The check goes by name alone. A column that exists with another type or default is left as
    // it is.
    if (*present) return {};
    // SQLite does not accept bound parameters for identifiers or declarations, so this statement
    // has to be put together as text, unlike the lookup above, which binds the column name.
    const std::string alter_sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table.text(),
                                              column.text(), declaration.text());
    TARNVIK_TRY(conn.exec_batch(alter_sql));
    return {};
}

// Creates the two tables first, since the column additions fail without them, then adds what an
// older file lacks. The four columns are also in the CREATE TABLE text, so on a new file each call
// just finds its column. It neither checks whose file this is nor stamps a version, so it can be
// repeated without touching the mark.
DbStatus ensure_scriptorium_tables(Connection& conn) {
    TARNVIK_TRY(conn.exec_batch(kCreateScriptorium));
    TARNVIK_TRY(add_column_if_missing(conn, "scriptorium_jobs", "parent_session_id", "TEXT"));
    TARNVIK_TRY(add_column_if_missing(conn, "scriptorium_jobs", "parent_task_id", "TEXT"));
    // Rows already in the table get 0 here, while bundle_json below is added without a default and
    // reads as NULL for them.
    TARNVIK_TRY(add_column_if_missing(conn, "scriptorium_bundles", "stale_after",
                                      "INTEGER NOT NULL DEFAULT 0"));
    TARNVIK_TRY(add_column_if_missing(conn, "scriptorium_bundles", "bundle_json", "TEXT"));
    return {};
}

// Stamps the version and nothing else: it runs no migration step and does not write the
// application id. Called too early, it would declare a schema that is not there yet.
DbStatus write_schema_version(Connection& conn) {
    TARNVIK_TRY(conn.exec_batch(kWriteUserVersion));
    return {};
}

// Runs at any supported stored version, not just on new files: the creation steps are repeated
// even when the file is already at the current version, which is how new tables and late columns
// reach it. The first error ends the run and leaves the earlier steps in place. A new file stopped
// in this way still has application id 0 and only our tables, so database_refusal lets it through
// at the next start.
DbStatus migrate_schema(Connection& conn) {
    // 1-2: refuse another program's file or one of a newer release before touching anything.
    TARNVIK_TRY(check_database_is_ours(conn));
    auto version = read_schema_version(conn);
    if (!version) return Err(std::move(version).error());
    // Read before any change and kept for step 14, which works from the version the file had on
    // arrival.
    const int32_t stored = *version;
    // 3-4
    TARNVIK_TRY(conn.exec_batch(kCreateSessions));
    // Needs the sessions and messages tables from the batch just above, and commits one
    // transaction per index.
    for (const auto& step : kIndexSteps) TARNVIK_TRY(run_index_step_once(conn, step));
    // Comes after the sessions batch because its tables refer to sessions and messages. Its
    // closing INSERT does not name trust_tier, so it also works on an older metadata table that
    // gets that column only in the next step; the rows then take the default, 'quarantined'.
    TARNVIK_TRY(conn.exec_batch(kCreateZuvezas));
    // 5
    for (const auto& c : kMetadataLateColumns) {
        // Must precede step 6, whose update reads and writes trust_tier.
        TARNVIK_TRY(add_column_if_missing(conn, "zuveza_memory_metadata", c.name, c.declaration));
    }
    // 6
    TARNVIK_TRY(backfill_trust_tiers_once(conn));
    // 7
    TARNVIK_TRY(create_full_text_index(conn));
    // The triggers watch tables made in step 4, so those must exist by now. The trim trigger keeps
    // a moving window: inserting seq 20000 deletes entries up to 20000 - 16384 = 3616 and leaves
    // 3617 to 20000. AUTOINCREMENT never hands out a seq again, so a reader can remember the last
    // one it saw and continue from there.
    TARNVIK_TRY(conn.exec_batch(kCreateZuvezaUpkeep));
    // 8-10
    TARNVIK_TRY(conn.exec_batch(kCreateCore));
    // A new file has these columns from the CREATE TABLE above, so the loop changes just telemetry
    // tables that predate them. Rows already stored take the defaults, for instance an empty
    // trace_id.
    for (const auto& c : kTelemetryLateColumns) {
        TARNVIK_TRY(add_column_if_missing(conn, "telemetry_events", c.name, c.declaration));
    }
    // Cannot be part of the step 8 batch: the index covers trace_id, and on an older telemetry
    // table that column exists only after the loop above.
    TARNVIK_TRY(conn.exec_batch(kCreateTelemetryTraceIndex));
    // 11-12
    TARNVIK_TRY(conn.exec_batch(kCreateLedger));
    // The ledger triggers fix the order of writes. With next_event_sequence 0 and no last hash,
    // the first event must have sequence 0 and no previous hash; then the state row moves to 1
    // with that event's hash. An outcome with the same status must precede a final status. The
    // column added here suits older contract tables: 0 meets its own CHECK, and adding a column
    // updates no rows, so the append-only triggers do not fire.
    TARNVIK_TRY(
        add_column_if_missing(conn, "agentic_task_contracts", "lineage_depth",
                              "INTEGER NOT NULL DEFAULT 0 CHECK(lineage_depth BETWEEN 0 AND 8)"));
    // 13
    TARNVIK_TRY(ensure_scriptorium_tables(conn));
    // 14: every version after the stored one needs its step; version 1 is the only one.
    for (int64_t v = static_cast<int64_t>(stored) + 1; v <= kSchemaVersion; ++v) {
        // Stored version 0 passes once with v = 1, and stored version 1 skips the loop. If
        // kSchemaVersion became 2 with no step for it, v = 2 would end the run here, after the
        // tables were made but before the file is stamped, so it would not claim a version it has
        // not reached.
        if (v != 1) {
            return Err(DbError::sqlite(
                sqlite::kError, fmt::format("falta o passo de migração para o schema v{}", v)));
        }
    }
    // 15: our mark first, so a file is never left versioned but unmarked.
    TARNVIK_TRY(conn.exec_batch(kWriteApplicationId));
    // The very last write: a file carries the current version only after the steps before it have
    // succeeded.
    return write_schema_version(conn);
}

// The same calls on a pooled connection.
DbStatus migrate_schema(DbConn& conn) {
    // Unwraps the pooled connection and picks the overload for sqlite::Connection, so both kinds
    // of caller go through the same steps. The overloads below work in the same way.
    return migrate_schema(raw_connection(conn));
}

// The same precondition holds as for the plain connection: the table has to exist before the call.
DbStatus add_column_if_missing(DbConn& conn, SqlIdent table, SqlIdent column,
                               SqlConst declaration) {
    return add_column_if_missing(raw_connection(conn), table, column, declaration);
}

DbStatus check_database_is_ours(DbConn& conn) {
    return check_database_is_ours(raw_connection(conn));
}

DbStatus ensure_scriptorium_tables(DbConn& conn) {
    return ensure_scriptorium_tables(raw_connection(conn));
}

// Writes the stamp without running or checking any step, so it belongs after a completed
// migration.
DbStatus write_schema_version(DbConn& conn) {
    return write_schema_version(raw_connection(conn));
}

}  // namespace tarnvik::db
