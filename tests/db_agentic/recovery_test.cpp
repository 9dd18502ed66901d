// Start-up recovery on a database prepared with raw SQL, run through the real start-up
// (`open_database` on a pooled connection), and its edge cases on ledger-made tasks.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "db/agentic/recovery.hpp"
#include "db/db_fixture.hpp"
#include "db/raw_connection.hpp"
#include "ledger_fixture.hpp"
#include "log/log.hpp"

namespace tarnvik::db::agentic {
namespace {
using namespace agentic::testing;
using db::testing::must_ok;
using db::testing::query_int;
using db::testing::query_rows;
using db::testing::query_text;

// The texts a contract is stored and hashed as, written out by hand.
struct ContractTexts {
    // The form without a `request_hash` key. The hash is taken over this text, because a hash
    // can't be part of the text it is computed from.
    std::string hashed;
    // The same object with `request_hash` placed just before `created_at`. This is what goes into
    // the `contract_json` column.
    std::string stored;
    std::string hash;
};

// Builds both texts from one shared `head`, so they can differ only in the tail. Doubled braces
// are fmt escapes for literal ones. `id` and `goal` are pasted in without JSON escaping, so they
// must not contain quotes or backslashes. Key order and number format (`25.0`, not `25`) matter,
// since the hash is over exact bytes.
ContractTexts contract_texts(const std::string& id, const std::string& goal,
                             uint64_t max_duration_ms, int64_t created_at) {
    ContractTexts t;
    const std::string head = fmt::format(
        "{{\"schema_version\":1,\"task_id\":\"{}\",\"parent_task_id\":null,\"goal\":\"{}\",\"task_"
        "class\":"
        "\"decision\",\"risk_level\":\"medium\",\"success_criteria\":[\"Relatório preserva "
        "dissent\"],"
        "\"constraints\":{{\"allowed_models\":[\"brain-a\"],\"allowed_capabilities\":[\"zuveza."
        "trust_aware_recall\","
        "\"council.advisory\"],\"max_cost_usd\":25.0,\"max_duration_ms\":{},\"max_model_calls\":16,"
        "\"max_steps\":20,"
        "\"max_depth\":8,\"max_parallelism\":4,\"privacy_mode\":\"approved_providers\"}},"
        "\"required_evidence\":["
        "\"council_trace\"]",
        id, goal, max_duration_ms);
    // The `head` stops before the closing brace; each tail adds its own last keys and closes the
    // object.
    t.hashed = head + fmt::format(",\"created_at\":{}}}", created_at);
    t.hash = sha256_hex_of_string(t.hashed);
    // Needs `t.hash`, so the hashed text has to be finished first.
    t.stored =
        head + fmt::format(",\"request_hash\":\"{}\",\"created_at\":{}}}", t.hash, created_at);
    return t;
}

// The hashed text of an event, written out by hand from its stored columns.
std::string event_hash_of(const std::string& event_id, const std::string& task_id, int64_t seq,
                          const std::optional<std::string>& prev, const std::string& kind,
                          const std::string& actor, const std::string& payload_json,
                          int64_t created_at) {
    // `prev` becomes a quoted string, or a bare `null` for the first event of a task.
    // `payload_json` goes in raw as a nested object, so it must be the exact text of the stored
    // column: reordered keys or an added space would give another hash.
    return sha256_hex_of_string(
        fmt::format("{{\"schema_version\":1,\"event_id\":\"{}\",\"task_id\":\"{}\",\"sequence\":{},"
                    "\"previous_hash\":{},"
                    "\"kind\":\"{}\",\"actor\":\"{}\",\"payload\":{},\"created_at\":{}}}",
                    event_id, task_id, seq, prev ? "\"" + *prev + "\"" : "null", kind, actor,
                    payload_json, created_at));
}

// Describes one task row for `insert_raw_task`. The tests fill it with designated initializers,
// which must follow the declaration order here, so moving a field can break their compilation. An
// empty `started_at` is stored as NULL and stands for a task that was never started.
struct RawTask {
    std::string id;
    std::string status;
    std::optional<int64_t> started_at;
    uint64_t max_duration_ms = 600000;
    // Alters the goal in the stored JSON only, so that text no longer matches its own
    // `request_hash`.
    bool goal_changed_after_hashing = false;
    // Binds the same contract bytes as a BLOB instead of TEXT; content and hash stay correct.
    bool contract_as_blob = false;
    // Bound by position in `insert_raw_task`: model_calls, input_tokens, output_tokens, steps,
    // peak_parallelism, depth, cost_microusd. The expected rows and the `usage` object in the
    // start-up test repeat these values, so a change here must be made there too.
    int64_t counters[7] = {3, 120, 40, 2, 2, 1, 1234};
};

// Writes a task with plain SQL: contract, state, one event, and for a terminal task its
// outcome.
void insert_raw_task(sqlite::Connection& c, const RawTask& t, int64_t created_at) {
    // The same string is searched for in the stored JSON further down, so it must appear there
    // literally; otherwise `find` returns `npos` and `replace` throws.
    const std::string goal = "Escolher o banco de dados";
    ContractTexts texts = contract_texts(t.id, goal, t.max_duration_ms, created_at);
    // A copy is edited so that `texts.hash` and the `goal` column keep the original goal. With the
    // flag set, only the JSON column disagrees with the hash.
    std::string stored = texts.stored;
    if (t.goal_changed_after_hashing) {
        stored.replace(stored.find(goal), goal.size(), "Escolher o banco de grafos");
    }
    // `?1` is used for both `task_id` and `root_task_id`. With a NULL parent and depth 0 this
    // makes every prepared task the root of its own lineage.
    const char* insert_contract =
        "INSERT INTO agentic_task_contracts (task_id, schema_version, parent_task_id, "
        "root_task_id, lineage_depth, goal, task_class, risk_level, contract_json, "
        "request_hash, created_at) VALUES (?1, 1, NULL, ?1, 0, ?2, 'decision', 'medium', ?3, "
        "?4, ?5)";
    if (t.contract_as_blob) {
        db::testing::must(
            c.execute(insert_contract, t.id, goal, sqlite::Blob{stored}, texts.hash, created_at),
            "contract");
    } else {
        db::testing::must(c.execute(insert_contract, t.id, goal, stored, texts.hash, created_at),
                          "contract");
    }
    // The row starts with an empty chain, `next_event_sequence` 0 and no last hash. The update
    // after the event insert moves it on to 1 and that event's hash.
    db::testing::must(
        c.execute(
            "INSERT INTO agentic_task_state (task_id, status, started_at, finished_at, "
            "next_event_sequence, last_event_hash, model_calls, input_tokens, output_tokens, "
            "steps, "
            "peak_parallelism, depth, cost_microusd, heartbeat_at) VALUES (?1, ?2, ?3, NULL, 0, "
            "NULL, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            t.id, t.status, t.started_at, t.counters[0], t.counters[1], t.counters[2],
            t.counters[3], t.counters[4], t.counters[5], t.counters[6], created_at),
        "state");
    // One string serves both the hash and the `payload_json` column, so recomputing the hash from
    // the stored row gives the same value.
    const std::string payload = "{\"lineage_depth\":0,\"parent_task_id\":null,\"request_hash\":\"" +
                                texts.hash +
                                "\",\"risk_level\":\"medium\",\"task_class\":\"decision\"}";
    // Derived from the task id, so several prepared tasks in one database get distinct event ids.
    const std::string event_id = "event-prep-" + t.id;
    const std::string hash = event_hash_of(event_id, t.id, 0, std::nullopt, "task_created",
                                           "runtime", payload, created_at);
    db::testing::must(
        c.execute(
            "INSERT INTO agentic_orchestration_events (event_id, task_id, schema_version, "
            "sequence, previous_hash, event_hash, event_type, actor, payload_json, created_at) "
            "VALUES (?1, ?2, 1, 0, NULL, ?3, 'task_created', 'runtime', ?4, ?5)",
            event_id, t.id, hash, payload, created_at),
        "event");
    // Brings the state row in line with the single event at sequence 0. The next event appended
    // must then take sequence 1 and link to this hash.
    db::testing::must(
        c.execute("UPDATE agentic_task_state SET next_event_sequence = 1, last_event_hash = ?2 "
                  "WHERE task_id = ?1",
                  t.id, hash),
        "head");
    // Of the statuses the tests use, `succeeded` is the terminal one, so it is the one that gets
    // an outcome row. Preparing another terminal status would need this condition widened.
    if (t.status == "succeeded") {
        db::testing::must(
            c.execute("INSERT INTO agentic_outcomes (outcome_id, task_id, schema_version, status, "
                      "stop_reason, outcome_json, created_at) VALUES (?1, ?2, 1, 'succeeded', "
                      "'completed', '{}', ?3)",
                      "outcome-prep-" + t.id, t.id, created_at),
            "outcome");
    }
}

// Fixture for tests that go through the real start-up and read what it logs. The capture sink is
// installed before each test and removed after it.
class Recovery : public db::testing::DbTest {
  protected:
    void SetUp() override {
        // The fixture keeps its own shared reference, so the tests can read the lines while the
        // logger writes to the same sink.
        capture_ = std::make_shared<log::CaptureSink>();
        log::install(log::Filter::default_filter(), {capture_});
    }
    void TearDown() override { log::uninstall(); }

    // One start-up of the real path: a pool on the file and `open_database`.
    DbStatus start_up() {
        // Pool and connection are locals, so both are released on return, the connection first.
        // Each call is therefore a separate opening of the same file, which is how the tests
        // imitate a restarted process.
        DbPool pool = db::testing::must(DbPool::builder(db_path()).build(), "pool");
        DbConn conn = db::testing::must(pool_checkout(pool), "checkout");
        return open_database(conn);
    }
    // Searches everything captured since `SetUp`, in log order. Lines from an earlier start-up in
    // the same test still count, so checks after a second start compare totals.
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& l : capture_->lines()) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    std::shared_ptr<log::CaptureSink> capture_;
};

// Every event of the task recomputed by hand from its stored columns, linked in order.
void expect_chain_recomputes(sqlite::Connection& c, const std::string& task) {
    // Walks the rows by sequence, carrying the previous row's hash in `prev` and the expected
    // sequence in `n`. It uses `event_hash_of` rather than the ledger's own hashing, so an error
    // shared by the ledger's writer and reader would still show up.
    auto st = db::testing::must(
        c.prepare("SELECT event_id, sequence, previous_hash, event_hash, event_type, actor, "
                  "payload_json, created_at FROM agentic_orchestration_events WHERE task_id = "
                  "?1 ORDER BY sequence"),
        "chain");
    must_ok(st.bind_all(task), "bind");
    std::optional<std::string> prev;
    int64_t n = 0;
    while (db::testing::must(st.step(), "step")) {
        // Sequences must run 0, 1, 2 without gaps.
        EXPECT_EQ(st.column_int64(1), n);
        // `prev` is empty on the first pass, so the first event must have a NULL `previous_hash`.
        EXPECT_EQ(st.column_optional_text(2), prev);
        const std::string want = event_hash_of(
            st.column_text(0), task, st.column_int64(1), st.column_optional_text(2),
            st.column_text(4), st.column_text(5), st.column_text(6), st.column_int64(7));
        EXPECT_EQ(st.column_text(3), want) << task << " #" << n;
        prev = st.column_text(3);
        ++n;
    }
    // The state row must point at the end of the chain: the last hash seen, and a next sequence
    // equal to the number of events. After a recovery of a prepared task that is 3.
    EXPECT_EQ(query_text(c, "SELECT last_event_hash FROM agentic_task_state WHERE task_id = '" +
                                task + "'"),
              prev);
    EXPECT_EQ(query_int(c, "SELECT next_event_sequence FROM agentic_task_state WHERE task_id = '" +
                               task + "'"),
              n);
}

TEST_F(Recovery, StartUpClosesTheOpenTasksOfAPreparedDatabase) {
    must_ok(start_up(), "first start");  // creates the schema
    const int64_t now = unix_now();
    {
        // The inner scope closes this raw connection before the start-up opens the file.
        auto raw = db::testing::raw_connection(db_path());
        // Started 90 s ago with a limit of 60 s, so the recorded duration is expected to be cut to
        // 60000 ms.
        insert_raw_task(raw,
                        {.id = "task-running",
                         .status = "running",
                         .started_at = now - 90,
                         .max_duration_ms = 60000},
                        now - 100);
        // The limit is 48 hours, far above the 90 s elapsed, so the measured duration should stand
        // uncut.
        insert_raw_task(raw,
                        {.id = "task-waiting",
                         .status = "waiting_approval",
                         .started_at = now - 90,
                         .max_duration_ms = 172800000},
                        now - 100);
        insert_raw_task(raw, {.id = "task-done", .status = "succeeded", .started_at = now - 90},
                        now - 100);
        // Keeps the default limit of 600000 ms. The 90 s elapsed stay below it, so the expected
        // duration is the elapsed time.
        insert_raw_task(raw,
                        {.id = "task-tampered",
                         .status = "running",
                         .started_at = now - 90,
                         .goal_changed_after_hashing = true},
                        now - 100);
    }
    capture_->lines();  // nothing logged so far matters

    ASSERT_TRUE(start_up());
    // Read after the start-up, so the recovery's own clock reading lies between `now` and `after`.
    // The two give the bounds for the durations below.
    const int64_t after = unix_now();
    auto recovered = lines_with("recovered non-terminal agentic tasks from prior process");
    // One summary line for the whole run, not one per task. Its count of 3 includes the task with
    // the invalid contract and leaves out `task-done`.
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_NE(recovered[0].find(" WARN "), std::string::npos) << recovered[0];
    EXPECT_NE(recovered[0].find("interrupted=3"), std::string::npos) << recovered[0];
    auto invalid = lines_with("agentic task recovered with an invalid stored contract");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_NE(invalid[0].find("ERROR"), std::string::npos);
    EXPECT_NE(invalid[0].find("task_id=\"task-tampered\""), std::string::npos) << invalid[0];
    EXPECT_NE(
        invalid[0].find(
            "ledger_error=\"contrato agentic: hash do contrato não corresponde ao conteúdo\""),
        std::string::npos)
        << invalid[0];

    auto c = db::testing::raw_connection(db_path());
    // Only the status may change. The counters must come through exactly as they were prepared,
    // for the closed tasks and the finished one alike.
    EXPECT_EQ(query_rows(c,
                         "SELECT task_id, status, model_calls, input_tokens, output_tokens, steps, "
                         "peak_parallelism, "
                         "depth, cost_microusd FROM agentic_task_state ORDER BY task_id"),
              (std::vector<std::string>{"task-done|succeeded|3|120|40|2|2|1|1234",
                                        "task-running|interrupted|3|120|40|2|2|1|1234",
                                        "task-tampered|interrupted|3|120|40|2|2|1|1234",
                                        "task-waiting|interrupted|3|120|40|2|2|1|1234"}));
    // What differs between the three closed tasks; everything else is checked identically in the
    // loop. Duration is a range because the real clock is used.
    struct Want {
        std::string id;
        std::string previous;
        std::string error;
        uint64_t min_duration;
        uint64_t max_duration;
    };
    // The lower bound 90000 is the time from `started_at` to `now`. The upper one adds whatever
    // passed during start-up: if `after` is `now + 1`, it is (1 + 90) * 1000 = 91000.
    // `task-running` has equal bounds because its 60000 ms limit applies. `task-tampered` carries
    // the contract error in place of the generic one.
    const Want wants[] = {
        {"task-running", "running", "O processo anterior encerrou antes do estado terminal.", 60000,
         60000},
        {"task-waiting", "waiting_approval",
         "O processo anterior encerrou antes do estado terminal.", 90000,
         static_cast<uint64_t>(after - now + 90) * 1000},
        {"task-tampered", "running",
         "contrato agentic: hash do contrato não corresponde ao conteúdo", 90000,
         static_cast<uint64_t>(after - now + 90) * 1000},
    };
    // Set from the first task and compared with the others.
    std::optional<int64_t> closed_at;
    for (const auto& w : wants) {
        SCOPED_TRACE(w.id);
        auto text = query_text(
            c, "SELECT outcome_json FROM agentic_outcomes WHERE task_id = '" + w.id + "'");
        // Stops the test here, since the next line dereferences the optional.
        ASSERT_TRUE(text);
        const auto o = nlohmann::json::parse(*text);
        EXPECT_EQ(o["status"], "interrupted");
        EXPECT_EQ(o["stop_reason"], "process_restarted");
        EXPECT_EQ(o["error"], w.error);
        EXPECT_TRUE(o["operator_verdict"].is_null());
        EXPECT_EQ(o["evidence"], nlohmann::json::array());
        EXPECT_GE(o["duration_ms"].get<uint64_t>(), w.min_duration);
        EXPECT_LE(o["duration_ms"].get<uint64_t>(), w.max_duration);
        EXPECT_EQ(o["usage"], nlohmann::json::parse(
                                  "{\"model_calls\":3,\"input_tokens\":120,\"output_tokens\":40,"
                                  "\"steps\":2,\"peak_parallelism\":2,\"depth\":1,"
                                  "\"cost_microusd\":1234}"));
        const auto outcome_id = o["outcome_id"].get<std::string>();
        EXPECT_EQ(outcome_id.rfind("outcome-", 0), 0u);
        // SQLite evaluates `created_at = N` to 1 when equal, so the trailing `1` shows that the
        // column and the JSON hold the same time. The same trick checks `finished_at` and
        // `heartbeat_at` below.
        EXPECT_EQ(query_rows(c, "SELECT status, stop_reason, created_at = " +
                                    std::to_string(o["created_at"].get<int64_t>()) +
                                    " FROM agentic_outcomes WHERE task_id = '" + w.id + "'"),
                  std::vector<std::string>{"interrupted|process_restarted|1"});
        // Sequence 0 is the prepared event and is skipped. Closing must append exactly two events
        // in this order, and the payloads are compared as text, so their key order and spacing
        // count as well.
        EXPECT_EQ(query_rows(c,
                             "SELECT sequence, event_type, actor, payload_json FROM "
                             "agentic_orchestration_events "
                             "WHERE task_id = '" +
                                 w.id + "' AND sequence > 0 ORDER BY sequence"),
                  (std::vector<std::string>{
                      "1|recovery_interrupted|runtime|{\"previous_status\":\"" + w.previous + "\"}",
                      "2|outcome_recorded|runtime|{\"artifact_count\":0,\"evidence_count\":0,"
                      "\"outcome_id\":\"" +
                          outcome_id +
                          "\",\"status\":\"interrupted\",\"stop_reason\":\"process_restarted\"}"}));
        const int64_t at = o["created_at"].get<int64_t>();
        if (!closed_at) closed_at = at;
        EXPECT_EQ(at, *closed_at);  // one "now" for the whole recovery
        EXPECT_EQ(
            query_int(c, "SELECT COUNT(*) FROM agentic_orchestration_events WHERE task_id = '" +
                             w.id + "' AND sequence > 0 AND created_at = " + std::to_string(at)),
            2);
        EXPECT_EQ(query_rows(c, "SELECT finished_at = " + std::to_string(at) +
                                    ", heartbeat_at = " + std::to_string(at) +
                                    " FROM agentic_task_state WHERE task_id = '" + w.id + "'"),
                  std::vector<std::string>{"1|1"});
        // Also proves that the appended events link to the hand-written first event.
        expect_chain_recomputes(c, w.id);
    }
    // The ledger's own reader must accept the chains too. That includes `task-tampered`: its
    // contract text is wrong, but its events are intact.
    EXPECT_TRUE(load_event_chain(c, "task-running"));
    EXPECT_TRUE(load_event_chain(c, "task-waiting"));
    EXPECT_TRUE(load_event_chain(c, "task-tampered"));
    // The finished task is untouched.
    EXPECT_EQ(
        query_int(c,
                  "SELECT COUNT(*) FROM agentic_orchestration_events WHERE task_id = 'task-done'"),
        1);
    EXPECT_EQ(query_rows(
                  c, "SELECT outcome_id, status FROM agentic_outcomes WHERE task_id = 'task-done'"),
              std::vector<std::string>{"outcome-prep-task-done|succeeded"});
    // Three written by the recovery plus the prepared one of `task-done`.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM agentic_outcomes"), 4);

    // The next start finds nothing open and says nothing.
    const size_t before = lines_with("recovered non-terminal").size();
    ASSERT_TRUE(start_up());
    EXPECT_EQ(lines_with("recovered non-terminal").size(), before);
}

TEST_F(Recovery, ATaskThatCannotBeClosedWaitsWithoutHoldingTheOthers) {
    must_ok(start_up(), "first start");
    const int64_t now = unix_now();
    {
        auto raw = db::testing::raw_connection(db_path());
        // An ordinary open task, inserted before the stuck one; `task-b` comes after it. Both have
        // to be closed despite the failure.
        insert_raw_task(raw, {.id = "task-a", .status = "running", .started_at = now - 10},
                        now - 20);
        insert_raw_task(raw, {.id = "task-stuck", .status = "running", .started_at = now - 10},
                        now - 20);
        // An outcome row already exists, so the recovery's own outcome cannot be stored.
        db::testing::must(
            raw.execute(
                "INSERT INTO agentic_outcomes (outcome_id, task_id, schema_version, status, "
                "stop_reason, outcome_json, created_at) VALUES ('outcome-old', 'task-stuck', 1, "
                "'failed', 'x', '{}', 0)"),
            "stray outcome");
        // Queued and without `started_at`, which covers closing a task that has no running time to
        // measure.
        insert_raw_task(raw, {.id = "task-b", .status = "queued"}, now - 20);
    }
    ASSERT_TRUE(start_up());
    auto recovered = lines_with("recovered non-terminal agentic tasks from prior process");
    ASSERT_EQ(recovered.size(), 1u);
    // Counts the tasks actually closed, `task-a` and `task-b`, not the three that were found open.
    EXPECT_NE(recovered[0].find("interrupted=2"), std::string::npos) << recovered[0];
    auto stuck = lines_with("agentic task could not be recovered");
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_NE(stuck[0].find("task_id=\"task-stuck\""), std::string::npos) << stuck[0];
    auto c = db::testing::raw_connection(db_path());
    // A closed task holds events 0, 1 and 2, so its next sequence is 3. `task-stuck` is still
    // `running` at 1: the failed attempt must leave neither a status change nor a moved chain
    // head, so a later start finds it open again.
    EXPECT_EQ(
        query_rows(
            c,
            "SELECT task_id, status, next_event_sequence FROM agentic_task_state ORDER BY task_id"),
        (std::vector<std::string>{"task-a|interrupted|3", "task-b|interrupted|3",
                                  "task-stuck|running|1"}));
    EXPECT_EQ(
        query_text(
            c,
            "SELECT payload_json FROM agentic_orchestration_events WHERE task_id = 'task-b' AND "
            "sequence = 1"),
        "{\"previous_status\":\"queued\"}");
    // With no start time the duration is 0, not the 20 s since the task was created.
    EXPECT_EQ(
        nlohmann::json::parse(*query_text(
            c,
            "SELECT outcome_json FROM agentic_outcomes WHERE task_id = 'task-b'"))["duration_ms"],
        0);
    // Would fail if the failed attempt had left behind an event that the state row doesn't know
    // about.
    EXPECT_TRUE(load_event_chain(c, "task-stuck"));
}

TEST_F(Recovery, AContractStoredAsABlobIsClosedOnceLikeOtherMalformedContracts) {
    must_ok(start_up(), "first start");
    const int64_t now = unix_now();
    {
        auto raw = db::testing::raw_connection(db_path());
        // The contract is valid apart from its storage type, so the error expected below can only
        // come from the type.
        insert_raw_task(raw,
                        {.id = "task-blob",
                         .status = "running",
                         .started_at = now - 10,
                         .contract_as_blob = true},
                        now - 20);
    }
    ASSERT_TRUE(start_up());
    // A contract of the wrong type must count as an invalid contract, which still lets the task be
    // closed, and not as a failure that leaves it open at each start.
    EXPECT_TRUE(lines_with("agentic task could not be recovered").empty());
    auto invalid = lines_with("agentic task recovered with an invalid stored contract");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_NE(invalid[0].find("task_id=\"task-blob\""), std::string::npos) << invalid[0];
    EXPECT_NE(invalid[0].find("serialização agentic: invalid type: stored contract is not text"),
              std::string::npos)
        << invalid[0];
    auto c = db::testing::raw_connection(db_path());
    EXPECT_EQ(query_rows(c, "SELECT status FROM agentic_task_state WHERE task_id = 'task-blob'"),
              std::vector<std::string>{"interrupted"});
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM agentic_outcomes WHERE task_id = 'task-blob'"), 1);
    // Closed: the next start has nothing to say about it.
    ASSERT_TRUE(start_up());
    // Still the one line from the start that closed the task. A second would mean that it had been
    // picked up again.
    EXPECT_EQ(lines_with("agentic task recovered with an invalid stored contract").size(), 1u);
    EXPECT_TRUE(lines_with("agentic task could not be recovered").empty());
}

// Calls the recovery directly on tasks made through the ledger, with fixed clocks, so durations
// can be compared exactly instead of within a range.
class RecoveryOnLedgerTasks : public db::testing::DbTest {};

TEST_F(RecoveryOnLedgerTasks, DurationsAndEmptyRecovery) {
    DbPool pool = make_pool();
    DbConn conn = opened(pool);
    auto& c = raw_connection(conn);
    // With no tasks at all the recovery must succeed and report zero, not fail.
    EXPECT_EQ(must(recover_interrupted_tasks(c, fixed_clock(kDemoTime)), "empty"), 0u);

    TaskConstraints long_run = demo_constraints();
    long_run.max_duration_ms = 172800000;
    const TaskContract queued = demo_contract("t-queued");
    // The lambda is called on the spot to build constraints that differ from the demo ones in the
    // time limit alone.
    const TaskContract short_one = demo_contract("t-short", std::nullopt, [] {
        TaskConstraints k = demo_constraints();
        k.max_duration_ms = 60000;
        return k;
    }());
    const TaskContract long_one = demo_contract("t-long", std::nullopt, long_run);
    const TaskContract future = demo_contract("t-future", std::nullopt, long_run);
    for (const auto* k : {&queued, &short_one, &long_one, &future})
        must_ok(create_task(c, *k, must_plan(*k)), "create");
    // `t-queued` is deliberately not started, so it goes into the recovery without a start time.
    must_ok(start_task(c, short_one.task_id, fixed_clock(kDemoTime)), "start");
    must_ok(start_task(c, long_one.task_id, fixed_clock(kDemoTime)), "start");
    must_ok(start_task(c, future.task_id, fixed_clock(kDemoTime + 1000)),
            "start");  // a clock set back since
    // Recovery time is 90 s after the start of `t-short` and `t-long`, but 910 s before that of
    // `t-future`. All four are open, the queued one included.
    EXPECT_EQ(must(recover_interrupted_tasks(c, fixed_clock(kDemoTime + 90)), "recover"), 4u);
    auto duration = [&](const std::string& id) {
        return nlohmann::json::parse(
            *query_text(c, "SELECT outcome_json FROM agentic_outcomes WHERE task_id = '" + id +
                               "'"))["duration_ms"];
    };
    EXPECT_EQ(duration("t-queued"), 0);
    // 90 s elapsed, cut to the contract's limit of 60000 ms. `t-long` has the same start but a 48
    // hour limit, so it keeps the full 90000.
    EXPECT_EQ(duration("t-short"), 60000);
    EXPECT_EQ(duration("t-long"), 90000);
    // The difference is 90 - 1000 = -910 s. It must end at 0; converted straight to an unsigned
    // value it would become huge and then be cut to the 48 hour limit.
    EXPECT_EQ(duration("t-future"), 0);
    // Two events for each of the four tasks, all stamped with the clock passed in.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM agentic_orchestration_events WHERE created_at = " +
                               std::to_string(kDemoTime + 90) +
                               " AND event_type IN ('recovery_interrupted', "
                               "'outcome_recorded')"),
              8);
    for (const auto* k : {&queued, &short_one, &long_one, &future})
        EXPECT_TRUE(load_event_chain(c, k->task_id));
    // The clock has moved on by 10 s, yet nothing is open any more, so repeating the recovery
    // closes nothing.
    EXPECT_EQ(must(recover_interrupted_tasks(c, fixed_clock(kDemoTime + 100)), "again"), 0u);
}

}  // namespace
}  // namespace tarnvik::db::agentic
