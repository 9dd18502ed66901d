// The request task on its own: the order of what it sends, the merging of token text into
// ticks, cancels at every stage, the savings receipt on a real file, a real cloud stream
// from a loopback server, and the local runtime's failure text past the relay.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/relay.hpp"
#include "chat_test_support.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/chat/request_task.hpp"
#include "ui/services/recall.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace services;  // the recall blocks and savings

namespace msg = state::msg;
namespace ev = ai::event;
using namespace std::chrono_literals;
using testing::Collector;

// A brain stream that plays its steps in order: an event, or a pause (which ends early on
// a cancel), and stops producing once the cancel is set.
class PacedStream final : public ai::BrainStream {
  public:
    // A step holds either an event or a pause. The stream looks at the pause first, so an event
    // stored next to a non-zero pause would be skipped.
    struct Step {
        std::optional<ai::ChatStreamEvent> event;
        std::chrono::milliseconds pause{0};
    };
    // The counter may be null. When given it must outlive the stream, because only the raw pointer
    // is kept.
    PacedStream(std::vector<Step> steps, runtime::CancelHandle cancel, std::atomic<int>* pulled)
        : steps_(std::move(steps)), cancel_(std::move(cancel)), pulled_(pulled) {}
    // The loop lets one call play through a pause and still return the event after it, so the
    // caller sees a slow brain, not an empty answer. A cancel and the end of the script both give
    // nullopt; the stream itself does not tell them apart.
    std::optional<ai::ChatStreamEvent> next() override {
        while (i_ < steps_.size()) {
            if (cancel_.is_cancelled()) return std::nullopt;
            // The index moves on before the step is played, so no step is repeated by a later
            // call.
            auto& step = steps_[i_++];
            if (step.pause.count() > 0) {
                // A cancel wakes this wait, and the loop then tests the handle again before
                // touching the next step. An event that follows a cancelled pause is therefore
                // never handed out.
                cancel_.wait_for(step.pause);
                continue;
            }
            // Pauses are not counted. The count rises just before the event is returned, so a
            // reader on another thread knows that the event was taken, not that it was already
            // handled.
            if (pulled_) ++*pulled_;
            return std::move(step.event);
        }
        return std::nullopt;
    }

  private:
    std::vector<Step> steps_;
    runtime::CancelHandle cancel_;
    std::atomic<int>* pulled_;
    size_t i_ = 0;
};

PacedStream::Step event(ai::ChatStreamEvent e) {
    return {std::move(e), 0ms};
}
PacedStream::Step pause(std::chrono::milliseconds d) {
    return {std::nullopt, d};
}

// The model path does not exist, so a test with this job must replace the stream or the local
// generation, or set another route. No pool is set either, which leaves the recall count at zero
// and gives no savings receipt.
ChatRequestJob job_for(uint64_t id) {
    ChatRequestJob job;
    job.request_id = id;
    job.route = ai::BrainRoute{"", "", "tiny", std::string("/nonexistent/tiny.gguf"),
                               ai::ProviderKind::local_gguf()};
    job.system_prompt = "sys";
    job.prompt_section = "pergunta";
    job.recall_text = "pergunta";
    return job;
}

// Replaces the whole brain with a script. The route and the request are ignored; only the cancel
// handle reaches the stream, so a cancel on the job also ends a scripted pause.
ChatRequestSeams paced(std::vector<PacedStream::Step> steps, std::chrono::milliseconds tick,
                       std::atomic<int>* pulled = nullptr) {
    ChatRequestSeams seams;
    seams.tick = tick;
    // The shared pointer keeps the script alive after this function returns and keeps the callback
    // cheap to copy.
    auto shared = std::make_shared<std::vector<PacedStream::Step>>(std::move(steps));
    seams.open_stream = [shared, pulled](const ai::BrainRoute&, ai::ChatRequest,
                                         runtime::CancelHandle cancel, bool,
                                         const ai::BrainSeams&) -> ai::BrainStreamPtr {
        // The stream gets its own copy of the steps because it moves events out of them. Opening a
        // second stream would play the full script again.
        return std::make_unique<PacedStream>(*shared, std::move(cancel), pulled);
    };
    return seams;
}

TEST(RequestTask, TokensMergeIntoOneMessageBeforeTheNextEvent) {
    std::vector<PacedStream::Step> steps;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        steps.push_back(event(ev::Token{"t" + std::to_string(i) + " "}));
        expected += "t" + std::to_string(i) + " ";
    }
    ai::GgufGenerationMetrics metrics;
    metrics.generated_tokens = 40;
    steps.push_back(event(ev::Metrics{metrics}));
    steps.push_back(event(ev::Done{}));
    Collector got;
    // A tick far away: only the next event flushes the text.
    auto done = run_chat_request(job_for(7), std::ref(got), paced(std::move(steps), 60s));
    EXPECT_TRUE(std::holds_alternative<chat_msg::AiForwarderFinished>(done.v));
    EXPECT_EQ(got.names(),
              (std::vector<std::string>{"CouncilRecall", "AiToken", "AiMetrics", "AiDone"}));
    const auto tokens = got.all<chat_msg::AiToken>();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].request, 7u);
    EXPECT_EQ(tokens[0].text, expected);
    EXPECT_EQ(got.all<chat_msg::CouncilRecall>()[0].request, 7u);
    EXPECT_EQ(got.all<chat_msg::CouncilRecall>()[0].count, 0u);
}

// The tick of 33 ms falls many times inside the pause of 2500 ms, so the text has to leave without
// help from a later event.
TEST(RequestTask, PendingTextLeavesOnTheTickWhileTheBrainIsSilent) {
    Collector got;
    (void)run_chat_request(
        job_for(1), std::ref(got),
        paced({event(ev::Token{"olá"}), pause(2500ms), event(ev::Done{})}, 33ms));
    EXPECT_EQ(got.names(), (std::vector<std::string>{"CouncilRecall", "AiToken", "AiDone"}));
    // The token came on a tick during the pause, long before the brain spoke again.
    EXPECT_LT(*got.first_at<chat_msg::AiToken>() + 1s, *got.first_at<chat_msg::AiDone>());
}

// The tick is 60 s and the next event is 2.5 s away, so size alone can explain an early send. The
// test only shows that 5000 bytes are enough, not where the limit lies.
TEST(RequestTask, ALargeTokenIsSentAtOnce) {
    Collector got;
    (void)run_chat_request(
        job_for(1), std::ref(got),
        paced({event(ev::Token{std::string(5000, 'x')}), pause(2500ms), event(ev::Done{})}, 60s));
    ASSERT_EQ(got.all<chat_msg::AiToken>().size(), 1u);
    EXPECT_EQ(got.all<chat_msg::AiToken>()[0].text.size(), 5000u);
    EXPECT_LT(*got.first_at<chat_msg::AiToken>() + 1s, *got.first_at<chat_msg::AiDone>());
}

// Ending without a Done event counts as an error, but text already received is still delivered,
// and ahead of the failure.
TEST(RequestTask, AStreamThatJustEndsIsAFailure) {
    Collector got;
    (void)run_chat_request(job_for(3), std::ref(got), paced({event(ev::Token{"meio"})}, 60s));
    EXPECT_EQ(got.texts(), (std::vector<std::string>{
                               "CouncilRecall(3, 0)", "AiToken(3, \"meio\")",
                               "AiFailed(3, \"AI stream ended without a terminal event\")"}));
}

TEST(RequestTask, ACancelStopsItQuietlyAtEveryStage) {
    // Before it starts: nothing at all.
    {
        Collector got;
        auto job = job_for(1);
        job.cancel.trigger();
        auto done = run_chat_request(job, std::ref(got), paced({event(ev::Done{})}, 33ms));
        EXPECT_TRUE(std::holds_alternative<chat_msg::AiForwarderFinished>(done.v));
        EXPECT_TRUE(got.names().empty());
    }
    // With text pending: the text is dropped and no failure follows.
    {
        Collector got;
        std::atomic<int> pulled{0};
        auto job = job_for(2);
        // Copies of the handle share one state, so triggering this copy also cancels the job given
        // to the task.
        const auto cancel = job.cancel;
        // Waiting for the first pull makes sure the token was taken before the cancel. The 60 s
        // tick keeps it from being sent by then, and the cancel cuts the 10 s pause short.
        std::thread stopper([&] {
            while (pulled.load() < 1) std::this_thread::sleep_for(1ms);
            cancel.trigger();
        });
        auto done = run_chat_request(job, std::ref(got),
                                     paced({event(ev::Token{"segredo"}), pause(10s),
                                            event(ev::Token{"x"}), event(ev::Done{})},
                                           60s, &pulled));
        // The thread uses the local counter and handle by reference, so it must end before they go
        // out of scope.
        stopper.join();
        EXPECT_TRUE(std::holds_alternative<chat_msg::AiForwarderFinished>(done.v));
        EXPECT_EQ(got.names(), std::vector<std::string>{"CouncilRecall"});
    }
}

TEST(RequestTask, TheLocalRuntimesFailureTextPassesTheRelay) {
    const std::string text =
        "o GGUF não possui chat template reconhecível (arquitetura=x); defina "
        "TARNVIK_GGUF_CHAT_TEMPLATE";
    ChatRequestSeams seams;
    // The fake fails without sending an event, so the error text can only reach the collector
    // through the returned outcome.
    seams.brains.local_generation = [text](const std::filesystem::path&, const ai::ChatRequest&,
                                           ai::gguf::OutputLimit, const ai::gguf::ProgressSink&,
                                           const runtime::CancelHandle&,
                                           const runtime::Sender<ai::ChatStreamEvent>&) {
        return ai::gguf::LocalGenerationResult(ai::gguf::outcome::Error{text});
    };
    Collector got;
    (void)run_chat_request(job_for(4), std::ref(got), seams);
    const auto failed = got.all<chat_msg::AiFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error, text);
    // A cloud brain's failure before content keeps the relay's own text.
    auto job = job_for(5);
    // The test counts on nothing listening on this loopback port, so the request fails before any
    // content arrives.
    job.route = ai::BrainRoute{"http://127.0.0.1:9/v1/chat/completions", "", "m", std::nullopt,
                               ai::ProviderKind::named("Casa")};
    Collector cloud;
    (void)run_chat_request(job, std::ref(cloud), seams);
    ASSERT_EQ(cloud.all<chat_msg::AiFailed>().size(), 1u);
    EXPECT_EQ(cloud.all<chat_msg::AiFailed>()[0].error, ai::kPrimaryFailedText);
}

class SavingsTest : public tarnvik::testing::TempDirTest {
  protected:
    // The second message takes the remainder, so odd lengths add up too: 7 becomes 3 and 4. Using
    // two roles shows that both count towards the session length.
    std::string session_with_chars(size_t n) {
        auto conn = db::pool_checkout(pool);
        auto id = db::insert_session(*conn, "t", "conclave");
        EXPECT_TRUE(id.ok());
        EXPECT_TRUE(
            db::insert_message(*conn, *id, "user", std::nullopt, std::string(n / 2, 'a')).ok());
        EXPECT_TRUE(
            db::insert_message(*conn, *id, "advisor", "m", std::string(n - n / 2, 'b')).ok());
        return *id;
    }
    // Returns the number of savings rows and, as a side effect, stores their token sum in
    // last_tokens, so call it before reading that field. COALESCE is needed because SUM over no
    // rows is NULL.
    int64_t savings_rows() {
        auto conn = db::pool_checkout(pool);
        auto st = raw_connection(*conn).prepare(
            "SELECT COUNT(*), COALESCE(SUM(tokens_used), 0) FROM telemetry_events WHERE event_type "
            "= 'savings'");
        EXPECT_TRUE(*st->step());
        last_tokens = st->column_int64(1);
        return st->column_int64(0);
    }
    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.sqlite");
    int64_t last_tokens = 0;
};

// The baseline is the stored 1000 characters. Sending 801 saves 199 and writes no row; sending 800
// saves 200, which is recorded as 200 / 4 = 50 tokens. The baseline is returned in both cases.
TEST_F(SavingsTest, ARowNeedsTwoHundredCharactersSavedAndTheReceiptFollowsTheBaseline) {
    const auto session = session_with_chars(1000);
    EXPECT_EQ(record_context_savings(pool, session, 801), std::optional<int64_t>(1000));
    EXPECT_EQ(savings_rows(), 0);
    EXPECT_EQ(record_context_savings(pool, session, 800), std::optional<int64_t>(1000));
    EXPECT_EQ(savings_rows(), 1);
    EXPECT_EQ(last_tokens, 50);

    // Both sizes give the same receipt: 801 / 4 and 800 / 4 come to 200 without rounding up, and
    // 1000 / 4 is 250. The receipt thus appears even when too little was saved for a row. The
    // system prompt is not counted, since 804 / 4 would be 201.
    for (size_t sent : {801u, 800u}) {
        auto job = job_for(9);
        job.pool = pool;
        job.session_id = session;
        job.prompt_section = std::string(sent, 'p');
        Collector got;
        (void)run_chat_request(job, std::ref(got), paced({event(ev::Done{})}, 33ms));
        // Index 1 also fixes the order: the receipt comes right after the recall message and
        // before the answer.
        EXPECT_EQ(got.texts()[1], "ZuvezaReceipt(9, 200, 250)") << sent;
    }
    // A session without stored content gives no receipt.
    auto job = job_for(9);
    job.pool = pool;
    {
        auto conn = db::pool_checkout(pool);
        // The session exists but has no messages, so its baseline is zero.
        job.session_id = *db::insert_session(*conn, "vazia", "conclave");
    }
    Collector got;
    (void)run_chat_request(job, std::ref(got), paced({event(ev::Done{})}, 33ms));
    EXPECT_EQ(got.names(), (std::vector<std::string>{"CouncilRecall", "AiDone"}));
}

TEST_F(SavingsTest, TheRecallBlockWithAndWithoutTheHistory) {
    // Without a pool, a question about the previous conversation is told the history could
    // not be read; an ordinary prompt gets nothing.
    auto r = zuveza_recall_blocking("onde paramos?", std::nullopt, std::nullopt, true);
    EXPECT_EQ(r.block, kUnavailableRecallBlock);
    EXPECT_EQ(r.count, 0u);
    r = zuveza_recall_blocking("olá", std::nullopt, std::nullopt, false);
    EXPECT_TRUE(r.block.empty());
    r = zuveza_recall_blocking("olá", std::nullopt, pool, false);
    EXPECT_TRUE(r.block.empty());
    EXPECT_EQ(r.count, 0u);
}

TEST_F(SavingsTest, TheSessionLengthCountsOnlyThatSessionAndFailsWithoutTheTable) {
    auto conn = db::pool_checkout(pool);
    // This helper checks out its own connection while conn is still held, so the pool must be able
    // to lend two at once.
    const auto session = session_with_chars(10);
    (void)session_with_chars(7);
    // The fallback of -1 keeps a failed read apart from a true length of 0, which is what an
    // unknown session gives. Counting all sessions would give 17 here.
    EXPECT_EQ(db::session_content_length(*conn, session).value_or(-1), 10);
    EXPECT_EQ(db::session_content_length(*conn, "sess-none").value_or(-1), 0);
    // Dropping the table changes the database file itself, so the connection that the savings call
    // takes from the pool fails to read it as well.
    ASSERT_TRUE(raw_connection(*conn).exec_batch("DROP TABLE messages").ok());
    EXPECT_FALSE(db::session_content_length(*conn, session));
    // Without a readable baseline nothing is recorded.
    EXPECT_EQ(record_context_savings(pool, session, 0), std::optional<int64_t>(0));
}

TEST(RequestTask, ACloudAnswerFromALoopbackServer) {
    tarnvik::testing::HttpStandIn server;
    // The answer comes in two content chunks 5 ms apart, followed by the end marker. With a 60 s
    // tick they must arrive as one merged token.
    server.on(
        "POST", "/v1/chat/completions",
        tarnvik::testing::StubResponse::sse(
            {"data: {\"choices\":[{\"delta\":{\"content\":\"Olá\"}}]}\n\n",
             "data: {\"choices\":[{\"delta\":{\"content\":\", mundo\"}}]}\n\n", "data: [DONE]\n\n"},
            5ms));
    auto job = job_for(11);
    job.route = ai::BrainRoute{server.base_url() + "/v1/chat/completions", "", "qwen3",
                               std::nullopt, ai::ProviderKind::named("Casa")};
    job.recent_section = "[CONVERSA RECENTE:\nUSER: antes]\n\n";
    Collector got;
    ChatRequestSeams seams;
    seams.tick = 60s;
    (void)run_chat_request(job, std::ref(got), seams);
    EXPECT_EQ(got.texts(),
              (std::vector<std::string>{"CouncilRecall(11, 0)", "AiToken(11, \"Olá, mundo\")",
                                        "AiDone(11, None)"}));
    // Exactly one request shows that a successful answer causes no retry or second call.
    ASSERT_EQ(server.request_count(), 1u);
    const auto body = server.requests()[0].body;
    EXPECT_NE(body.find("\"model\":\"qwen3\""), std::string::npos) << body;
    // The newlines are JSON escapes in the body. The recent section brings two of the four before
    // the question, and joining the sections adds the other two.
    EXPECT_NE(body.find("[CONVERSA RECENTE:\\nUSER: antes]\\n\\n\\n\\npergunta"), std::string::npos)
        << body;
}

}  // namespace
}  // namespace tarnvik::ui::chat
