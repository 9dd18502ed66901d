// The relay and the local GGUF stream with a stand-in for the local generation (the seam
// of BrainSeams), and a loopback stand-in for the cloud brain.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/relay.hpp"
#include "ai/routes.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "stream_test_support.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::ai;
using namespace tarnvik::ai::testing;
using namespace std::chrono_literals;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kPath = "/v1/chat/completions";

// A local runtime stand-in: reports loading, plans the context, sends two tokens.
struct FakeRuntime {
    std::vector<std::string> tokens = {"local ", "answer"};
    // When set, the generation returns this error after its loading report and before any token.
    std::optional<std::string> error;
    // Handed back in Finished. False stands for a generation that stopped early, after which
    // neither Metrics nor Done follows.
    bool completed = true;
    // Atomic, like the two flags below, because the generation runs on a worker thread while the
    // test thread reads.
    std::atomic<int> calls{0};
    std::atomic<bool> progress_after_cancel_taken{false};
    std::atomic<bool> returned_after_cancel{false};
    std::filesystem::path seen_path;
    ChatRequest seen_request;
    gguf::OutputLimit seen_limit;
    // Here the pointer works as a flag: the generation checks that it is not null and then waits
    // on the cancel handle it was given as an argument.
    runtime::CancelHandle* wait_for = nullptr;  // block until this is cancelled

    // The returned function captures this, so the runtime must outlive every worker that may still
    // be calling it.
    LocalGenerationFn fn() {
        return [this](const std::filesystem::path& path, const ChatRequest& req,
                      gguf::OutputLimit limit, const gguf::ProgressSink& progress,
                      const runtime::CancelHandle& cancel,
                      const runtime::Sender<ChatStreamEvent>& tx) -> gguf::LocalGenerationResult {
            ++calls;
            seen_path = path;
            seen_request = req;
            seen_limit = limit;
            // Reported before the error and cancel branches, so LoadProgress precedes whatever
            // outcome a test selects.
            progress(GgufLoadProgress{LoadPhase::Loading, 0.5f, "pesos"});
            if (wait_for) {
                cancel.wait();
                // The result is stored before returned_after_cancel is set. A test that sees that
                // flag can therefore read this value without a race.
                progress_after_cancel_taken =
                    progress(GgufLoadProgress{LoadPhase::Ready, 1.0f, ""});
                returned_after_cancel = true;
                return gguf::outcome::Error{"interrompido"};
            }
            if (error) return gguf::outcome::Error{*error};
            tx.send(event::ContextPlanned{GgufContextPlan{4096, 10, 10, 512, 0, 0, 0, 0}});
            for (const auto& t : tokens) tx.send(event::Token{t});
            GgufGenerationMetrics m;
            m.generated_tokens = tokens.size();
            // Metrics and Done are not sent from here. They reach the stream because the caller
            // turns this result into events.
            return gguf::outcome::Finished{m, completed};
        };
    }
};

class RelayTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        // Only the last extension is dropped for the model name, so the routes and events show
        // tiny-model.Q4.
        model_ = tmp / "tiny-model.Q4.gguf";
        tarnvik::testing::write_file(model_, "GGUF");
        // Each path stands for one way a cloud brain can behave: an error status, whitespace and a
        // normal end, a good answer, and a stream that breaks off after one token.
        server_.on("POST", "/fails/chat/completions", StubResponse::json(500, "{}"));
        server_.on("POST", "/blank/chat/completions",
                   StubResponse::sse({token_chunk(" "), token_chunk("\n"), kDoneChunk}));
        server_.on("POST", "/ok/chat/completions",
                   StubResponse::sse({token_chunk("cloud"), kDoneChunk}));
        auto cut = StubResponse::sse({token_chunk("partial")});
        cut.cut_stream = true;
        server_.on("POST", "/cut/chat/completions", cut);
    }
    // The envstore outlives the fixture, so a model left set would give later tests a fallback
    // they do not expect.
    void TearDown() override { envstore::unset("TARNVIK_GGUF_MODEL"); }

    // Not part of SetUp, because one test first has to run with no local model at all.
    void arm_local_model() { envstore::set("TARNVIK_GGUF_MODEL", model_.string()); }

    BrainRoute cloud(const std::string& name) const {
        return BrainRoute{server_.base_url() + "/" + name + "/chat/completions", "", "m",
                          std::nullopt, ProviderKind::open_ai()};
    }

    // Runs one exchange to its end and returns the events as text. Draining until the channel
    // closes means the fields of runtime_ can be checked once this returns.
    Strings relay(const BrainRoute& route, bool allow = true, ChatRequest req = {}) {
        if (req.user.empty()) req.user = "U";
        BrainSeams seams;
        seams.local_generation = runtime_.fn();
        auto s =
            chat_with_local_fallback(route, std::move(req), runtime::CancelHandle(), allow, seams);
        return describe_all(drain(*s));
    }

    std::filesystem::path model_;
    HttpStandIn server_;
    FakeRuntime runtime_;
};

const Strings kLocalEvents = {"LoadProgress",  "ContextPlanned", "Token(local )",
                              "Token(answer)", "Metrics",        "Done"};

// Takes its argument by value, so kLocalEvents itself stays unchanged.
Strings with_fallback_first(Strings local) {
    local.insert(local.begin(), "Fallback(tiny-model.Q4 · fallback local)");
    return local;
}

}  // namespace

TEST_F(RelayTest, CloudSuccessPassesThrough) {
    arm_local_model();
    EXPECT_EQ(relay(cloud("ok")), (Strings{"Token(cloud)", "Done"}));
    EXPECT_EQ(runtime_.calls, 0);
}

TEST_F(RelayTest, FailureBeforeContentSwitchesToTheLocalModel) {
    arm_local_model();
    // The status 500 arrives before any token, so the failure itself never shows: the Fallback
    // event takes its place and the local events follow.
    EXPECT_EQ(relay(cloud("fails")), with_fallback_first(kLocalEvents));
    EXPECT_EQ(runtime_.calls, 1);
    EXPECT_EQ(runtime_.seen_path, model_);
    EXPECT_EQ(runtime_.seen_request.user, "U");
    // The request sets no limit of its own, so the local model gets 512 tokens, marked as a
    // default.
    EXPECT_EQ(runtime_.seen_limit.tokens, 512u);
    EXPECT_TRUE(runtime_.seen_limit.is_default);
}

TEST_F(RelayTest, BlankTokensArePassedOnBeforeTheSwitch) {
    arm_local_model();
    // Whitespace is forwarded at once but does not count as content. The stream therefore still
    // counts as unanswered when it ends, and the switch can happen after two tokens were shown.
    Strings want = {"Token( )", "Token(\n)", "Fallback(tiny-model.Q4 · fallback local)"};
    want.insert(want.end(), kLocalEvents.begin(), kLocalEvents.end());
    EXPECT_EQ(relay(cloud("blank")), want);
}

TEST_F(RelayTest, WithoutALocalModelOnlyTheFixedTexts) {
    EXPECT_EQ(relay(cloud("fails")),
              (Strings{"Failed(O brain selecionado falhou antes de produzir conteúdo.)"}));
    EXPECT_EQ(relay(cloud("blank")),
              (Strings{"Token( )", "Token(\n)",
                       "Failed(O brain selecionado encerrou o stream sem produzir conteúdo.)"}));
    // The model is available from here on, so the missing fallback below is due to the flag alone.
    arm_local_model();
    // Fallback not allowed: the same texts, the local model untouched.
    EXPECT_EQ(relay(cloud("fails"), false),
              (Strings{"Failed(O brain selecionado falhou antes de produzir conteúdo.)"}));
    EXPECT_EQ(runtime_.calls, 0);
}

TEST_F(RelayTest, FailureAfterContentPassesUnchanged) {
    arm_local_model();
    auto events = relay(cloud("cut"));
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "Token(partial)");
    // rfind with position 0 tests for a prefix. The rest of the message comes from the transport
    // and is not fixed. Once real content was shown the relay keeps the original error, since a
    // second answer would be mixed into the first.
    EXPECT_EQ(events[1].rfind("Failed(Transport error: ", 0), 0u) << events[1];
    EXPECT_EQ(runtime_.calls, 0);
}

TEST_F(RelayTest, LocalRouteAsPrimaryHasNoFallback) {
    arm_local_model();
    auto local = local_gguf_route();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->model, "tiny-model.Q4");
    // As the primary brain the local model runs without a Fallback event, even though fallback is
    // allowed.
    EXPECT_EQ(relay(*local), kLocalEvents);
    runtime_.error = "contexto GGUF: sem memória";
    // LoadProgress is not content, so the error is still replaced by the fixed text. The two calls
    // counted below are one for each relay, which shows that the failed model was not tried again
    // as its own fallback.
    EXPECT_EQ(relay(*local),
              (Strings{"LoadProgress",
                       "Failed(O brain selecionado falhou antes de produzir conteúdo.)"}));
    EXPECT_EQ(runtime_.calls, 2);
}

// The text the relay replaces is not lost: it is logged, with credentials masked.
TEST_F(RelayTest, ReplacedFailuresAreLoggedMasked) {
    auto logs = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("warn"), {logs});
    arm_local_model();
    auto local = local_gguf_route();
    ASSERT_TRUE(local.has_value());
    runtime_.error = "mensagem user inválida: token=abc123 Bearer sk-live-secret-value fim";
    EXPECT_EQ(relay(*local).back(),
              "Failed(O brain selecionado falhou antes de produzir conteúdo.)");
    relay(cloud("fails"), false);
    relay(cloud("fails"));  // switched to the local model: the cloud's text is dropped too
    // Removed before the checks, because an ASSERT that fails below returns at once and would
    // leave the sink installed for later tests.
    log::uninstall();

    const auto lines = logs->lines();
    // One line for each of the three relays above, in the order they ran.
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(" WARN "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("brain falhou antes de produzir conteúdo"), std::string::npos);
    EXPECT_NE(lines[0].find("model=\"tiny-model.Q4\""), std::string::npos) << lines[0];
    // The token=abc123 pair is masked as a whole, while Bearer keeps its keyword and loses the
    // value. The words around them survive, so the log line stays useful.
    EXPECT_NE(lines[0].find("mensagem user inválida: [REDACTED] Bearer [REDACTED] fim"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("abc123"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("sk-live"), std::string::npos) << lines[0];
    // The status appears in the log but not in the event, which carries the fixed text.
    EXPECT_NE(lines[1].find("HTTP 500 Internal Server Error"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("fallback=false"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("fallback=true"), std::string::npos) << lines[2];
}

TEST_F(RelayTest, FallbackFailuresAreWrapped) {
    arm_local_model();
    runtime_.error = "prefill GGUF: boom";
    // After the switch the error text is kept behind a prefix, unlike the primary's, which is
    // replaced.
    EXPECT_EQ(relay(cloud("fails")),
              with_fallback_first(
                  {"LoadProgress", "Failed(O fallback GGUF local falhou: prefill GGUF: boom)"}));
    // runtime_ keeps its settings between relays, so the previous error has to be cleared first.
    runtime_.error.reset();
    // A blank answer that runs to completion still reports Metrics, but Failed takes the place of
    // Done.
    runtime_.tokens = {" "};
    EXPECT_EQ(
        relay(cloud("fails")),
        with_fallback_first({"LoadProgress", "ContextPlanned", "Token( )", "Metrics",
                             "Failed(O fallback GGUF local encerrou sem produzir conteúdo.)"}));
    // A generation that stops without completing sends nothing more; the channel closes.
    runtime_.tokens = {};
    runtime_.completed = false;
    EXPECT_EQ(
        relay(cloud("fails")),
        with_fallback_first({"LoadProgress", "ContextPlanned",
                             "Failed(O fallback GGUF local encerrou sem produzir conteúdo.)"}));
}

TEST_F(RelayTest, CancelWhileTheLocalModelLoads) {
    arm_local_model();
    runtime::CancelHandle cancel;
    runtime_.wait_for = &cancel;
    BrainSeams seams;
    seams.local_generation = runtime_.fn();
    ChatRequest req;
    req.user = "U";
    auto s = chat_with_local_fallback(cloud("fails"), req, cancel, true, seams);
    auto fb = s->next();
    ASSERT_TRUE(fb.has_value());
    EXPECT_EQ(describe(*fb), "Fallback(tiny-model.Q4 · fallback local)");
    // LoadProgress is sent from inside the generation, so reading it proves that the worker is
    // running before the cancel is triggered.
    auto progress = s->next();
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(describe(*progress), "LoadProgress");
    // The delay lets next() block first, so that the cancel has to wake it. The checks hold
    // without it too.
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        cancel.trigger();
    });
    // A cancel ends the stream without a Failed event.
    EXPECT_FALSE(s->next().has_value());
    stopper.join();
    s.reset();
    // The worker found the handle set: its later progress report was dropped.
    for (int i = 0; i < 2500 && !runtime_.returned_after_cancel; ++i)
        std::this_thread::sleep_for(2ms);
    // The loop above allows about 5 seconds (2500 times 2 ms). Waiting for the worker also keeps
    // the fixture's runtime_ alive until the generation has finished using it.
    ASSERT_TRUE(runtime_.returned_after_cancel);
    EXPECT_FALSE(runtime_.progress_after_cancel_taken);
}

TEST(LoadProgressSink, DropsReportsAfterACancel) {
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    runtime::CancelHandle cancel;
    LoadProgressSink sink{cancel, ch.tx};
    EXPECT_TRUE(emit_load_progress(sink, GgufLoadProgress{}));
    cancel.trigger();
    EXPECT_FALSE(emit_load_progress(sink, GgufLoadProgress{}));
    // Just the report made before the cancel was queued.
    EXPECT_EQ(ch.rx.pending(), 1u);
    // A fresh handle leaves the closed receiver as the one reason for the refusal.
    LoadProgressSink closed{runtime::CancelHandle(), ch.tx};
    ch.rx.close();
    EXPECT_FALSE(emit_load_progress(closed, GgufLoadProgress{}));
}
