// Settings, sessions and messages, and telemetry rows on a prepared database file.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"
#include "db/telemetry_rows.hpp"
#include "db_fixture.hpp"
#include "telemetry/event/telemetry_event.hpp"

using namespace tarnvik;
using namespace tarnvik::db;
using namespace tarnvik::db::testing;
using telemetry::event::new_telemetry_event;
using telemetry::event::TelemetryEvent;

namespace {

// Runs the settings, session, message and telemetry functions against a prepared database and
// checks what they return and what they store. SetUp gives each test a pool and one connection
// from it. The functions under test work through conn(), while raw() runs plain SQL on the same
// connection, both to inspect rows and to plant states such as equal timestamps, a dropped table
// or a missing value. Tests that depend on time either pin created_at or compare it with clock
// readings taken around the call.
class StoreTest : public DbTest {
  protected:
    void SetUp() override {
        // The pool has to exist first, since the connection is opened from it.
        pool_.emplace(make_pool());
        conn_.emplace(opened(*pool_));
    }
    DbConn& conn() { return *conn_; }
    sqlite::Connection& raw() { return raw_connection(*conn_); }

    // Members are destroyed in reverse order, so conn_ goes before the pool it came from. Swapping
    // the two declarations would reverse that.
    std::optional<DbPool> pool_;
    std::optional<DbConn> conn_;
};

// Accepts the prefix, a hyphen and a lowercase version 4 UUID. For "sess" that means 4 + 1 + 36 =
// 41 characters.
bool is_prefixed_uuid(const std::string& id, const std::string& prefix) {
    // The exact length is checked first, so the substr and the fixed index 14 below stay in range.
    if (id.rfind(prefix + "-", 0) != 0 || id.size() != prefix.size() + 1 + 36) return false;
    std::string u = id.substr(prefix.size() + 1);
    for (size_t i = 0; i < u.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Comparing the two booleans catches both a missing hyphen at a group boundary and a stray
        // one inside a group.
        if (hyphen != (u[i] == '-')) return false;
        if (!hyphen && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'a' && u[i] <= 'f')))
            return false;
    }
    // Index 14 opens the third group, where a UUID keeps its version digit. The variant digit at
    // index 19 is only checked to be hexadecimal.
    return u[14] == '4';
}

}  // namespace

// --- app_settings ------------------------------------------------------------------------

TEST_F(StoreTest, SettingsKeepOneRowPerKeyWithTheLastValue) {
    // A key that was never written reads as no value, which differs from the stored empty string
    // further down.
    EXPECT_EQ(get_app_setting(conn(), "ui_lang"), std::nullopt);
    ASSERT_TRUE(set_app_setting(conn(), "ui_lang", "en").ok());
    ASSERT_TRUE(set_app_setting(conn(), "ui_lang", "zh").ok());
    EXPECT_EQ(get_app_setting(conn(), "ui_lang"), "zh");
    // The second write replaced the first row instead of adding another.
    EXPECT_EQ(query_int(raw(), "SELECT COUNT(*) FROM app_settings WHERE key = 'ui_lang'"), 1);
    ASSERT_TRUE(set_app_setting(conn(), "council_draft_v1", "").ok());
    EXPECT_EQ(get_app_setting(conn(), "council_draft_v1"), "");
    // A key is bound, never spliced into the statement.
    ASSERT_TRUE(set_app_setting(conn(), "k'); DROP TABLE app_settings; --", "v").ok());
    EXPECT_EQ(get_app_setting(conn(), "k'); DROP TABLE app_settings; --"), "v");
}

TEST_F(StoreTest, SettingsReadAnswersNoneOnAnyFailure) {
    // The value is a blob, not text, so the setting cannot be read as a string and the caller sees
    // the same answer as for an absent key.
    must(raw().execute("INSERT INTO app_settings (key, value) VALUES ('blob', x'00ff')"), "blob");
    EXPECT_EQ(get_app_setting(conn(), "blob"), std::nullopt);
    must_ok(raw().exec_batch("DROP TABLE app_settings"), "drop");
    EXPECT_EQ(get_app_setting(conn(), "ui_lang"), std::nullopt);
    // Reading hides the missing table, but writing reports it: a caller can carry on without a
    // setting, yet must learn that one was not saved.
    auto w = set_app_setting(conn(), "ui_lang", "pt");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), "no such table: app_settings");
}

// --- sessions and messages ---------------------------------------------------------------

TEST_F(StoreTest, SessionsAndMessagesRoundTrip) {
    // Taken before the insert, so the stored second can be bounded from both sides without knowing
    // it exactly.
    const int64_t before = unix_now();
    std::string sid = must(insert_session(conn(), "Primeira conversa", "conclave"), "session");
    EXPECT_TRUE(is_prefixed_uuid(sid, "sess")) << sid;
    std::string m1 = must(insert_message(conn(), sid, "user", std::nullopt, "Olá"), "m1");
    std::string m2 =
        must(insert_message(conn(), sid, "advisor", std::string_view("openai"), "Oi!"), "m2");
    EXPECT_TRUE(is_prefixed_uuid(m1, "msg")) << m1;
    // A new session has no advisors recorded, and a new message has NULL metadata until a status
    // is set on it.
    EXPECT_EQ(query_rows(raw(), "SELECT title, session_type, active_advisors FROM sessions"),
              (std::vector<std::string>{"Primeira conversa|conclave|NULL"}));
    EXPECT_EQ(query_text(raw(), "SELECT metadata FROM messages WHERE role = 'user'"), std::nullopt);

    auto listed = must(list_session_messages(conn(), sid), "list");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, m1);
    EXPECT_EQ(listed[0].advisor_id, std::nullopt);
    EXPECT_EQ(listed[1].advisor_id, "openai");
    EXPECT_EQ(listed[1].content, "Oi!");
    EXPECT_GE(listed[0].created_at, before);
    EXPECT_LE(listed[0].created_at, unix_now());

    // The lookup needs both ids to match. A real message id under another session gives an empty
    // result, not an error.
    EXPECT_EQ(must(get_session_message(conn(), sid, m2), "get"), listed[1]);
    EXPECT_EQ(must(get_session_message(conn(), "sess-other", m2), "get"), std::nullopt);
    EXPECT_TRUE(must(list_session_messages(conn(), "sess-none"), "list").empty());

    // A message must belong to a stored session. Here the database refuses the row, so the error
    // carries SQLite's constraint code.
    auto orphan = insert_message(conn(), "sess-missing", "user", std::nullopt, "x");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().code(), sqlite::kConstraint);
}

TEST_F(StoreTest, MessagesOfOneSecondListInInsertionOrder) {
    std::string sid = must(insert_session(conn(), "t", "chat"), "session");
    std::vector<std::string> ids;
    // The texts are deliberately out of alphabetical order, so a listing that broke ties by
    // content would put "a" before "c" and fail below.
    for (const char* text : {"c", "a", "b"})
        ids.push_back(must(insert_message(conn(), sid, "user", std::nullopt, text), "m"));
    // Setting the times by hand removes the clock from the test. With the first two at 100 and the
    // third moved to 50, the third must come first, and the tie between the others must fall back
    // to insertion order. The random ids could not settle it.
    must(raw().execute("UPDATE messages SET created_at = 100"), "same second");
    must(raw().execute("UPDATE messages SET created_at = 50 WHERE id = ?1", ids[2]), "earlier");
    auto listed = must(list_session_messages(conn(), sid), "list");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, ids[2]);
    EXPECT_EQ(listed[1].id, ids[0]);
    EXPECT_EQ(listed[2].id, ids[1]);
}

TEST_F(StoreTest, SessionAgentIdAddsTheAgentColumnsWhenMissing) {
    std::string sid = must(insert_session(conn(), "t", "chat"), "session");
    EXPECT_EQ(column_names(raw(), "sessions").size(), 5u);
    // This looks like a plain read, but on a sessions table without the agent columns it also adds
    // them: five columns before the call, eight after. The new agent_id is NULL, so the answer is
    // empty.
    EXPECT_EQ(must(session_agent_id(conn(), sid), "agent"), std::nullopt);
    EXPECT_EQ(
        column_names(raw(), "sessions"),
        (std::vector<std::string>{"id", "title", "session_type", "created_at", "active_advisors",
                                  "agent_id", "agent_name_snapshot", "persona_version"}));
    // This update works only because the call above has already created the column.
    must(raw().execute("UPDATE sessions SET agent_id = 42 WHERE id = ?1", sid), "agent");
    EXPECT_EQ(must(session_agent_id(conn(), sid), "agent"), 42);
    // An unknown session gives the same empty answer as a session without an agent.
    EXPECT_EQ(must(session_agent_id(conn(), "sess-missing"), "agent"), std::nullopt);
}

TEST_F(StoreTest, CountSessionsSinceIncludesExactlyOneDayAgo) {
    // The counting function reads the clock itself, so the rows and the count agree only if both
    // fall in the same second. A run that crosses a second boundary is thrown away and repeated,
    // up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A retry inserts the same three ids again, which would collide with the rows of the
        // previous attempt.
        must(raw().execute("DELETE FROM sessions"), "clear");
        const int64_t now = unix_now();
        // The window is inclusive at its old end: the row at now - 86400 counts, the one at now -
        // 86401 does not, and the one at now does, which makes 2.
        must(raw().execute("INSERT INTO sessions (id, title, session_type, created_at) VALUES "
                           "('a', 't', 'chat', ?1), ('b', 't', 'chat', ?2), ('c', 't', 'chat', ?3)",
                           now - 86400, now - 86401, now),
             "sessions");
        int64_t counted = must(count_sessions_since(conn()), "count");
        if (unix_now() != now) continue;  // the second changed under us; try again
        EXPECT_EQ(counted, 2);
        return;
    }
    FAIL() << "the clock never held still for one second";
}

TEST_F(StoreTest, LatestPendingPromptFollowsTheLastMessageOfEachSession) {
    EXPECT_EQ(must(latest_pending_user_message(conn()), "none"), std::nullopt);
    std::string s1 = must(insert_session(conn(), "Um", "conclave"), "s1");
    std::string s2 = must(insert_session(conn(), "Dois", "conclave"), "s2");
    std::string p1 = must(insert_message(conn(), s1, "user", std::nullopt, "pergunta 1"), "p1");
    std::string p2 = must(insert_message(conn(), s2, "user", std::nullopt, "pergunta 2"), "p2");
    // Both prompts get the same second, so only insertion order can separate them.
    must(raw().execute("UPDATE messages SET created_at = 100"), "same second");

    // Equal seconds: the later inserted prompt wins.
    auto got = must(latest_pending_user_message(conn()), "latest");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (PendingPrompt{s2, "Dois", p2, "pergunta 2", 100}));

    // A later created_at wins over insertion order.
    must(raw().execute("UPDATE messages SET created_at = 101 WHERE id = ?1", p1), "later");
    // p1 now stands at 101 against 100 for p2, so the session created first takes the lead.
    EXPECT_EQ(must(latest_pending_user_message(conn()), "latest")->message_id, p1);

    // 'failed' still counts; 'cancelled' and 'dismissed' do not, and the older one returns.
    must_ok(set_message_status(conn(), s1, p1, "failed"), "failed");
    EXPECT_EQ(must(latest_pending_user_message(conn()), "latest")->message_id, p1);
    must_ok(set_message_status(conn(), s1, p1, "cancelled"), "cancelled");
    EXPECT_EQ(must(latest_pending_user_message(conn()), "latest")->message_id, p2);
    must_ok(set_message_status(conn(), s2, p2, "dismissed"), "dismissed");
    // Both prompts are now withdrawn, one cancelled and one dismissed, so nothing is left to
    // offer.
    EXPECT_EQ(must(latest_pending_user_message(conn()), "latest"), std::nullopt);

    // Once an answer is stored, its session no longer offers the prompt.
    must_ok(set_message_status(conn(), s2, p2, "pending"), "pending");
    // Setting the status back to pending makes a dismissed prompt available again. p1 stays
    // cancelled and does not compete, even with its later time.
    EXPECT_EQ(must(latest_pending_user_message(conn()), "latest")->message_id, p2);
    // The answer is stamped with the current clock, far later than the pinned 100, so it becomes
    // the last message of s2. With s1 still cancelled, no prompt remains.
    must(insert_message(conn(), s2, "advisor", std::string_view("b"), "resposta"), "answer");
    EXPECT_EQ(must(latest_pending_user_message(conn()), "latest"), std::nullopt);
}

TEST_F(StoreTest, MessageStatusIsNormalisedAndOnlyForUserMessages) {
    std::string sid = must(insert_session(conn(), "t", "chat"), "s");
    std::string user = must(insert_message(conn(), sid, "user", std::nullopt, "q"), "u");
    std::string answer =
        must(insert_message(conn(), sid, "advisor", std::string_view("b"), "a"), "a");
    // The four known words are stored as given, and anything else becomes "failed". The match is
    // case-sensitive, so "Cancelled" is not recognised, and the text with a quote and brace never
    // reaches the JSON.
    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"pending", R"({"status":"pending"})"},     {"failed", R"({"status":"failed"})"},
        {"cancelled", R"({"status":"cancelled"})"}, {"dismissed", R"({"status":"dismissed"})"},
        {"Cancelled", R"({"status":"failed"})"},    {"", R"({"status":"failed"})"},
        {"x\"}", R"({"status":"failed"})"}};
    // The cases share one message, and each write replaces the metadata of the one before. The
    // last case leaves "failed", which the wrong-session check at the end relies on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        must_ok(set_message_status(conn(), sid, user, c.given), "status");
        EXPECT_EQ(query_text(raw(), "SELECT metadata FROM messages WHERE id = '" + user + "'"),
                  c.stored);
    }
    // Setting a status on an advisor's message succeeds but changes nothing, so its metadata stays
    // NULL.
    must_ok(set_message_status(conn(), sid, answer, "dismissed"), "answer");
    EXPECT_EQ(query_text(raw(), "SELECT metadata FROM messages WHERE id = '" + answer + "'"),
              std::nullopt);
    // A session that does not own the message is also no error: the call succeeds and the earlier
    // "failed" remains.
    must_ok(set_message_status(conn(), "sess-other", user, "dismissed"), "wrong session");
    EXPECT_EQ(query_text(raw(), "SELECT metadata FROM messages WHERE id = '" + user + "'"),
              R"({"status":"failed"})");
}

// --- telemetry rows ----------------------------------------------------------------------

namespace {
// Builds a record that passes validation, with the counters, latency and cost filled in. The
// validation test spoils one copy per case. Accepted cases leave their rows in the table, so each
// call has to yield a new id or the unique id constraint would reject the next one.
TelemetryEvent good_event() {
    auto e = new_telemetry_event("cost", "gpt-x", 120, R"({"chars":480})", "chat.completion",
                                 std::nullopt);
    e = telemetry::event::telemetry_with_provider(std::move(e), "openai");
    e.latency_ms = 900;
    e.input_tokens = 100;
    e.output_tokens = 20;
    e.cost_usd = 0.0012;
    e.retry_count = 1;
    return e;
}
}  // namespace

TEST_F(StoreTest, TelemetryRowHoldsEveryFieldAndTheDatabaseClock) {
    // Adds the one field good_event leaves out that the row comparison expects to be filled. Both
    // parent ids and the prompt version stay unset and must come back as NULL.
    auto e = telemetry::event::telemetry_with_stop_reason(good_event(), "stop");
    const int64_t before = unix_now();
    ASSERT_TRUE(insert_telemetry_event(conn(), e).ok());
    // The columns are joined with "|" into one string per row, so the order of the SELECT list
    // must match the order of the expected text.
    EXPECT_EQ(
        query_rows(
            raw(),
            "SELECT id, event_type, model, tokens_used, payload, trace_id, span_id, "
            "parent_span_id, "
            "parent_task_id, operation, provider, prompt_version, tool_version, latency_ms, "
            "input_tokens, output_tokens, cost_usd, retry_count, stop_reason, guardrail_status, "
            "status FROM telemetry_events"),
        (std::vector<std::string>{
            e.id + "|cost|gpt-x|120|{\"chars\":480}|" + e.trace_id + "|" + e.span_id +
            "|NULL|NULL|chat.completion|openai|NULL|tarnvik-ruvuze/1.0.8|900|100|20|"
            "0.0012|1|stop|not_evaluated|completed"}));
    int64_t created = query_int(raw(), "SELECT created_at FROM telemetry_events");
    // SQLite columns may hold values of any type, so the stored type is checked as well as the
    // number.
    EXPECT_EQ(query_text(raw(), "SELECT typeof(created_at) FROM telemetry_events"), "integer");
    // The time comes from the database, not from the event, so one second of slack is allowed on
    // each side of the process clock.
    EXPECT_GE(created, before - 1);
    EXPECT_LE(created, unix_now() + 1);

    auto dup = insert_telemetry_event(conn(), e);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().display(), "UNIQUE constraint failed: telemetry_events.id");
    // A repeated id passes validation and is refused by SQLite, so its kind differs from the
    // Invalid given for bad fields.
    EXPECT_EQ(dup.error().kind(), DbErrorKind::Sqlite);
    EXPECT_EQ(dup.error().code(), sqlite::kConstraint);
}

TEST_F(StoreTest, TelemetryValidationRefusesBadRecordsWithTheirMessage) {
    const std::string field = "Campo de telemetria inválido: ";
    const std::string metric = "Métrica de telemetria não pode ser negativa ou não finita.";
    const std::string payload = "Payload de telemetria deve ser JSON válido e limitado.";
    // Two quotes and 65534 letters make a JSON string of 65536 bytes, exactly the limit. Adding a
    // space keeps it valid JSON but makes 65537 bytes, so in that case only the size check can
    // refuse it.
    const std::string json_64k = "\"" + std::string(65534, 'a') + "\"";
    struct Case {
        const char* name;
        std::function<void(TelemetryEvent&)> change;
        std::string want;  // empty: accepted
    };
    // Several cases sit on either side of a limit: a provider of 256 bytes passes and 257 fails,
    // 1000 retries pass and 1001 fail. Bytes C2 85 encode the control character U+0085 and are
    // refused, while C2 A0 is accepted. Negative zero passes because -0.0 < 0 is false, but NaN
    // and infinity need a finiteness check.
    const std::vector<Case> cases = {
        {"empty model", [](auto& e) { e.model.clear(); }, field + "model"},
        {"provider of 256 bytes", [](auto& e) { e.provider = std::string(256, 'p'); }, ""},
        {"provider of 257 bytes", [](auto& e) { e.provider = std::string(257, 'p'); },
         field + "provider"},
        {"line break in operation", [](auto& e) { e.operation = "chat.\ncompletion"; },
         field + "operation"},
        {"tab in id", [](auto& e) { e.id = "tel-\tx"; }, field + "id"},
        {"C1 control in event type", [](auto& e) { e.event_type = "cost\xc2\x85"; },
         field + "event_type"},
        {"U+00A0 is not a control", [](auto& e) { e.event_type = "cost\xc2\xa0"; }, ""},
        {"invalid UTF-8 in model", [](auto& e) { e.model = "gpt\xff"; }, field + "model"},
        {"event type over 64 bytes", [](auto& e) { e.event_type = std::string(65, 'e'); },
         field + "event_type"},
        {"empty optional span", [](auto& e) { e.parent_span_id = ""; }, field + "parent_span_id"},
        {"stop reason over 128 bytes", [](auto& e) { e.stop_reason = std::string(129, 's'); },
         field + "stop_reason"},
        {"empty tool version", [](auto& e) { e.tool_version.clear(); }, field + "tool_version"},
        {"negative tokens", [](auto& e) { e.tokens_used = -1; }, metric},
        {"negative latency", [](auto& e) { e.latency_ms = -5; }, metric},
        {"negative zero cost", [](auto& e) { e.cost_usd = -0.0; }, ""},
        {"negative cost", [](auto& e) { e.cost_usd = -0.01; }, metric},
        {"NaN cost", [](auto& e) { e.cost_usd = std::nan(""); }, metric},
        {"infinite cost", [](auto& e) { e.cost_usd = std::numeric_limits<double>::infinity(); },
         metric},
        {"1000 retries", [](auto& e) { e.retry_count = 1000; }, ""},
        {"1001 retries", [](auto& e) { e.retry_count = 1001; }, metric},
        {"capitalised status", [](auto& e) { e.status = "Completed"; },
         "Status de trace inválido."},
        {"unresolved status", [](auto& e) { e.status = "unresolved"; }, ""},
        {"unknown guardrail", [](auto& e) { e.guardrail_status = "skipped"; },
         "Status de guardrail inválido."},
        {"payload of 65536 bytes", [&](auto& e) { e.payload = json_64k; }, ""},
        {"payload of 65537 bytes", [&](auto& e) { e.payload = json_64k + " "; }, payload},
        {"payload not JSON", [](auto& e) { e.payload = "{chars: 1}"; }, payload},
        {"bare number payload", [](auto& e) { e.payload = "42"; }, ""},
        {"text field beats number",
         [](auto& e) {
             // Two faults at once show which check runs first: the text field is reported, not the
             // negative count.
             e.tokens_used = -1;
             e.operation = "";
         },
         field + "operation"},
        {"number beats status",
         [](auto& e) {
             // Likewise, the retry count is reported before the unknown status, which gives the
             // order text fields, numbers, status.
             e.retry_count = 2000;
             e.status = "x";
         },
         metric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelemetryEvent e = good_event();
        c.change(e);
        auto r = insert_telemetry_event(conn(), e);
        if (c.want.empty()) {
            // GoogleTest evaluates the streamed part only when the expectation fails, so error()
            // is not called on a successful result.
            EXPECT_TRUE(r.ok()) << r.error().display();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().display(), c.want);
            EXPECT_EQ(r.error().kind(), DbErrorKind::Invalid);
            // A bad record stays bad, so trying the same write again would be pointless.
            EXPECT_FALSE(may_pass_later(r.error()));
            EXPECT_EQ(
                query_int(raw(), "SELECT COUNT(*) FROM telemetry_events WHERE id = '" + e.id + "'"),
                0);
        }
    }
}

// Which refusals may pass when the same write is tried again: each error as SQLite (or the
// pool, or the telemetry validation) gives it on a real file.
TEST_F(StoreTest, OnlyRefusalsOfTheMomentMayPassLater) {
    auto other = raw_connection(db_path());
    auto second = raw_connection(db_path());
    // Without a wait, the locked case gets its busy error at once instead of stalling until a
    // timeout.
    second.set_busy_timeout(0);
    auto read_only = must(sqlite::Connection::open(db_path(), sqlite::kOpenReadOnly), "open");
    auto capped = raw_connection(db_path());
    // Each insert takes a fresh key, so a duplicate cannot turn the expected error into a
    // constraint error.
    int next_key = 0;
    auto insert = [&next_key](sqlite::Connection& c) -> DbStatus {
        // 200000 bytes exceed the largest page SQLite allows, 65536 bytes, so the row needs
        // several pages and cannot slip into the free space of an existing one.
        auto r = c.execute("INSERT INTO app_settings (key, value) VALUES (?1, zeroblob(200000))",
                           "k" + std::to_string(++next_key));
        if (!r) return Err(DbError(r.error()));
        return {};
    };
    struct Case {
        const char* what;
        std::function<DbStatus()> write;
        int code;
        bool may_pass;
    };
    // The 300-byte model name is refused before SQLite is asked. The resulting error still answers
    // with a code, kError, as its case below expects.
    TelemetryEvent too_long = new_telemetry_event("cost", std::string(300, 'm'), 1, "{}",
                                                  "chat.completion", std::nullopt);
    const std::vector<Case> cases = {
        {"the file locked by another connection",
         [&]() -> DbStatus {
             // The result is kept until the lock is released. Returning straight from the insert
             // would leave the file locked for the cases that follow.
             must_ok(other.exec_batch("BEGIN EXCLUSIVE"), "lock");
             auto r = insert(second);
             must_ok(other.exec_batch("ROLLBACK"), "unlock");
             return r;
         },
         sqlite::kBusy, true},
        {"a database that cannot grow",
         [&]() -> DbStatus {
             // SQLite will not lower the page cap below the file's current size, so a value of 1
             // freezes the file as it stands and the large insert finds no room.
             must_ok(capped.exec_batch("PRAGMA max_page_count = 1"), "cap");
             return insert(capped);
         },
         sqlite::kFull, true},
        {"a read-only connection", [&] { return insert(read_only); }, sqlite::kReadOnly, false},
        {"a constraint",
         [&]() -> DbStatus {
             auto r = raw().execute("INSERT INTO app_settings (key, value) VALUES ('k', NULL)");
             if (!r) return Err(DbError(r.error()));
             return {};
         },
         sqlite::kConstraint, false},
        {"a record the validation refuses",
         [&] { return insert_telemetry_event(conn(), too_long); }, sqlite::kError, false},
    };
    for (const auto& c : cases) {
        // The writes run here, in table order, not while the table is being built.
        auto r = c.write();
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().code(), c.code) << c.what << ": " << r.error().display();
        EXPECT_EQ(may_pass_later(r.error()), c.may_pass) << c.what << ": " << r.error().display();
    }
    EXPECT_TRUE(may_pass_later(DbError::pool("sqlite pool checkout failed: timed out")));
    // An extended SQLite code keeps its primary code in the low byte and the detail above it, so
    // an I/O error must be recognised with its detail still attached.
    EXPECT_TRUE(may_pass_later(DbError::sqlite(sqlite::kIoErr | (3 << 8), "disk I/O error")));
    // This extended code may pass although plain kReadOnly, tested above, may not. Reducing each
    // code to its low byte before deciding would therefore give the wrong answer.
    EXPECT_TRUE(may_pass_later(DbError::sqlite(sqlite::kReadOnlyRecovery, "recovery")));
    EXPECT_FALSE(may_pass_later(DbError::sqlite(sqlite::kCorrupt, "malformed")));
    EXPECT_FALSE(may_pass_later(DbError::sqlite(sqlite::kMisuse, "misuse")));
}
