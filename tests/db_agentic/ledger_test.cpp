// The ledger on real database files opened by the real start-up: lifecycle, event chain,
// capability requests, approvals, tampering and two pooled connections racing.
#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/agentic/recovery.hpp"
#include "db/db_fixture.hpp"
#include "db/raw_connection.hpp"
#include "ledger_fixture.hpp"

namespace tarnvik::db::agentic {
namespace {
using namespace agentic::testing;
using db::testing::query_int;
using db::testing::query_rows;
using db::testing::query_text;
using K = OrchestrationEventKind;

// Gives a test its own pool and one connection taken from it, reached through c(). The helpers
// read the tables with plain SQL, so what the ledger functions report can be checked against what
// was really stored.
class LedgerDb : public db::testing::DbTest {
  protected:
    void SetUp() override {
        pool_.emplace(make_pool());
        conn_.emplace(opened(*pool_));
    }
    sqlite::Connection& c() { return raw_connection(*conn_); }

    // The plan is derived from the same contract because create_task refuses a plan that does not
    // match it. A successful call leaves two events, task_created at 0 and plan_committed at 1.
    void create(const TaskContract& k) { must_ok(create_task(c(), k, must_plan(k)), "create"); }
    // Adds the start event at sequence 2, so whatever a test appends next lands at sequence 3.
    // Many expected positions below count from there.
    void create_started(const TaskContract& k, const Clock& clock) {
        create(k);
        must_ok(start_task(c(), k.task_id, clock), "start");
    }
    int64_t events_of(const std::string& task) {
        return query_int(
            c(),
            "SELECT COUNT(*) FROM agentic_orchestration_events WHERE task_id = '" + task + "'");
    }
    // A missing row reads as "none", so a wrong sequence shows up as a failed comparison instead
    // of a crash on an empty optional.
    std::string payload_at(const std::string& task, int seq) {
        return query_text(
                   c(), "SELECT payload_json FROM agentic_orchestration_events WHERE task_id = '" +
                            task + "' AND sequence = " + std::to_string(seq))
            .value_or("none");
    }
    std::string status_of(const std::string& task) {
        return query_text(c(),
                          "SELECT status FROM agentic_task_state WHERE task_id = '" + task + "'")
            .value_or("none");
    }
    // A consistent copy of the database file, opened bare (no start-up, so no trigger is
    // put back).
    sqlite::Connection copy(const std::string& name) {
        const auto path = tmp / name;
        // VACUUM INTO refuses a target that already has content, so copies made within one test
        // need different names. Triggers belong to the schema and are copied too, which is why
        // tests drop them before altering a copy.
        db::testing::must(c().execute("VACUUM INTO ?1", path.string()), "vacuum into");
        return db::testing::raw_connection(path);
    }

    // Members are destroyed in reverse order, so the connection declared below goes back before
    // the pool itself is destroyed. Swapping the two declarations would turn that around.
    std::optional<DbPool> pool_;
    std::optional<DbConn> conn_;
};

// Follows one task from queued through running to succeeded, checking the stored rows and the
// exact payload text at each step, then tries what a finished task still accepts.
TEST_F(LedgerDb, TaskLifeLeavesAVerifiableChain) {
    const TaskContract k = demo_contract();
    create(k);
    auto snap = must(load_task_snapshot(c(), k.task_id), "snapshot");
    EXPECT_EQ(snap.status, TaskStatus::Queued);
    // Creation used sequences 0 and 1, so the next free one is 2.
    EXPECT_EQ(snap.next_event_sequence, 2u);
    EXPECT_EQ(snap.contract, k);
    // A task without a parent is its own root at depth 0, and the missing parent is stored as a
    // real NULL.
    EXPECT_EQ(
        query_rows(
            c(),
            "SELECT root_task_id, lineage_depth, parent_task_id, goal, task_class, risk_level, "
            "request_hash, created_at FROM agentic_task_contracts"),
        std::vector<std::string>{"task-demo|0|NULL|Escolher o banco de dados|decision|medium|" +
                                 k.request_hash + "|1700000000"});
    EXPECT_EQ(query_text(c(), "SELECT contract_json FROM agentic_task_contracts"),
              serialize_task_contract(k));
    // The payload is compared as exact text: keys in alphabetical order, no spaces, and a null
    // parent written out instead of left off.
    EXPECT_EQ(payload_at(k.task_id, 0),
              "{\"lineage_depth\":0,\"parent_task_id\":null,\"request_hash\":\"" + k.request_hash +
                  "\",\"risk_level\":\"medium\",\"task_class\":\"decision\"}");
    EXPECT_EQ(payload_at(k.task_id, 1), *write_free_form(serialize_task_plan(must_plan(k))));
    // The last column is 1 for the first event and 0 for the second: the chain starts with no
    // previous hash, and later events link back to the one before.
    EXPECT_EQ(query_rows(c(),
                         "SELECT sequence, event_type, actor, created_at, previous_hash IS NULL "
                         "FROM agentic_orchestration_events ORDER BY sequence"),
              (std::vector<std::string>{"0|task_created|runtime|1700000000|1",
                                        "1|plan_committed|conductor|1700000000|0"}));

    ManualClock clock;
    clock.advance(10);
    must_ok(start_task(c(), k.task_id, clock.clock()), "start");
    EXPECT_EQ(payload_at(k.task_id, 2),
              "{\"from\":\"queued\",\"reason\":\"started\",\"to\":\"running\"}");
    // Starting a running task is refused before anything is written, so the count below stays at
    // 3: two events from creation and one from the first start.
    auto again = start_task(c(), k.task_id, clock.clock());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "transição agentic inválida: running -> running");
    EXPECT_EQ(events_of(k.task_id), 3);

    clock.advance(5);
    TaskOutcomeDraft d;
    d.status = TaskStatus::Succeeded;
    d.stop_reason = "completed";
    // In the state row checked below, the first value comes back as model_calls (3) and the last
    // as cost_microusd (1500).
    d.usage = {3, 100, 50, 2, 2, 1, 1500};
    d.duration_ms = 5000;
    d.evidence = {
        {EvidenceKind::CouncilTrace, "trace-1", std::string(64, 'a'), true, "council run"}};
    auto o = must(finish_task(c(), k.task_id, d, clock.clock()), "finish");
    // The outcome takes its time from the clock passed in: 10 seconds before the start plus 5 more
    // before the finish.
    EXPECT_EQ(o.created_at, kDemoTime + 15);
    EXPECT_EQ(query_text(c(), "SELECT outcome_json FROM agentic_outcomes"),
              outcome_to_json_string(o));
    // The event carries counts and the outcome id, not the evidence itself; the complete outcome
    // is in outcome_json.
    EXPECT_EQ(payload_at(k.task_id, 3),
              "{\"artifact_count\":0,\"evidence_count\":1,\"outcome_id\":\"" + o.outcome_id +
                  "\",\"status\":\"succeeded\",\"stop_reason\":\"completed\"}");
    // started_at and finished_at are the two clock readings, 10 and 15 seconds after kDemoTime.
    // Events 0 to 3 exist by now, so the next sequence is 4.
    EXPECT_EQ(query_rows(c(),
                         "SELECT status, started_at, finished_at, model_calls, cost_microusd, "
                         "next_event_sequence "
                         "FROM agentic_task_state"),
              std::vector<std::string>{"succeeded|1700000010|1700000015|3|1500|4"});
    EXPECT_TRUE(load_event_chain(c(), k.task_id));

    // Repeating the same draft is not treated as a harmless retry: the task has already left
    // running, so the second finish is an invalid transition.
    auto twice = finish_task(c(), k.task_id, d, clock.clock());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), AgenticError::Kind::InvalidTransition);
    // A finished task's chain still takes the four external kinds, and only those.
    auto reserved = append_external_event(c(), k.task_id, K::OutcomeRecorded, "council",
                                          nlohmann::json::object());
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().display(),
              "contrato agentic: contrato inválido: tipo de evento reservado ao control plane");
    auto ev = append_external_event(c(), k.task_id, K::EvidenceAttached, "council",
                                    {{"note", "é / \x1f"}});
    ASSERT_TRUE(ev) << ev.error().display();
    EXPECT_EQ(payload_at(k.task_id, 4), "{\"note\":\"é / \\u001f\"}");
    EXPECT_TRUE(load_event_chain(c(), k.task_id));
}

// Finishes tasks from queued, running and waiting_approval, showing which final statuses each
// state admits and that usage counters may not go down. One draft is reused and changed between
// attempts, so its fields carry over.
TEST_F(LedgerDb, FinishFollowsTheStateMachineAndKeepsCountersMonotonic) {
    ManualClock clock;
    const TaskContract queued = demo_contract("task-queued");
    create(queued);
    TaskOutcomeDraft d;
    d.status = TaskStatus::Succeeded;
    d.stop_reason = "done";
    // Success needs a started task; from queued it is refused and the task stays as it was, which
    // lets the later cancel succeed.
    auto r = finish_task(c(), queued.task_id, d, clock.clock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "transição agentic inválida: queued -> succeeded");
    // Running is not a final status. The move queued to running exists, but start_task makes it;
    // finish_task refuses the same pair.
    d.status = TaskStatus::Running;
    EXPECT_EQ(finish_task(c(), queued.task_id, d, clock.clock()).error().display(),
              "transição agentic inválida: queued -> running");
    // Cancelling is open to a task that has not started.
    d.status = TaskStatus::Cancelled;
    EXPECT_TRUE(finish_task(c(), queued.task_id, d, clock.clock()));

    const TaskContract run = demo_contract("task-run");
    create_started(run, clock.clock());
    // Writes the counters directly, standing for usage recorded before the finish. The draft below
    // is compared with these stored values.
    db::testing::must(
        c().execute(
            "UPDATE agentic_task_state SET input_tokens = 10, model_calls = 2 WHERE task_id = ?1",
            run.task_id),
        "raise counters");
    d.status = TaskStatus::Failed;
    // model_calls equals the stored 2, which is allowed, while input_tokens at 9 is one below the
    // stored 10. One counter going down is enough to refuse the whole finish, and the row keeps
    // its 10.
    d.usage.model_calls = 2;
    d.usage.input_tokens = 9;
    auto regress = finish_task(c(), run.task_id, d, clock.clock());
    ASSERT_FALSE(regress);
    EXPECT_EQ(regress.error().kind(), AgenticError::Kind::UsageRegression);
    EXPECT_EQ(
        query_int(c(), "SELECT input_tokens FROM agentic_task_state WHERE task_id = 'task-run'"),
        10);
    // Above the signed range a counter is stored as its maximum and read back as that.
    d.usage.input_tokens = (uint64_t{1} << 63) + 5;
    // SQLite integers are signed 64-bit. 2^63 + 5 does not fit and is stored as 2^63 - 1, that is
    // 9223372036854775807. Plain wrapping would have given a negative number and broken the rule
    // that counters do not fall.
    ASSERT_TRUE(finish_task(c(), run.task_id, d, clock.clock()));
    EXPECT_EQ(
        query_int(c(), "SELECT input_tokens FROM agentic_task_state WHERE task_id = 'task-run'"),
        INT64_MAX);
    EXPECT_EQ(must(load_task_snapshot(c(), run.task_id), "snap").usage.input_tokens,
              uint64_t{INT64_MAX});

    // A waiting task may time out but not fail.
    const TaskContract wait = promote_contract("task-wait");
    create_started(wait, clock.clock());
    // This call is made for its effect: it moves the task from running to waiting_approval. The
    // returned request is not needed here.
    must(request_approval(c(), wait.task_id, promote_intent(wait.task_id), 300, clock.clock()),
         "request");
    // A fresh draft, because d still carries the oversized token count.
    TaskOutcomeDraft w;
    w.status = TaskStatus::Failed;
    w.stop_reason = "x";
    EXPECT_EQ(finish_task(c(), wait.task_id, w, clock.clock()).error().display(),
              "transição agentic inválida: waiting_approval -> failed");
    w.status = TaskStatus::TimedOut;
    EXPECT_TRUE(finish_task(c(), wait.task_id, w, clock.clock()));
    // The refused attempts must leave no trace in the chains, so the three tasks have to verify
    // after the mix of failed and successful finishes.
    for (const auto* id : {"task-queued", "task-run", "task-wait"})
        EXPECT_TRUE(load_event_chain(c(), id)) << id;
}

// Builds small families of tasks to check depth, root and parent handling, then the ways in which
// creating or loading a task can fail.
TEST_F(LedgerDb, LineageIsCheckedAgainstTheRoot) {
    TaskConstraints shallow = demo_constraints();
    // With a limit of 0 the root admits no descendants. The child itself carries the demo limit of
    // 8 and would sit at depth 1, so the refusal can only come from the limit stored with its
    // parent, here also the root.
    shallow.max_depth = 0;
    create(demo_contract("root-0", std::nullopt, shallow));
    const TaskContract child0 = demo_contract("child-0", "root-0");
    auto refused = create_task(c(), child0, must_plan(child0));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "contrato agentic: budget excedido: depth");
    // The refusal must not leave a half-created task behind.
    EXPECT_EQ(
        query_int(c(), "SELECT COUNT(*) FROM agentic_task_contracts WHERE task_id = 'child-0'"), 0);

    create(demo_contract("root"));
    create(demo_contract("child", "root"));
    create(demo_contract("grandchild", "child"));
    // Depth grows by one per generation: root 0, child 1, grandchild 2. The root id is passed
    // down, so the grandchild names "root" and not its direct parent, which appears in the event
    // payload below.
    EXPECT_EQ(query_rows(c(),
                         "SELECT root_task_id, lineage_depth FROM agentic_task_contracts WHERE "
                         "task_id = 'grandchild'"),
              std::vector<std::string>{"root|2"});
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the
    // payload starts with this text.
    EXPECT_EQ(
        payload_at("grandchild", 0).rfind("{\"lineage_depth\":2,\"parent_task_id\":\"child\",", 0),
        0u);

    const TaskContract orphan = demo_contract("orphan", "nobody");
    // The id in the message is the missing parent's, not that of the task being created.
    EXPECT_EQ(create_task(c(), orphan, must_plan(orphan)).error().display(),
              "tarefa agentic não encontrada: nobody");
    const TaskContract k = demo_contract("task-plan");
    TaskPlan plan = must_plan(k);
    // One extra character in a step's text is enough: a plan has to be the one that belongs to the
    // contract, not merely one with the right task id.
    plan.steps[0].purpose += "!";
    EXPECT_EQ(create_task(c(), k, plan).error().display(),
              "contrato agentic: contrato inválido: plano não corresponde ao contrato");
    // A repeated task id is reported as a database error, not as an invalid contract.
    EXPECT_EQ(
        create_task(c(), demo_contract("root"), must_plan(demo_contract("root"))).error().kind(),
        AgenticError::Kind::Sqlite);
    // The loaders report a missing task in different ways. The snapshot and the event chain give a
    // task-not-found error, while the raw contract text passes on the database's own "no rows"
    // message. Callers that tell the cases apart depend on this.
    EXPECT_EQ(load_task_snapshot(c(), "absent").error().display(),
              "tarefa agentic não encontrada: absent");
    EXPECT_EQ(load_task_contract_json(c(), "absent").error().display(),
              "SQLite agentic: Query returned no rows");
    EXPECT_EQ(load_event_chain(c(), "absent").error().kind(), AgenticError::Kind::TaskNotFound);
}

// Tries payload sizes and actor names on both sides of their limits and checks that refused events
// are not stored.
TEST_F(LedgerDb, EventSizeAndActorLimits) {
    const TaskContract k = demo_contract();
    create(k);
    // {"s":"..."} is 8 bytes around the text.
    auto exact = append_external_event(c(), k.task_id, K::EvidenceAttached, "runtime",
                                       {{"s", std::string(kMaxEventPayloadBytes - 8, 'x')}});
    // The limit is inclusive. With the 256 KiB named in the message, 262136 letters plus 8 bytes
    // make 262144, which is accepted; the next call has one letter more and is refused.
    ASSERT_TRUE(exact) << exact.error().display();
    auto over = append_external_event(c(), k.task_id, K::EvidenceAttached, "runtime",
                                      {{"s", std::string(kMaxEventPayloadBytes - 7, 'x')}});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(),
              "contrato agentic: contrato inválido: payload de evento excede 256 KiB");
    std::string wide_actor;
    for (int i = 0; i < 64; ++i) wide_actor += "\xc3\xa9";  // 128 bytes, 64 characters
    // A C++ nullptr becomes the JSON value null, which is accepted as a payload.
    EXPECT_TRUE(append_external_event(c(), k.task_id, K::HandoffCreated, wide_actor, nullptr));
    for (const std::string& bad :
         {std::string(129, 'a'), std::string(), std::string("a\tb"), std::string("a\xc2\x85")}) {
        // The bad names are 129 letters, the empty string, one with a tab, and one with U+0085.
        // The last is a control character encoded in two bytes, so a check for bytes below 0x20
        // would let it through.
        auto r = append_external_event(c(), k.task_id, K::HandoffCreated, bad, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "contrato agentic: contrato inválido: actor de evento inválido");
    }
    // Two events come from creation, one from the payload of exactly the maximum size and one from
    // the 128-byte actor.
    EXPECT_EQ(events_of(k.task_id), 4);
    EXPECT_TRUE(load_event_chain(c(), k.task_id));
}

// Changes one stored value at a time in copies of the database and expects load_event_chain to
// name the sequence where verification first fails.
TEST_F(LedgerDb, AChangedEventFailsVerificationAtItsPosition) {
    const TaskContract k = demo_contract();
    ManualClock clock;
    // Creation and start fill sequences 0 to 2, and the two appends below take 3 and 4, so the
    // stored head is 5.
    create_started(k, clock.clock());
    ASSERT_TRUE(append_external_event(c(), k.task_id, K::EvidenceAttached, "council", {{"n", 1}},
                                      clock.clock()));
    ASSERT_TRUE(append_external_event(c(), k.task_id, K::EvidenceAttached, "council", {{"n", 2}},
                                      clock.clock()));
    // The live file refuses the change outright.
    auto refused =
        c().execute("UPDATE agentic_orchestration_events SET actor = 'x' WHERE sequence = 3");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "agentic events are append-only");

    // The change is one SQL statement and the position is the sequence number expected in the
    // error message.
    struct Case {
        const char* name;
        const char* change;
        uint64_t position;
    };
    // Two positions need working out. In "reorder", event 2 becomes 12, so the reader finds number
    // 3 where 2 is due and fails at 2. In "head", the events are intact but the state now promises
    // a sixth one, so the failure is at 5, the first missing sequence. The payload case uses valid
    // JSON, so parsing succeeds and the mismatch itself has to be noticed.
    const Case cases[] = {
        {"payload",
         "UPDATE agentic_orchestration_events SET payload_json = '{\"n\":3}' WHERE sequence = 3",
         3},
        {"actor", "UPDATE agentic_orchestration_events SET actor = 'operator' WHERE sequence = 4",
         4},
        {"time",
         "UPDATE agentic_orchestration_events SET created_at = created_at + 1 WHERE sequence = 0",
         0},
        {"id", "UPDATE agentic_orchestration_events SET event_id = 'event-x' WHERE sequence = 2",
         2},
        {"kind",
         "UPDATE agentic_orchestration_events SET event_type = 'capability_failed' WHERE sequence "
         "= 3",
         3},
        {"unknown kind",
         "UPDATE agentic_orchestration_events SET event_type = 'party' WHERE sequence = 1", 1},
        {"reorder",
         "UPDATE agentic_orchestration_events SET sequence = sequence + 10 WHERE sequence = 2", 2},
        {"head", "UPDATE agentic_task_state SET next_event_sequence = next_event_sequence + 1", 5},
    };
    int n = 0;
    for (const auto& cs : cases) {
        // A new copy per case keeps one change from hiding the next, since verification stops at
        // the first bad event.
        auto copy_conn = copy("copy-" + std::to_string(n++) + ".sqlite");
        // The first trigger blocks changes to events, the second guards the head in the state row.
        // Both must go before the changes can be made, so that the verification on load is what
        // gets tested.
        db::testing::must_ok(copy_conn.exec_batch("DROP TRIGGER agentic_events_no_update; "
                                                  "DROP TRIGGER agentic_state_event_head_guard;"),
                             "drop triggers");
        db::testing::must(copy_conn.execute(cs.change), cs.name);
        auto r = load_event_chain(copy_conn, k.task_id);
        ASSERT_FALSE(r) << cs.name;
        EXPECT_EQ(r.error().display(),
                  "cadeia de eventos inválida na sequência " + std::to_string(cs.position))
            << cs.name;
    }
    auto bad_json = copy("copy-json.sqlite");
    db::testing::must_ok(
        bad_json.exec_batch(
            "DROP TRIGGER agentic_events_no_update; UPDATE agentic_orchestration_events "
            "SET payload_json = '{' WHERE sequence = 3;"),
        "bad json");
    // Text that is not JSON fails while it is parsed, so the error is about serialization and not
    // about a broken chain.
    EXPECT_EQ(load_event_chain(bad_json, k.task_id).error().kind(),
              AgenticError::Kind::Serialization);
    // The changes went to copies, so the live chain must still verify.
    EXPECT_TRUE(load_event_chain(c(), k.task_id));
}

// Edits the stored contract in three copies: a changed value, the same values spelled differently,
// and extra bytes at the end. The first and third must be refused, the second accepted.
TEST_F(LedgerDb, AContractThatNoLongerMatchesItsHashIsRefusedOnEveryLoad) {
    const TaskContract k = demo_contract();
    ManualClock clock;
    create_started(k, clock.clock());
    auto tampered = copy("tampered.sqlite");
    // The replacement changes a phrase in the goal and leaves the JSON valid, so parsing succeeds
    // and the hash comparison is what catches it.
    db::testing::must_ok(
        tampered.exec_batch(
            "DROP TRIGGER agentic_contracts_no_update; UPDATE agentic_task_contracts SET "
            "contract_json = replace(contract_json, 'banco de dados', 'banco de "
            "grafos');"),
        "tamper");
    const std::string mismatch = "contrato agentic: hash do contrato não corresponde ao conteúdo";
    EXPECT_EQ(load_task_snapshot(tampered, k.task_id).error().display(), mismatch);
    // Loading again checks that the refusal repeats: the check must run on this load too and not
    // lean on a result from the first.
    EXPECT_EQ(load_task_snapshot(tampered, k.task_id).error().display(), mismatch);
    const ActionIntent recall =
        *build_action_intent("zuveza.trust_aware_recall", "recall", CapabilityEffect::ReadLocal,
                             {{"q", "x"}}, std::nullopt, false);
    // Operations that write go through the same contract check, so a changed contract also blocks
    // capability requests and finishing.
    EXPECT_EQ(
        record_capability_request(tampered, k.task_id, recall, clock.clock()).error().display(),
        mismatch);
    TaskOutcomeDraft d;
    d.status = TaskStatus::Failed;
    d.stop_reason = "x";
    EXPECT_EQ(finish_task(tampered, k.task_id, d, clock.clock()).error().display(), mismatch);
    // The count is still the three events from creation and start, so the refused calls wrote
    // nothing.
    EXPECT_EQ(query_int(tampered, "SELECT COUNT(*) FROM agentic_orchestration_events"), 3);

    // Another spelling of the same values (spaces, the integer 25, an unknown key) still
    // checks out: the hash is taken over the values read, not the stored text.
    auto respelled = copy("respelled.sqlite");
    db::testing::must_ok(
        respelled.exec_batch(
            "DROP TRIGGER agentic_contracts_no_update; UPDATE agentic_task_contracts SET "
            "contract_json = replace(replace(contract_json, '25.0', '25'), "
            "'{\"schema_version\"', '{ \"extra\": [1], \"schema_version\"');"),
        "respell");
    auto snap = load_task_snapshot(respelled, k.task_id);
    ASSERT_TRUE(snap) << snap.error().display();
    // Equality is on the parsed contract: the unknown key is dropped and the integer 25 reads as
    // the same cost as 25.0.
    EXPECT_EQ(snap->contract, k);

    // Garbage hidden behind a NUL byte is read, and refused.
    auto hidden = copy("hidden.sqlite");
    // The text before the NUL is a complete, valid contract. Code that treated the column as a
    // NUL-ended C string would stop there and accept it, so the column must be read by its stored
    // length.
    db::testing::must_ok(
        hidden.exec_batch("DROP TRIGGER agentic_contracts_no_update; UPDATE agentic_task_contracts "
                          "SET contract_json = contract_json || char(0) || 'garbage';"),
        "hide");
    auto refused = load_task_snapshot(hidden, k.task_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AgenticError::Kind::Serialization);
    // Only the start of the message is compared, which leaves out the column number.
    EXPECT_EQ(
        refused.error().display().rfind("serialização agentic: unexpected NUL byte at line 1 ", 0),
        0u)
        << refused.error().display();
}

// Tries three malformed goals, first through the normal builder and then through a contract put
// together by hand, and checks that none reaches the database.
TEST_F(LedgerDb, AGoalOfIllFormedUtf8IsRefusedAtCreation) {
    // Stored, such a contract would be refused by the JSON reader on every later load.
    for (const std::string goal : {"Escolher \xff banco", "\xed\xa0\x80", "fim cortado \xc3"}) {
        // The byte 0xff cannot occur in UTF-8, ED A0 80 would encode the surrogate U+D800, and a
        // final C3 lacks its second byte. They cover an impossible byte, a forbidden code point
        // and a cut-off sequence.
        auto built = new_task_contract("task-utf8", std::nullopt, goal, TaskClass::Decision,
                                       RiskLevel::Medium, {"ok"}, demo_constraints(),
                                       {EvidenceKind::CouncilTrace}, fixed_clock(kDemoTime));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().display(), "contrato inválido: goal inválido");

        // Starts from a valid contract and swaps the goal afterwards, which goes around the check
        // in new_task_contract. The hash is computed again so that a refusal cannot be put down to
        // a stale hash.
        TaskContract k = demo_contract("task-utf8");
        k.goal = goal;
        k.request_hash = compute_request_hash(k).value();
        auto plan = plan_with_capability_registry(k);
        // Either the planner or create_task may be the one to refuse; the test accepts both. The
        // text "created" is produced only if the planner and the ledger have both let the goal
        // through.
        const std::string refused =
            plan ? (create_task(c(), k, *plan) ? std::string("created") : std::string("refused"))
                 : plan.error().display();
        EXPECT_NE(refused, "created");
    }
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM agentic_task_contracts"), 0);
}

// Records requests that are allowed, denied or in need of approval. A verdict against the action
// is still a successful call: the returned decision holds it, and an event keeps it.
TEST_F(LedgerDb, CapabilityRequestsRecordTheVerdict) {
    ManualClock clock;
    const TaskContract k = demo_contract();
    create(k);
    const ActionIntent recall =
        *build_action_intent("zuveza.trust_aware_recall", "recall", CapabilityEffect::ReadLocal,
                             {{"q", "x"}}, std::nullopt, false);
    // A queued task may not use capabilities. The error names the missing move to running, and the
    // count below shows that not even the request was recorded.
    EXPECT_EQ(record_capability_request(c(), k.task_id, recall, clock.clock()).error().display(),
              "transição agentic inválida: queued -> running");
    EXPECT_EQ(events_of(k.task_id), 2);
    must_ok(start_task(c(), k.task_id, clock.clock()), "start");
    clock.advance(3);
    auto allow = must(record_capability_request(c(), k.task_id, recall, clock.clock()), "allow");
    EXPECT_EQ(allow.kind, PolicyDecision::Kind::Allow);
    // The request is written first and the verdict after it. The arguments appear only as a hash,
    // so the text {"q":"x"} does not enter the event.
    EXPECT_EQ(payload_at(k.task_id, 3),
              "{\"arguments_hash\":\"" + recall.arguments_hash +
                  "\",\"capability_id\":\"zuveza.trust_aware_recall\",\"effect\":\"read_local\","
                  "\"model\":null,\"operation\":\"recall\",\"remote\":false}");
    EXPECT_EQ(payload_at(k.task_id, 4),
              "{\"arguments_hash\":\"" + recall.arguments_hash +
                  "\",\"capability_id\":\"zuveza.trust_aware_recall\",\"decision\":\"allow\"}");
    // Both events carry the time of the one call, 3 seconds after kDemoTime, but different actors:
    // the runtime asks and the policy answers.
    EXPECT_EQ(query_rows(c(),
                         "SELECT event_type, actor, created_at FROM agentic_orchestration_events "
                         "WHERE sequence >= 3 "
                         "ORDER BY sequence"),
              (std::vector<std::string>{"capability_requested|runtime|1700000003",
                                        "policy_allowed|policy|1700000003"}));
    // The model brain-a is on the contract's list but chat.completion is not among its
    // capabilities, and that is the reason given in the payload. Request and verdict take
    // sequences 5 and 6.
    const ActionIntent chat = *build_action_intent(
        "chat.completion", "ask", CapabilityEffect::ReadExternal, nullptr, "brain-a", true);
    auto deny = must(record_capability_request(c(), k.task_id, chat, clock.clock()), "deny");
    EXPECT_EQ(deny.kind, PolicyDecision::Kind::Deny);
    EXPECT_EQ(payload_at(k.task_id, 6),
              "{\"arguments_hash\":\"" + chat.arguments_hash +
                  "\",\"capability_id\":\"chat.completion\",\"decision\":\"deny\",\"reason\":"
                  "\"capability fora do contrato da tarefa\"}");
    const TaskContract p = promote_contract("task-promote");
    create_started(p, clock.clock());
    auto needs =
        must(record_capability_request(c(), p.task_id, promote_intent(p.task_id), clock.clock()),
             "approval");
    EXPECT_EQ(needs.kind, PolicyDecision::Kind::RequireApproval);
    EXPECT_NE(payload_at(p.task_id, 4).find("\"decision\":\"require_approval\""),
              std::string::npos);
    // Recording that approval is required does not make the task wait. It stays running until
    // request_approval is called.
    EXPECT_EQ(status_of(p.task_id), "running");
    EXPECT_TRUE(load_event_chain(c(), k.task_id));
    EXPECT_TRUE(load_event_chain(c(), p.task_id));
}

// Takes approvals from request through decision to consumption, covering time to live, expiry,
// repeated use and mismatched intents.
TEST_F(LedgerDb, ApprovalRoundTrip) {
    ManualClock clock;
    const TaskContract p = promote_contract("task-promote");
    create_started(p, clock.clock());
    const ActionIntent intent = promote_intent(p.task_id);

    // Time to live kept within 30..3600 seconds.
    for (auto [ttl, want] : std::vector<std::pair<uint32_t, int64_t>>{
             {0, 30}, {29, 30}, {31, 31}, {3600, 3600}, {86400, 3600}}) {
        // Requested times outside the range are moved to the nearest end: 0 and 29 become 30,
        // 86400 becomes 3600, and 31 stays as it is.
        auto req = must(request_approval(c(), p.task_id, intent, ttl, clock.clock()), "request");
        EXPECT_EQ(req.expires_at - req.requested_at, want) << ttl;
        EXPECT_EQ(status_of(p.task_id), "waiting_approval");
        // Approving brings the task back to running, the state from which the next round's request
        // can be made.
        must_ok(decide_approval(c(), req.request_id, ApprovalDecision::Approved, "operator", "ok",
                                clock.clock()),
                "approve");
        EXPECT_EQ(status_of(p.task_id), "running");
    }
    auto req = must(request_approval(c(), p.task_id, intent, 60, clock.clock()), "request");
    EXPECT_EQ(req.reason, "ação mutável, executável ou de alto risco exige decisão humana");
    EXPECT_EQ(
        query_text(c(), "SELECT intent_json FROM agentic_approval_requests WHERE request_id = '" +
                            req.request_id + "'"),
        serialize_action_intent(intent));
    // The request lives 60 seconds, so at 61 it has expired. The refused decision does not use the
    // request up: with the clock set back it can still be decided.
    clock.advance(61);
    EXPECT_EQ(decide_approval(c(), req.request_id, ApprovalDecision::Approved, "operator", "late",
                              clock.clock())
                  .error()
                  .display(),
              "approval request expirou");
    clock.advance(-1);  // exactly at expires_at the request is still valid
    must_ok(decide_approval(c(), req.request_id, ApprovalDecision::Approved, "operator", "ok",
                            clock.clock()),
            "on time");
    // A request takes one decision. A second attempt, even with the same answer, gets the same
    // error as an unknown request.
    EXPECT_EQ(decide_approval(c(), req.request_id, ApprovalDecision::Approved, "operator", "again",
                              clock.clock())
                  .error()
                  .display(),
              "approval request não encontrado ou já decidido: " + req.request_id);

    // Consumption: only the approved intent, once, by its own task.
    const ActionIntent other = promote_intent(p.task_id, "plan-b");
    // The other plan name gives a different intent, so the approval does not cover it. The failed
    // attempt leaves the approval unused, as the successful consumption below shows.
    EXPECT_EQ(consume_approval(c(), p.task_id, req.request_id, other, "runtime", clock.clock())
                  .error()
                  .display(),
              "policy bloqueou a ação: approval não corresponde ao intent executado");
    const TaskContract q = promote_contract("task-other");
    // The second task is started so that its status cannot be the reason for the refusal; what
    // does not fit is the request, which belongs to another task.
    create_started(q, clock.clock());
    EXPECT_EQ(consume_approval(c(), q.task_id, req.request_id, intent, "runtime", clock.clock())
                  .error()
                  .kind(),
              AgenticError::Kind::ApprovalUnavailable);
    must_ok(consume_approval(c(), p.task_id, req.request_id, intent, "runtime", clock.clock()),
            "consume");
    EXPECT_EQ(consume_approval(c(), p.task_id, req.request_id, intent, "runtime", clock.clock())
                  .error()
                  .kind(),
              AgenticError::Kind::ApprovalUnavailable);
    // Four attempts were made, and only the one with the right task and intent, made for the first
    // time, left a row.
    EXPECT_EQ(query_int(c(), "SELECT COUNT(*) FROM agentic_approval_consumptions"), 1);

    // An allowed intent needs no approval; a queued task cannot wait.
    const TaskContract demo = demo_contract();
    create(demo);
    const ActionIntent recall =
        *build_action_intent("zuveza.trust_aware_recall", "recall", CapabilityEffect::ReadLocal,
                             nullptr, std::nullopt, false);
    // This intent would be allowed outright, yet the error is about the status: the task's state
    // is checked before the policy's verdict. The same call after the start gets the verdict's
    // answer.
    EXPECT_EQ(request_approval(c(), demo.task_id, recall, 60, clock.clock()).error().display(),
              "transição agentic inválida: queued -> waiting_approval");
    must_ok(start_task(c(), demo.task_id, clock.clock()), "start demo");
    EXPECT_EQ(request_approval(c(), demo.task_id, recall, 60, clock.clock()).error().display(),
              "a ação não exige aprovação");
    EXPECT_EQ(
        query_int(c(),
                  "SELECT COUNT(*) FROM agentic_approval_requests WHERE task_id = 'task-demo'"),
        0);
    // Two events from creation and one from the start; the two refused requests added none.
    EXPECT_EQ(events_of(demo.task_id), 3);
    EXPECT_TRUE(load_event_chain(c(), p.task_id));
}

// Shows that a rejection is also the end of the task: decide_approval writes the decision and the
// cancelled outcome itself, with no separate call to finish_task.
TEST_F(LedgerDb, ARejectionCancelsTheTaskWithTheReasonAsVerdict) {
    ManualClock clock;
    const TaskContract p = promote_contract("task-promote");
    create_started(p, clock.clock());
    const ActionIntent intent = promote_intent(p.task_id);
    auto req = must(request_approval(c(), p.task_id, intent, 300, clock.clock()), "request");
    // The task was created and started at kDemoTime, so these 42 seconds become the duration of
    // 42000 ms in the outcome.
    clock.advance(42);
    // 1500 accented letters are 3000 bytes: the verdict keeps whole letters within 2000 bytes.
    std::string reason;
    // The two bytes are one accented letter. 2000 bytes hold exactly 1000 of them, so the expected
    // text is a plain cut at byte 2000.
    for (int i = 0; i < 1500; ++i) reason += "\xc3\xa9";
    must_ok(decide_approval(c(), req.request_id, ApprovalDecision::Rejected, "operator", reason,
                            clock.clock()),
            "reject");
    EXPECT_EQ(status_of(p.task_id), "cancelled");
    const auto outcome =
        nlohmann::json::parse(*query_text(c(), "SELECT outcome_json FROM agentic_outcomes"));
    EXPECT_EQ(outcome["stop_reason"], "approval_rejected");
    EXPECT_EQ(outcome["status"], "cancelled");
    EXPECT_EQ(outcome["duration_ms"], 42000);
    EXPECT_EQ(outcome["operator_verdict"].get<std::string>(), reason.substr(0, 2000));
    // The decision row holds the same shortened text as the outcome, so the limit applies in both
    // places.
    EXPECT_EQ(query_text(c(), "SELECT reason FROM agentic_approval_decisions"),
              reason.substr(0, 2000));
    // One decision produces two events in a fixed order: first the decision, then the outcome that
    // follows from it.
    EXPECT_EQ(
        query_rows(c(),
                   "SELECT event_type FROM agentic_orchestration_events WHERE sequence >= 3 ORDER "
                   "BY sequence"),
        (std::vector<std::string>{"approval_requested", "approval_decided", "outcome_recorded"}));
    // The request was rejected, but the error is about the task: its cancelled status is checked
    // before the approval is looked at.
    EXPECT_EQ(consume_approval(c(), p.task_id, req.request_id, intent, "runtime", clock.clock())
                  .error()
                  .display(),
              "transição agentic inválida: cancelled -> running");
    EXPECT_TRUE(load_event_chain(c(), p.task_id));
}

// Sets up by hand the case where one connection read the chain head before another moved it, and
// checks that the late writer is refused instead of adding a second event 2.
TEST_F(LedgerDb, AnAppendOnAStaleSnapshotLosesAndTheChainHolds) {
    const TaskContract k = demo_contract();
    create(k);
    DbConn other = db::testing::must(pool_checkout(*pool_), "second connection");
    auto& b = raw_connection(other);
    // A deferred transaction takes no lock until it is used. The read on the next line fixes what
    // this connection sees: a head of 2.
    db::testing::must_ok(b.exec_batch("BEGIN DEFERRED"), "begin");
    EXPECT_EQ(query_int(b, "SELECT next_event_sequence FROM agentic_task_state"),
              2);  // b's snapshot starts
    ASSERT_TRUE(
        append_external_event(c(), k.task_id, K::EvidenceAttached, "council", {{"who", "a"}}));
    // From b's point of view sequence 2 is still free, but the other connection has committed an
    // event there. SQLite does not let a read transaction with an outdated snapshot become a
    // writer, so the append fails with a database error.
    auto lost =
        append_event(b, k.task_id, K::EvidenceAttached, "council", {{"who", "b"}}, kDemoTime);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind(), AgenticError::Kind::Sqlite) << lost.error().display();
    // Ends the old snapshot. Until then b would not see the event committed by the other
    // connection, and the chain check on b below would read outdated data.
    db::testing::must_ok(b.exec_batch("ROLLBACK"), "rollback");
    // Two events from creation plus the one that won.
    EXPECT_EQ(events_of(k.task_id), 3);
    EXPECT_TRUE(load_event_chain(c(), k.task_id));
    EXPECT_TRUE(load_event_chain(b, k.task_id));
}

// Runs real races from two threads, first on appends to one chain, then on the decision and
// consumption of the same approval. Losing is allowed, but not with an unexpected error, and what
// is stored must match the number of wins.
TEST_F(LedgerDb, TwoConnectionsRacingAppendsDecisionsAndConsumptions) {
    const TaskContract k = demo_contract();
    create(k);
    // The fixture's own connection stays checked out, so the pool has to serve three at once. The
    // list is filled before the threads start and they only index into it, one connection per
    // thread.
    std::vector<DbConn> conns;
    conns.push_back(db::testing::must(pool_checkout(*pool_), "a"));
    conns.push_back(db::testing::must(pool_checkout(*pool_), "b"));
    constexpr int kRounds = 40;
    std::atomic<int> ok{0};
    std::atomic<int> other_errors{0};
    // Makes both threads start an attempt together, so the calls really overlap. Both must arrive
    // equally often: a thread leaving the loop early would keep the other waiting forever. The
    // races further down reuse it, again with two threads.
    std::barrier sync(2);
    auto appender = [&](int who) {
        auto& conn = raw_connection(conns[static_cast<size_t>(who)]);
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            auto r = append_external_event(conn, k.task_id, K::EvidenceAttached, "council",
                                           {{"who", who}, {"i", i}});
            // A database error counts as a lost race and is not retried; any other error counts
            // against the test.
            if (r) {
                ++ok;
            } else if (r.error().kind() != AgenticError::Kind::Sqlite) {
                ++other_errors;
            }
        }
    };
    std::thread t0(appender, 0), t1(appender, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(other_errors.load(), 0);
    // With 40 rounds, between 40 and 80 appends succeed. The event count then has to be 2 plus
    // exactly that number, so no reported success was lost and no failed append was stored.
    EXPECT_GE(ok.load(), kRounds);  // at least one of each pair gets in
    EXPECT_EQ(events_of(k.task_id), 2 + ok.load());
    EXPECT_TRUE(load_event_chain(c(), k.task_id));

    // Two operators deciding, then two runtimes consuming, the same request at once: one
    // wins each time, the other gets the database's refusal or finds it already decided.
    ManualClock clock;
    for (int round = 0; round < 5; ++round) {
        const TaskContract p = promote_contract("race-" + std::to_string(round));
        create_started(p, clock.clock());
        const ActionIntent intent = promote_intent(p.task_id);
        auto req = must(request_approval(c(), p.task_id, intent, 300, clock.clock()), "request");
        // Phase 0 decides the request and phase 1 consumes it. The order matters, because the
        // consumption needs the approval and the running status that phase 0 leaves behind.
        for (int phase = 0; phase < 2; ++phase) {
            std::atomic<int> wins{0};
            std::atomic<int> unexpected{0};
            auto racer = [&](int who) {
                auto& conn = raw_connection(conns[static_cast<size_t>(who)]);
                sync.arrive_and_wait();
                auto r = phase == 0
                             ? decide_approval(conn, req.request_id, ApprovalDecision::Approved,
                                               "operator", "ok", clock.clock())
                             : consume_approval(conn, p.task_id, req.request_id, intent, "runtime",
                                                clock.clock());
                // Two refusals are normal for the loser: a database error if the calls collide, or
                // ApprovalUnavailable if it arrives after the winner has committed.
                if (r) {
                    ++wins;
                } else if (r.error().kind() != AgenticError::Kind::Sqlite &&
                           r.error().kind() != AgenticError::Kind::ApprovalUnavailable) {
                    ++unexpected;
                }
            };
            std::thread a(racer, 0), b(racer, 1);
            a.join();
            b.join();
            // Exactly one win is required, so a race in which both sides fail is an error too.
            EXPECT_EQ(wins.load(), 1) << round << "/" << phase;
            EXPECT_EQ(unexpected.load(), 0);
        }
        // The decision is matched to its task through the request it belongs to, which is why the
        // query joins the two tables.
        EXPECT_EQ(query_int(c(),
                            "SELECT COUNT(*) FROM agentic_approval_decisions d JOIN "
                            "agentic_approval_requests r "
                            "ON r.request_id = d.request_id WHERE r.task_id = '" +
                                p.task_id + "'"),
                  1);
        EXPECT_EQ(
            query_int(c(), "SELECT COUNT(*) FROM agentic_approval_consumptions WHERE task_id = '" +
                               p.task_id + "'"),
            1);
        EXPECT_TRUE(load_event_chain(c(), p.task_id));
    }
    // The database itself refuses a second decision row for a request.
    auto dup = c().execute(
        "INSERT INTO agentic_approval_decisions (decision_id, request_id, decision, actor, reason, "
        "decided_at) SELECT 'decision-dup', request_id, 'rejected', 'x', 'y', 0 FROM "
        "agentic_approval_decisions LIMIT 1");
    // The copied row has a new decision_id but an existing request_id, so the clash is over the
    // request. The races above left rows to copy; with an empty table the statement would insert
    // nothing and succeed.
    EXPECT_FALSE(dup);
}

// Every operation reads (a status, the chain head, a parent, a request) before it writes.
// With another program holding the write lock for a moment, each waits for it within the
// pooled connection's busy wait and then does its work, instead of failing at once with
// "database is locked".
TEST_F(LedgerDb, EveryOperationWaitsForAnotherProgramsWriteLock) {
    ManualClock clock;
    const ActionIntent recall =
        *build_action_intent("zuveza.trust_aware_recall", "recall", CapabilityEffect::ReadLocal,
                             {{"q", "x"}}, std::nullopt, false);
    // Filled by ask() during a case's setup and read by its operation later. The lambdas capture
    // it by reference, because no request exists yet when the list of cases is built.
    std::optional<ApprovalRequest> asked;
    auto ask = [&](const std::string& id) {
        create_started(promote_contract(id), clock.clock());
        asked = must(request_approval(c(), id, promote_intent(id), 300, clock.clock()), "ask");
    };
    // The setup runs on the fixture's connection before the lock is taken, and the operation runs
    // on a second connection while it is held. Operations that return a value are reduced to a
    // plain status so that one signature fits them all.
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<AgenticStatus(sqlite::Connection&)> op;
        std::string then;  // the task's status afterwards
        std::string task;
    };
    // The cases run in order on one database and use different task ids, so what one leaves behind
    // does not change another's expected status.
    const std::vector<Case> cases = {
        {"create_task of a child (reads its parent)", [&] { create(demo_contract("lock-parent")); },
         [](sqlite::Connection& conn) {
             // The parent comes from the setup, so what runs under the lock is the child's
             // creation alone, starting with the read of its parent's row.
             const TaskContract child = demo_contract("lock-child", "lock-parent");
             return create_task(conn, child, must_plan(child));
         },
         "queued", "lock-child"},
        {"start_task", [&] { create(demo_contract("lock-start")); },
         [&](sqlite::Connection& conn) { return start_task(conn, "lock-start", clock.clock()); },
         "running", "lock-start"},
        {"record_capability_request",
         [&] { create_started(demo_contract("lock-ask"), clock.clock()); },
         [&](sqlite::Connection& conn) -> AgenticStatus {
             auto r = record_capability_request(conn, "lock-ask", recall, clock.clock());
             if (!r) return Err(std::move(r).error());
             return {};
         },
         "running", "lock-ask"},
        {"finish_task", [&] { create_started(demo_contract("lock-finish"), clock.clock()); },
         [&](sqlite::Connection& conn) -> AgenticStatus {
             TaskOutcomeDraft d;
             d.status = TaskStatus::Cancelled;
             d.stop_reason = "operator_cancelled";
             auto r = finish_task(conn, "lock-finish", d, clock.clock());
             if (!r) return Err(std::move(r).error());
             return {};
         },
         "cancelled", "lock-finish"},
        {"request_approval",
         [&] { create_started(promote_contract("lock-request"), clock.clock()); },
         [&](sqlite::Connection& conn) -> AgenticStatus {
             auto r = request_approval(conn, "lock-request", promote_intent("lock-request"), 300,
                                       clock.clock());
             if (!r) return Err(std::move(r).error());
             return {};
         },
         "waiting_approval", "lock-request"},
        {"decide_approval", [&] { ask("lock-decide"); },
         [&](sqlite::Connection& conn) {
             // The request id is read here, when the operation runs, so it is the one this case's
             // setup has just asked for.
             return decide_approval(conn, asked->request_id, ApprovalDecision::Approved, "operator",
                                    "ok", clock.clock());
         },
         "running", "lock-decide"},
        {"consume_approval",
         [&] {
             // Requests and approves before the lock is taken, which leaves the consumption as the
             // one step that has to wait.
             ask("lock-consume");
             must_ok(decide_approval(c(), asked->request_id, ApprovalDecision::Approved, "operator",
                                     "ok", clock.clock()),
                     "decide");
         },
         [&](sqlite::Connection& conn) {
             return consume_approval(conn, "lock-consume", asked->request_id,
                                     promote_intent("lock-consume"), "runtime", clock.clock());
         },
         "running", "lock-consume"},
        {"append_external_event", [&] { create(demo_contract("lock-event")); },
         [](sqlite::Connection& conn) -> AgenticStatus {
             // An external event adds to the chain without touching the status, so the task is
             // expected to be still queued afterwards.
             auto r = append_external_event(conn, "lock-event", K::EvidenceAttached, "council",
                                            {{"who", "b"}});
             if (!r) return Err(std::move(r).error());
             return {};
         },
         "queued", "lock-event"},
        // Last: it closes every task left open above.
        {"recover_interrupted_tasks", [&] { create(demo_contract("lock-recover")); },
         [&](sqlite::Connection& conn) -> AgenticStatus {
             // The task was created but not started, so the expected status shows that recovery
             // also closes queued tasks.
             auto r = recover_interrupted_tasks(conn, clock.clock());
             if (!r) return Err(std::move(r).error());
             return {};
         },
         "interrupted", "lock-recover"},
    };
    DbConn other = db::testing::must(pool_checkout(*pool_), "the operation's connection");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The helpers used in a setup throw on error. Caught here, a failed preparation ends the
        // test with the case's name instead of looking like a locking problem.
        ASSERT_NO_THROW(k.setup());
        // Taken after the setup, so the increase checked below belongs to the operation alone. For
        // the child task it is 0, as the task does not exist yet.
        const int64_t before = events_of(k.task);
        auto run =
            db::testing::run_while_locked(db_path(), [&] { return k.op(raw_connection(other)); });
        EXPECT_TRUE(run.result) << run.result.error().display();
        // Without this check an operation that ran before or after the lock was held would also
        // pass, and the case would say nothing about waiting.
        EXPECT_TRUE(run.waited);
        EXPECT_EQ(status_of(k.task), k.then);
        // Operations write different numbers of events, so the test asks only for an increase; the
        // status and the chain check cover the rest.
        EXPECT_GT(events_of(k.task), before);
        EXPECT_TRUE(load_event_chain(c(), k.task));
    }
}

}  // namespace
}  // namespace tarnvik::db::agentic
