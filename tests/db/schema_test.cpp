// Schema creation and migration, the memory and ledger tables with their triggers, and
// the one-time preparation of open_database, on real files.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "db/agentic_recovery.hpp"
#include "db/raw_connection.hpp"
#include "db/schema.hpp"
#include "db_fixture.hpp"
#include "log/log.hpp"

using namespace tarnvik;
using namespace tarnvik::db;
using namespace tarnvik::db::testing;
using tarnvik::testing::mode_of;

namespace {

// The sql column makes a changed definition show up as well as an added or missing object, and the
// fixed order lets two dumps be compared as plain lists.
constexpr const char* kSchemaDump =
    "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";

// Runs each statement in order; `error` empty means it must succeed, else it must fail with
// a constraint error carrying exactly that message.
struct Step {
    const char* sql;
    const char* error;
};
// The steps share one connection and build on the rows that earlier ones left, so their order is
// part of the test. SCOPED_TRACE adds the statement to a failure, since the line number is the
// same for every step.
void run_steps(sqlite::Connection& c, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
        SCOPED_TRACE(s.sql);
        auto r = c.exec_batch(s.sql);
        if (std::string(s.error).empty()) {
            // EXPECT lets the remaining steps run after a statement fails that should have
            // succeeded.
            EXPECT_TRUE(r.ok()) << r.error().message;
        } else {
            // ASSERT is needed because the next line reads the error, which a successful result
            // does not have. It leaves this function only; the calling test goes on.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, s.error);
        }
    }
}

// Writes a session, a node and a memory, in that order because the memory row carries the ids of
// the other two. Every memory shares session s1, hence INSERT OR IGNORE, while each has a node of
// its own named after it: mem-a belongs to node-mem-a. No metadata row is written.
void add_memory(sqlite::Connection& c, const std::string& id, const std::string& content) {
    must(c.execute("INSERT OR IGNORE INTO sessions (id, title, session_type, created_at) VALUES "
                   "('s1', 't', 'chat', 1)"),
         "session");
    must(c.execute("INSERT INTO zuveza_nodes (id, kind, content, created_at, updated_at) VALUES "
                   "(?1, 'memory_chunk', ?2, 1, 1)",
                   "node-" + id, content),
         "node");
    // The memory is dated 5 while its session and node are dated 1, so a test can tell which row a
    // copied time came from.
    must(c.execute("INSERT INTO zuveza_memories (id, node_id, session_id, chunk_index, content, "
                   "created_at, updated_at) "
                   "VALUES (?1, ?2, 's1', 0, ?3, 5, 5)",
                   id, "node-" + id, content),
         "memory");
}

// Counts the rows the full-text index finds for a word. The word is bound as an FTS5 query, so
// plain words are what to pass. COUNT(*) yields a row even when nothing matches, so one step() is
// enough and a miss gives 0.
int64_t fts_hits(sqlite::Connection& c, const std::string& word) {
    auto st = must(
        c.prepare("SELECT COUNT(*) FROM zuveza_memories_fts WHERE zuveza_memories_fts MATCH ?1"),
        "match");
    must_ok(st.bind_all(word), "bind");
    must(st.step(), "step");
    return st.column_int64(0);
}

}  // namespace

TEST_F(DbTest, MigrationTwiceChangesNothingTheSecondTime) {
    // A direct connection, without the pool and open_database, so the test sees what
    // migrate_schema does by itself.
    auto c = raw_connection(db_path());
    must_ok(migrate_schema(c), "first");
    EXPECT_EQ(*read_schema_version(c), 1);
    // Taken after the first run and compared after the second, so that an object created twice,
    // dropped or redefined is noticed.
    auto schema = query_rows(c, kSchemaDump);
    auto steps = query_rows(c, "SELECT * FROM schema_migration_steps");
    must_ok(migrate_schema(c), "second");
    EXPECT_EQ(query_rows(c, kSchemaDump), schema);
    // All columns are compared, so a second run that rewrote the record of a finished step would
    // show as well as one that added a row.
    EXPECT_EQ(query_rows(c, "SELECT * FROM schema_migration_steps"), steps);
    EXPECT_EQ(*read_schema_version(c), 1);

    for (const char* table : {"sessions",
                              "messages",
                              "telemetry_events",
                              "council_runs",
                              "council_entries",
                              "council_rounds",
                              "app_settings",
                              "zuveza_nodes",
                              "zuveza_embeddings",
                              "zuveza_edges",
                              "zuveza_memories",
                              "zuveza_documents",
                              "zuveza_memory_metadata",
                              "zuveza_memory_sources",
                              "zuveza_memory_supersessions",
                              "zuveza_memories_fts",
                              "agentic_task_contracts",
                              "agentic_task_state",
                              "agentic_orchestration_events",
                              "agentic_approval_requests",
                              "agentic_approval_decisions",
                              "agentic_approval_consumptions",
                              "agentic_outcomes"}) {
        // Each name must be present exactly once. The full-text table belongs in the list too,
        // since SQLite records a virtual table with the type 'table'; the helper tables that FTS5
        // makes for it are not checked.
        EXPECT_EQ(
            query_int(c,
                      std::string(
                          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '") +
                          table + "'"),
            1)
            << table;
    }
    // The counts are exact, so adding or removing a trigger with this prefix means changing the
    // number here. In LIKE the underscore stands for any one character.
    EXPECT_EQ(
        query_int(
            c,
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'agentic_%'"),
        20);
    EXPECT_EQ(query_int(c,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                        "'idx_agentic_%'"),
              6);
    // The three are the insert, delete and update triggers that keep the full-text index in step
    // with zuveza_memories.
    EXPECT_EQ(
        query_int(
            c,
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'zuveza_%'"),
        3);
}

TEST_F(DbTest, OldTelemetryTableGetsItsSixteenColumns) {
    auto c = raw_connection(db_path());
    // The old table has six columns and already holds a row, so the migration must add columns to
    // live data and supply values for them.
    must_ok(
        c.exec_batch("CREATE TABLE telemetry_events (id TEXT PRIMARY KEY, event_type TEXT NOT "
                     "NULL, model TEXT, "
                     "tokens_used INTEGER, payload TEXT NOT NULL, created_at INTEGER NOT NULL);"
                     "INSERT INTO telemetry_events VALUES ('tel-old', 'cost', 'm', 3, '{}', 10);"),
        "old table");
    must_ok(migrate_schema(c), "migrate");
    // The order is checked too. SQLite adds a column at the end of a table, so the six old names
    // come first and the sixteen new ones follow in the order in which they were added, 22 in all.
    EXPECT_EQ(column_names(c, "telemetry_events"), (std::vector<std::string>{"id",
                                                                             "event_type",
                                                                             "model",
                                                                             "tokens_used",
                                                                             "payload",
                                                                             "created_at",
                                                                             "trace_id",
                                                                             "span_id",
                                                                             "parent_span_id",
                                                                             "parent_task_id",
                                                                             "operation",
                                                                             "provider",
                                                                             "prompt_version",
                                                                             "tool_version",
                                                                             "latency_ms",
                                                                             "input_tokens",
                                                                             "output_tokens",
                                                                             "cost_usd",
                                                                             "retry_count",
                                                                             "stop_reason",
                                                                             "guardrail_status",
                                                                             "status"}));
    // What the old row shows in eight of the new columns. The parent span has no default and reads
    // NULL, the retry count becomes 0, and the event counts as not_evaluated and completed,
    // although the old release recorded neither.
    EXPECT_EQ(query_rows(
                  c,
                  "SELECT trace_id, span_id, parent_span_id, operation, tool_version, retry_count, "
                  "guardrail_status, status FROM telemetry_events"),
              (std::vector<std::string>{"||NULL|||0|not_evaluated|completed"}));
    EXPECT_EQ(query_int(c,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = "
                        "'idx_telemetry_trace'"),
              1);
}

TEST_F(DbTest, NewerSchemaIsRefusedBeforeAnythingChanges) {
    auto c = raw_connection(db_path());
    // One above the newest version this code understands, which is 1.
    must_ok(c.exec_batch("PRAGMA user_version = 2"), "version");
    auto r = migrate_schema(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), sqlite::kError);
    EXPECT_EQ(r.error().display(),
              "este banco foi criado pela versão 2 do schema e este app entende até a 1; instale a "
              "versão "
              "mais recente do Tarnvik para abri-lo");
    // An empty sqlite_master shows that the version is compared before the first table is created.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master"), 0);
    EXPECT_EQ(*read_schema_version(c), 2);
}

// Another program's file and a newer release's are refused by open_database on a pooled
// connection and left byte for byte as they were, without a write-ahead log or index file.
TEST_F(DbTest, ForeignAndNewerFilesAreRefusedAndLeftUntouched) {
    // The rows separate the reasons for a refusal. With sessions, photos and albums the message
    // counts 2, because sessions is a known name. A foreign application_id is refused even when
    // the table name is known. The last row gets past the mark check and is refused for its
    // version.
    struct Case {
        const char* what;
        const char* setup;
        const char* error;
    } cases[] = {
        {"another program's tables",
         "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL);"
         "INSERT INTO invoices VALUES (1, 9.5);",
         "este arquivo SQLite não é um banco do Tarnvik (1 tabela(s) de outro programa); aponte "
         "TARNVIK_DB_PATH para outro arquivo"},
        {"our table names beside others",
         "CREATE TABLE sessions (id TEXT); CREATE TABLE photos (id TEXT);"
         "CREATE TABLE albums (id TEXT);",
         "este arquivo SQLite não é um banco do Tarnvik (2 tabela(s) de outro programa); aponte "
         "TARNVIK_DB_PATH para outro arquivo"},
        {"another program's mark",
         "PRAGMA application_id = 1179011410; CREATE TABLE sessions (id);",
         "este arquivo SQLite pertence a outro programa (application_id 1179011410); aponte "
         "TARNVIK_DB_PATH para outro arquivo"},
        {"a newer release, unmarked",
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "PRAGMA user_version = 2;",
         "este banco foi criado pela versão 2 do schema e este app entende até a 1; instale a "
         "versão mais recente do Tarnvik para abri-lo"},
        {"a newer release, marked",
         "PRAGMA application_id = 1414680150;"
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "PRAGMA user_version = 3;",
         "este banco foi criado pela versão 3 do schema e este app entende até a 1; instale a "
         "versão mais recente do Tarnvik para abri-lo"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a file of its own, so no tables, mark or side files carry over from the
        // case before.
        const std::filesystem::path file = tmp / ("case" + std::to_string(n++) + ".sqlite");
        {
            // The inner block closes this connection before the bytes are read, so the copy kept
            // for comparison is complete.
            auto setup =
                must(sqlite::Connection::open(file, sqlite::kOpenReadWrite | sqlite::kOpenCreate),
                     "create");
            must_ok(setup.exec_batch(c.setup), "setup");
        }
        const std::string before = tarnvik::testing::read_file(file);
        {
            DbPool pool = must(DbPool::builder(file).build(), "pool");
            DbConn conn = must(pool_checkout(pool), "checkout");
            auto r = open_database(conn);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.error);
            // Checked while the connection is still open. SQLite normally deletes the write-ahead
            // log and its index when the last connection closes, so a check made only after that
            // could miss a switch of the journal mode.
            EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
            EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
        }
        // Compared after the pool is gone, because closing a connection can also write to the
        // file.
        EXPECT_EQ(tarnvik::testing::read_file(file), before);
        for (const char* side : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(file.string() + side)) << side;
    }
}

// A new file, and an unmarked one of an older release whose tables are all ours, are
// opened and carry the application's mark afterwards.
TEST_F(DbTest, NewAndUnmarkedFilesOfOursAreOpenedAndMarked) {
    // The second row needs more than its version number to pass: the name of every table in it
    // must be known. custom_brains is among them, so a table that only older releases made must
    // stay on the list of known names, or their files would be refused.
    struct Case {
        const char* what;
        const char* setup;
    } cases[] = {
        {"a new file", ""},
        {"an older release's file",
         "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, session_type TEXT NOT "
         "NULL, created_at INTEGER NOT NULL, active_advisors TEXT);"
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "CREATE TABLE custom_brains (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
         "INSERT INTO custom_brains (name) VALUES ('b');"
         "INSERT INTO app_settings VALUES ('ui_language', 'en');"
         "PRAGMA user_version = 1;"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = tmp / ("ours" + std::to_string(n++) + ".sqlite");
        {
            auto setup =
                must(sqlite::Connection::open(file, sqlite::kOpenReadWrite | sqlite::kOpenCreate),
                     "create");
            must_ok(setup.exec_batch(c.setup), "setup");
        }
        DbPool pool = must(DbPool::builder(file).build(), "pool");
        DbConn conn = must(pool_checkout(pool), "checkout");
        must_ok(open_database(conn), "open_database");
        // Neither setup writes an application_id, so the mark found here was put there by
        // open_database.
        EXPECT_EQ(*read_application_id(raw_connection(conn)), kApplicationId);
        EXPECT_EQ(*read_schema_version(raw_connection(conn)), 1);
        // Opening again now meets the mark instead of its absence, and must succeed on that path
        // too.
        must_ok(open_database(conn), "reopen");
    }
}

TEST_F(DbTest, NegativeVersionGetsTheTablesThenTheMissingStepError) {
    auto c = raw_connection(db_path());
    // No release writes a negative version; it is used here to reach the error for a missing step.
    // The next version after -1 is 0, and no step leads to v0.
    must_ok(c.exec_batch("PRAGMA user_version = -1"), "version");
    auto r = migrate_schema(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), sqlite::kError);
    EXPECT_EQ(r.error().display(), "falta o passo de migração para o schema v0");
    // One name from each of several table groups, to show that the tables are created before the
    // versioned steps run and remain after the error.
    EXPECT_EQ(
        query_int(c,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('sessions', 'app_settings', "
                  "'agentic_outcomes', 'zuveza_memories_fts')"),
        4);
    // The version moves only when a step succeeds, so a failed migration leaves the old number.
    EXPECT_EQ(*read_schema_version(c), -1);
}

TEST_F(DbTest, AddColumnIfMissingAddsOnce) {
    auto c = raw_connection(db_path());
    must_ok(c.exec_batch("CREATE TABLE t (a TEXT)"), "create");
    must_ok(add_column_if_missing(c, "t", "b", "INTEGER NOT NULL DEFAULT 7"), "add");
    // SQLite rejects a second ALTER TABLE with the same column name, so success here means that
    // the function looked at the existing columns first.
    must_ok(add_column_if_missing(c, "t", "b", "INTEGER NOT NULL DEFAULT 7"), "again");
    EXPECT_EQ(column_names(c, "t"), (std::vector<std::string>{"a", "b"}));
    // A missing table must be reported. Treating it as a table that merely lacks the column, or as
    // nothing to do, would hide a broken schema.
    EXPECT_FALSE(add_column_if_missing(c, "missing_table", "b", "TEXT").ok());
}

TEST_F(DbTest, DeletingASessionCascadesToMessagesAndCouncilRun) {
    // SQLite enforces foreign keys per connection and the pool switches them on. Without that
    // setting the delete below would leave the child rows behind.
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    // Fills every level below one session and then deletes just the session row. The council
    // inserts name no columns, so they depend on the column order and count of those tables and
    // must change with them.
    must_ok(c.exec_batch(R"sql(
        INSERT INTO sessions (id, title, session_type, created_at) VALUES ('s1', 't', 'conclave', 1);
        INSERT INTO messages (id, session_id, role, content, created_at) VALUES ('m1', 's1', 'user', 'x', 1);
        INSERT INTO council_runs VALUES ('s1', 'consensus', 80.0, 3, 3, 2, 1);
        INSERT INTO council_entries VALUES ('s1', 0, 1, 'Architect', 'b', 'm', 'c', 75.0);
        INSERT INTO council_entries VALUES ('s1', 1, 1, 'Skeptic', 'b', 'm', 'c', NULL);
        INSERT INTO council_rounds VALUES ('s1', 1, 80.0, 3, 3, 2, 1);
        DELETE FROM sessions WHERE id = 's1';
    )sql"),
            "cascade");
    for (const char* table : {"messages", "council_runs", "council_entries", "council_rounds"}) {
        EXPECT_EQ(query_int(c, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    // Rounds for s1 were accepted while its run existed. With the run gone the foreign key refuses
    // a new one, so no orphan can be written afterwards.
    EXPECT_FALSE(c.exec_batch("INSERT INTO council_rounds VALUES ('s1', 2, 1.0, 1, 1, 1, 2)").ok());
}

TEST_F(DbTest, DeletingANodeRemovesItsGraphAndMemory) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    add_memory(c, "mem-a", "alpha");
    add_memory(c, "mem-b", "beta");
    // Edges and supersessions are written in both directions, so the deleted node appears once on
    // each side of each relation. A cascade declared for one side alone would leave a row behind
    // and fail the counts below.
    must_ok(c.exec_batch(R"sql(
        INSERT INTO messages (id, session_id, role, content, created_at) VALUES ('m1', 's1', 'user', 'x', 1);
        INSERT INTO zuveza_embeddings (node_id, vector) VALUES ('node-mem-a', x'00');
        INSERT INTO zuveza_edges (source_id, target_id) VALUES ('node-mem-a', 'node-mem-b');
        INSERT INTO zuveza_edges (source_id, target_id) VALUES ('node-mem-b', 'node-mem-a');
        INSERT INTO zuveza_memory_metadata (memory_id, memory_kind, confidence, source_role, created_at)
            VALUES ('mem-a', 'fact', 0.9, 'user', 1);
        INSERT INTO zuveza_memory_sources VALUES ('mem-a', 'm1', 0);
        INSERT INTO zuveza_memory_supersessions VALUES ('mem-a', 'mem-b', 1);
        INSERT INTO zuveza_memory_supersessions VALUES ('mem-b', 'mem-a', 1);
    )sql"),
            "graph");
    // The insert named no family, so this is the column's default.
    EXPECT_EQ(query_text(c, "SELECT family FROM zuveza_embeddings"), "hash");
    // Everything checked below follows from this one statement; the test deletes nothing else by
    // hand.
    must_ok(c.exec_batch("DELETE FROM zuveza_nodes WHERE id = 'node-mem-a'"), "delete");
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM zuveza_embeddings"), 0);
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM zuveza_edges"), 0);
    // The neighbour loses its links to the deleted memory but stays itself.
    EXPECT_EQ(query_rows(c, "SELECT id FROM zuveza_memories"), (std::vector<std::string>{"mem-b"}));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM zuveza_memory_metadata WHERE memory_id = 'mem-a'"),
              0);
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM zuveza_memory_sources"), 0);
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM zuveza_memory_supersessions"), 0);
    // The full-text index is not reached by a foreign key. The entry goes because the delete
    // trigger on zuveza_memories also fires for rows that a cascade removes.
    EXPECT_EQ(fts_hits(c, "alpha"), 0);
    EXPECT_EQ(fts_hits(c, "beta"), 1);
}

TEST_F(DbTest, FullTextIndexFollowsEveryChange) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    // No statement here writes to the index itself; the insert trigger does it.
    add_memory(c, "mem-a", "lanterna acesa");
    EXPECT_EQ(fts_hits(c, "lanterna"), 1);
    // An update of another column still re-indexes the text.
    must_ok(c.exec_batch("UPDATE zuveza_memories SET valid_to = 9 WHERE id = 'mem-a'"), "retire");
    EXPECT_EQ(fts_hits(c, "lanterna"), 1);
    must_ok(c.exec_batch("UPDATE zuveza_memories SET content = 'farol' WHERE id = 'mem-a'"),
            "edit");
    // An update has to take the old words out as well as put the new ones in, or a search would
    // still find text that the memory no longer contains.
    EXPECT_EQ(fts_hits(c, "lanterna"), 0);
    EXPECT_EQ(fts_hits(c, "farol"), 1);
    // This insert is an FTS5 command and adds no row: it makes FTS5 check its index and fails the
    // statement if it finds the index damaged.
    must_ok(c.exec_batch(
                "INSERT INTO zuveza_memories_fts(zuveza_memories_fts) VALUES ('integrity-check')"),
            "check");
}

// Rows written before the full-text table existed are indexed when it is created, so the
// delete and update triggers never remove entries that are not there.
TEST_F(DbTest, FullTextIndexIsRebuiltWhenFirstCreated) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    // Turns a current file into one without full-text search. The triggers must go together with
    // the table, or the inserts below would fail on a trigger that writes to a missing table.
    must_ok(c.exec_batch(
                "DROP TRIGGER zuveza_memories_fts_insert; DROP TRIGGER zuveza_memories_fts_delete;"
                "DROP TRIGGER zuveza_memories_fts_update; DROP TABLE zuveza_memories_fts;"),
            "older file");
    // Both rows are written while no index exists, so a later hit can come only from the rebuild.
    add_memory(c, "mem-a", "velha memória");
    add_memory(c, "mem-b", "outra lembrança");
    // Creating the table and triggers alone would leave the index empty for these two rows; the
    // migration also has to read in the text that is already stored.
    must_ok(migrate_schema(c), "migrate");
    EXPECT_EQ(fts_hits(c, "velha"), 1);
    EXPECT_EQ(fts_hits(c, "outra"), 1);
    // The delete and update triggers now run on rows that the insert trigger never saw, which
    // works because the rebuild supplied their entries.
    must_ok(c.exec_batch("DELETE FROM zuveza_memories WHERE id = 'mem-a'"), "delete");
    must_ok(c.exec_batch("UPDATE zuveza_memories SET content = 'nova' WHERE id = 'mem-b'"),
            "update");
    EXPECT_EQ(fts_hits(c, "velha"), 0);
    EXPECT_EQ(fts_hits(c, "outra"), 0);
    EXPECT_EQ(fts_hits(c, "nova"), 1);
    must_ok(c.exec_batch(
                "INSERT INTO zuveza_memories_fts(zuveza_memories_fts) VALUES ('integrity-check')"),
            "check");
    EXPECT_EQ(query_text(c, "PRAGMA integrity_check"), "ok");
}

TEST_F(DbTest, MemoryWithoutMetadataGetsTheDefaultRow) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    add_memory(c, "mem-a", "x");
    // open_database has already prepared this file once. A memory added since then without
    // metadata is still picked up, so the default row is filled in on every migration and not as a
    // one-off step.
    must_ok(migrate_schema(c), "migrate");
    // The time 5 is the memory's own, not the 1 of its node or of its session. A memory of unknown
    // origin starts as quarantined with the role legacy and middling confidence.
    EXPECT_EQ(query_rows(c,
                         "SELECT memory_kind, confidence, source_role, trust_tier, "
                         "extraction_version, created_at "
                         "FROM zuveza_memory_metadata WHERE memory_id = 'mem-a'"),
              (std::vector<std::string>{"episode|0.5|legacy|quarantined|1|5"}));
}

// The trust-tier backfill runs once per file: a memory quarantined later stays quarantined.
TEST_F(DbTest, TrustTierBackfillRunsOnceSoLaterQuarantineSurvives) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    // A file of an older release: quarantined rows and no record of the one-off step.
    must_ok(c.exec_batch("DROP TABLE schema_migration_steps"), "older file");
    const char* roles[] = {"operator",         "user",          "derived",
                           "council_approved", "system_policy", "legacy"};
    // One memory for each source role, all quarantined at first, so any other tier seen below was
    // set by the migration. The role is also part of the id: mem-user is used again further down.
    for (const char* role : roles) {
        std::string id = std::string("mem-") + role;
        add_memory(c, id, role);
        must(c.execute("INSERT INTO zuveza_memory_metadata (memory_id, memory_kind, confidence, "
                       "source_role, "
                       "trust_tier, created_at) VALUES (?1, 'fact', 0.7, ?2, 'quarantined', 1)",
                       id, role),
             "metadata");
    }
    must_ok(migrate_schema(c), "migrate");
    // The names are easily confused: the role operator gets the tier operator_approved, while the
    // role user gets the tier operator. Legacy rows keep their quarantine. Ordering by rowid gives
    // the order of insertion, which matches the list of roles.
    EXPECT_EQ(
        query_rows(c, "SELECT source_role, trust_tier FROM zuveza_memory_metadata ORDER BY rowid"),
        (std::vector<std::string>{"operator|operator_approved", "user|operator", "derived|derived",
                                  "council_approved|operator_approved",
                                  "system_policy|system_policy", "legacy|quarantined"}));

    // This row again looks just as it did before the backfill: role user, tier quarantined. The
    // recorded step is all that tells the two situations apart.
    must_ok(c.exec_batch("UPDATE zuveza_memory_metadata SET trust_tier = 'quarantined' WHERE "
                         "memory_id = 'mem-user'"),
            "quarantine");
    // Both ways of starting again are tried, the migration alone and the full opening. A backfill
    // repeated by either would lift the memory back to operator.
    must_ok(migrate_schema(c), "next start");
    must_ok(open_database(c), "next open");
    EXPECT_EQ(
        query_text(c, "SELECT trust_tier FROM zuveza_memory_metadata WHERE memory_id = 'mem-user'"),
        "quarantined");
}

TEST_F(DbTest, OldMetadataTableGetsItsLateColumns) {
    auto c = raw_connection(db_path());
    // A file with the tables of an older release, without trust_tier and the document columns,
    // family, lineage_depth or a full-text table, and with no version set. Each table holds one
    // row, so the added columns must take a value for existing data.
    must_ok(c.exec_batch(R"sql(
        CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, session_type TEXT NOT NULL,
                               created_at INTEGER NOT NULL, active_advisors TEXT);
        CREATE TABLE zuveza_nodes (id TEXT PRIMARY KEY, kind TEXT NOT NULL, content TEXT NOT NULL, metadata TEXT,
                                   valid_from INTEGER NOT NULL DEFAULT 0, valid_to INTEGER NOT NULL DEFAULT 0,
                                   created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
        CREATE TABLE zuveza_memories (id TEXT PRIMARY KEY, node_id TEXT NOT NULL UNIQUE, session_id TEXT NOT NULL,
                                      chunk_index INTEGER NOT NULL, content TEXT NOT NULL,
                                      valid_from INTEGER NOT NULL DEFAULT 0, valid_to INTEGER NOT NULL DEFAULT 0,
                                      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
        CREATE TABLE zuveza_memory_metadata (memory_id TEXT PRIMARY KEY, memory_kind TEXT NOT NULL,
                                             confidence REAL NOT NULL, source_role TEXT NOT NULL,
                                             extraction_version INTEGER NOT NULL DEFAULT 1,
                                             created_at INTEGER NOT NULL);
        CREATE TABLE zuveza_embeddings (node_id TEXT PRIMARY KEY, vector BLOB NOT NULL);
        CREATE TABLE agentic_task_contracts (task_id TEXT PRIMARY KEY, schema_version INTEGER NOT NULL,
                                             parent_task_id TEXT, root_task_id TEXT NOT NULL, goal TEXT NOT NULL,
                                             task_class TEXT NOT NULL, risk_level TEXT NOT NULL,
                                             contract_json TEXT NOT NULL, request_hash TEXT NOT NULL,
                                             created_at INTEGER NOT NULL);
        INSERT INTO sessions VALUES ('s1', 't', 'chat', 1, NULL);
        INSERT INTO zuveza_nodes (id, kind, content, created_at, updated_at) VALUES ('n1', 'memory_chunk', 'x', 1, 1);
        INSERT INTO zuveza_memories (id, node_id, session_id, chunk_index, content, created_at, updated_at)
            VALUES ('mem-1', 'n1', 's1', 0, 'antiga', 1, 1);
        INSERT INTO zuveza_memory_metadata VALUES ('mem-1', 'fact', 0.8, 'user', 1, 1);
        INSERT INTO zuveza_embeddings VALUES ('n1', x'00');
        INSERT INTO agentic_task_contracts VALUES ('task-1', 1, NULL, 'task-1', 'g', 'code', 'low', '{}', 'h', 1);
    )sql"),
            "older file");
    // Runs the complete opening on a direct connection. The file carries no mark, but it is
    // accepted because its table names are all known.
    must_ok(open_database(c), "open");
    // operator comes from the backfill for the role user, which therefore has to run after the
    // column is added. The three document columns stay NULL, and fresh_until becomes 0.
    EXPECT_EQ(
        query_rows(c,
                   "SELECT trust_tier, source_document_id, source_document_version, content_hash, "
                   "fresh_until FROM zuveza_memory_metadata"),
        (std::vector<std::string>{"operator|NULL|NULL|NULL|0"}));
    EXPECT_EQ(query_text(c, "SELECT family FROM zuveza_embeddings"), "hash");
    EXPECT_EQ(query_int(c, "SELECT lineage_depth FROM agentic_task_contracts"), 0);
    // The old memory is searchable, so its text was indexed when the full-text table was created.
    EXPECT_EQ(fts_hits(c, "antiga"), 1);
    // A SQLite file starts at version 0, so the migration set this 1.
    EXPECT_EQ(*read_schema_version(c), 1);
}

TEST_F(DbTest, OpenDatabaseSwitchesToWalOnceAndStaysQuiet) {
    // The log is captured from before the pool is built until after the second opening, so a
    // message from either opening would be seen.
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {capture});
    DbPool pool = make_pool();
    {
        DbConn c = opened(pool);
        // Write-ahead logging is stored in the file itself, so connections opened later find it
        // already on.
        EXPECT_EQ(query_text(raw_connection(c), "PRAGMA journal_mode"), "wal");
    }
    DbConn again = opened(pool);
    log::uninstall();
    auto cols = column_names(raw_connection(again), "zuveza_embeddings");
    // The column family is added to older files by the migration. After two openings it must still
    // be there exactly once.
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "family"), 1);
    // No task was left open, so recovery has nothing to report and must not log a line about zero
    // tasks.
    EXPECT_FALSE(capture->contains("recovered non-terminal agentic tasks"));
    // The write-ahead log and its index are as private as the file.
    EXPECT_EQ(mode_of(db_path().string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(db_path().string() + "-shm"), 0600u);
}

TEST_F(DbTest, OpenDatabaseNarrowsSideFilesLeftWide) {
    DbPool pool = make_pool();
    // The connection stays open for the whole test, because the side files exist only while the
    // database is in use.
    DbConn c = opened(pool);
    for (const char* suffix : {"-wal", "-shm"})
        ::chmod((db_path().string() + suffix).c_str(), 0644);
    // The file is already in write-ahead mode and fully migrated, so the narrowing cannot depend
    // on either of those steps having work to do.
    must_ok(open_database(c), "reopen");
    EXPECT_EQ(mode_of(db_path().string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(db_path().string() + "-shm"), 0600u);
}

TEST_F(DbTest, RecoveryRunsAndReportsNothingWhenNoTaskIsOpen) {
    DbPool pool = make_pool();
    DbConn c = opened(pool);
    auto n = recover_interrupted_tasks(raw_connection(c));
    // ASSERT, because the next line reads the value, which a failed result does not have.
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
    // Recovery must close any transaction it opens, even when it finds no task; the caller goes on
    // using the same connection.
    EXPECT_FALSE(raw_connection(c).in_transaction());
}

// One long script on two tasks. t1 goes from queued to running, waiting_approval, running and
// succeeded, while t2 goes from running to cancelled. A task can end only with an outcome of the
// same name: t2 has the outcome cancelled, so failed is still refused. After that t2 cannot run
// again. Refused steps change nothing, so the next step starts from the state the last accepted
// one left.
TEST_F(DbTest, LedgerTriggersRefuseWhatTheLedgerMustNeverDo) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    // Marks the steps that must succeed; the others give the exact message of the rule they break.
    const char* ok = "";
    // The event chain moves in two steps. An event must carry the sequence and previous hash held
    // in the task's state row, and then the state row is moved to match the event. So e0 goes in
    // at sequence 0 with hash h0, the head may move to 1 and h0 but not to 2 or to another hash,
    // and e1 then needs sequence 1 and previous hash h0. Without a state row there is no head, and
    // even a first event is refused.
    run_steps(
        c,
        {
            {"INSERT INTO agentic_task_contracts VALUES ('t1', 1, NULL, 't1', 0, 'g', 'code', "
             "'low', '{}', 'h', 1)",
             ok},
            {"INSERT INTO agentic_task_contracts VALUES ('t2', 1, 't1', 't1', 1, 'g', 'research', "
             "'high', '{}', 'h', 1)",
             ok},
            {"UPDATE agentic_task_contracts SET goal = 'x' WHERE task_id = 't1'",
             "agentic contracts are append-only"},
            {"DELETE FROM agentic_task_contracts WHERE task_id = 't2'",
             "agentic contracts are append-only"},
            // The chain: no state row yet, then sequence 0 with an empty previous hash.
            {"INSERT INTO agentic_orchestration_events VALUES ('e0', 't1', 1, 0, NULL, 'h0', "
             "'created', 'a', '{}', 1)",
             "agentic event chain mismatch"},
            {"INSERT INTO agentic_task_state (task_id, status, heartbeat_at) VALUES ('t1', "
             "'queued', 1)",
             ok},
            {"INSERT INTO agentic_task_state (task_id, status, heartbeat_at) VALUES ('t2', "
             "'running', 1)",
             ok},
            {"INSERT INTO agentic_orchestration_events VALUES ('e0', 't1', 1, 1, NULL, 'h0', "
             "'created', 'a', '{}', 1)",
             "agentic event chain mismatch"},
            {"INSERT INTO agentic_orchestration_events VALUES ('e0', 't1', 1, 0, 'zz', 'h0', "
             "'created', 'a', '{}', 1)",
             "agentic event chain mismatch"},
            {"INSERT INTO agentic_orchestration_events VALUES ('e0', 't1', 1, 0, '', 'h0', "
             "'created', 'a', '{}', 1)",
             ok},
            {"UPDATE agentic_task_state SET next_event_sequence = 1, last_event_hash = 'other' "
             "WHERE task_id = 't1'",
             "agentic event head mismatch"},
            {"UPDATE agentic_task_state SET next_event_sequence = 2, last_event_hash = 'h0' WHERE "
             "task_id = 't1'",
             "agentic event head mismatch"},
            {"UPDATE agentic_task_state SET next_event_sequence = 1, last_event_hash = 'h0' WHERE "
             "task_id = 't1'",
             ok},
            {"INSERT INTO agentic_orchestration_events VALUES ('e1', 't1', 1, 1, 'h0', 'h1', "
             "'step', 'a', '{}', 1)",
             ok},
            {"UPDATE agentic_orchestration_events SET actor = 'b' WHERE event_id = 'e0'",
             "agentic events are append-only"},
            {"DELETE FROM agentic_orchestration_events WHERE event_id = 'e0'",
             "agentic events are append-only"},
            // States: transitions, terminal outcomes, counters, identity.
            {"INSERT INTO agentic_outcomes VALUES ('o1', 't1', 1, 'succeeded', 'done', '{}', 1)",
             ok},
            {"UPDATE agentic_task_state SET status = 'succeeded' WHERE task_id = 't1'",
             "invalid agentic state transition"},
            {"UPDATE agentic_task_state SET status = 'queued' WHERE task_id = 't1'", ok},
            {"UPDATE agentic_task_state SET status = 'running' WHERE task_id = 't1'", ok},
            {"UPDATE agentic_task_state SET status = 'failed' WHERE task_id = 't2'",
             "agentic terminal state requires outcome"},
            {"INSERT INTO agentic_outcomes VALUES ('o2', 't2', 1, 'cancelled', 'stop', '{}', 1)",
             ok},
            {"UPDATE agentic_task_state SET status = 'failed' WHERE task_id = 't2'",
             "agentic terminal state requires outcome"},
            {"UPDATE agentic_task_state SET status = 'cancelled' WHERE task_id = 't2'", ok},
            {"UPDATE agentic_task_state SET status = 'running' WHERE task_id = 't2'",
             "invalid agentic state transition"},
            {"UPDATE agentic_task_state SET model_calls = 3, cost_microusd = 10 WHERE task_id = "
             "'t1'",
             ok},
            {"UPDATE agentic_task_state SET model_calls = 3 WHERE task_id = 't1'", ok},
            {"UPDATE agentic_task_state SET model_calls = 2 WHERE task_id = 't1'",
             "agentic budget counters are monotonic"},
            {"UPDATE agentic_task_state SET cost_microusd = 9 WHERE task_id = 't1'",
             "agentic budget counters are monotonic"},
            {"UPDATE agentic_task_state SET task_id = 't1' WHERE task_id = 't1'",
             "agentic task identity is immutable"},
            {"DELETE FROM agentic_task_state WHERE task_id = 't1'",
             "agentic task state cannot be deleted"},
            {"UPDATE agentic_task_state SET status = 'waiting_approval' WHERE task_id = 't1'", ok},
            {"UPDATE agentic_task_state SET status = 'succeeded' WHERE task_id = 't1'",
             "invalid agentic state transition"},
            {"UPDATE agentic_task_state SET status = 'running' WHERE task_id = 't1'", ok},
            {"UPDATE agentic_task_state SET status = 'succeeded' WHERE task_id = 't1'", ok},
            {"UPDATE agentic_outcomes SET stop_reason = 'x'", "agentic outcomes are append-only"},
            {"DELETE FROM agentic_outcomes", "agentic outcomes are append-only"},
            // Approvals: one decision, one matching consumption.
            {"INSERT INTO agentic_approval_requests VALUES ('r1', 't1', 'cap', 'op', 'write', "
             "'args', '{}', 'why', 1, 9)",
             ok},
            {"INSERT INTO agentic_approval_consumptions VALUES ('c1', 'r1', 't1', 'args', 2)",
             "agentic approval consumption mismatch"},
            {"INSERT INTO agentic_approval_decisions VALUES ('d1', 'r1', 'approved', 'operator', "
             "'ok', 2)",
             ok},
            {"INSERT INTO agentic_approval_consumptions VALUES ('c1', 'r1', 't1', 'other', 2)",
             "agentic approval consumption mismatch"},
            {"INSERT INTO agentic_approval_consumptions VALUES ('c1', 'r1', 't2', 'args', 2)",
             "agentic approval consumption mismatch"},
            {"INSERT INTO agentic_approval_consumptions VALUES ('c1', 'r1', 't1', 'args', 2)", ok},
            {"INSERT INTO agentic_approval_consumptions VALUES ('c2', 'r1', 't1', 'args', 3)",
             "UNIQUE constraint failed: agentic_approval_consumptions.request_id"},
            {"UPDATE agentic_approval_requests SET reason = 'x'",
             "agentic approval requests are append-only"},
            {"DELETE FROM agentic_approval_requests", "agentic approval requests are append-only"},
            {"UPDATE agentic_approval_decisions SET reason = 'x'",
             "agentic approval decisions are append-only"},
            {"DELETE FROM agentic_approval_decisions",
             "agentic approval decisions are append-only"},
            {"UPDATE agentic_approval_consumptions SET consumed_at = 5",
             "agentic approval consumptions are append-only"},
            {"DELETE FROM agentic_approval_consumptions",
             "agentic approval consumptions are append-only"},
        });
    // The script compares messages only. This last statement checks the error code as well, on a
    // delete that names no row and so covers the whole table.
    auto r = c.exec_batch("DELETE FROM agentic_task_contracts");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, sqlite::kConstraint);
}

// The start-up queries look up each session's messages: without an index on the session
// every lookup scans the table and start-up grows with the square of the messages. An
// older file gets the index once, as a recorded step.
TEST_F(DbTest, MessagesAreIndexedBySessionOnceAsARecordedStep) {
    // A direct connection again, since only the migration and the query plans matter here.
    auto c = raw_connection(db_path());
    must_ok(migrate_schema(c), "first");
    // The indexes and their step records are removed together, so the file looks as if the two
    // steps had never run. Removing the indexes alone would leave records saying that the work was
    // done.
    must_ok(c.exec_batch("DROP INDEX idx_messages_session; DROP INDEX idx_sessions_created; "
                         "DELETE FROM schema_migration_steps WHERE step IN "
                         "('messages_session_index', 'sessions_created_index')"),
            "older file");
    must_ok(c.exec_batch("INSERT INTO sessions (id, title, session_type, created_at) VALUES "
                         "('s1', 't', 'chat', 1)"),
            "session");
    must_ok(migrate_schema(c), "upgrade");
    // Both indexes are back, so an older file ends up with the same ones as a new file.
    EXPECT_EQ(query_rows(c,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('idx_messages_session', 'idx_sessions_created') ORDER BY name"),
              (std::vector<std::string>{"idx_messages_session", "idx_sessions_created"}));
    // The pattern takes in every step whose name ends in _index, so a new index step with such a
    // name has to be added to this list.
    EXPECT_EQ(query_rows(c,
                         "SELECT step FROM schema_migration_steps WHERE step LIKE '%_index' "
                         "ORDER BY step"),
              (std::vector<std::string>{"messages_session_index", "sessions_created_index"}));

    // What the boot reads per session is a search of the index, never a scan.
    for (const char* sql :
         {"SELECT MAX(rowid) FROM messages WHERE session_id = 's1'",
          "SELECT COUNT(*) FROM messages WHERE session_id = 's1'",
          "SELECT id FROM messages WHERE session_id = 's1' ORDER BY created_at, rowid",
          "SELECT COUNT(*) FROM sessions WHERE created_at >= 5",
          "SELECT id FROM sessions ORDER BY created_at DESC, rowid DESC LIMIT 50"}) {
        std::string plan;
        // EXPLAIN QUERY PLAN does not run the statement; it returns rows that describe how SQLite
        // would read the tables. They are joined into one text for the check after the loop and
        // for its failure message.
        for (const auto& row : query_rows(c, std::string("EXPLAIN QUERY PLAN ") + sql)) {
            plan += row + "\n";
            // A walk along an index (the newest sessions first) is fine; a table scan is not.
            if (row.find("SCAN") != std::string::npos) {
                // SCAN alone does not mean the table is read: "SCAN sessions USING INDEX" passes,
                // while a bare "SCAN sessions" fails.
                EXPECT_NE(row.find("INDEX"), std::string::npos) << sql << "\n" << row;
            }
        }
        // Looks for the prefix of the indexes created by the schema. An index that SQLite makes by
        // itself for a primary key is named sqlite_autoindex and does not satisfy this.
        EXPECT_NE(plan.find("idx_"), std::string::npos) << sql << "\n" << plan;
    }
}
