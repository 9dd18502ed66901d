// Local seats on the tiny GGUF model the test writes, through the real runtime.
#include <gtest/gtest.h>

#include "ai/routes.hpp"
#include "council_test_support.hpp"
#include "envstore/envstore.hpp"
#include "support/gguf/gguf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::council::test {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::GgufFixture;

// These are the UTF-8 bytes of U+2581. A piece that starts with it comes out with a leading space,
// so kSpace + "world" is read back as " world".
const std::string kSpace = "\xE2\x96\x81";  // the SPM word marker

// Only the path differs between callers. The id "local:gguf" and the model "tiny" are fixed, and
// the run test below finds both again in the seat's events.
BrainEntry gguf_brain(const std::filesystem::path& path) {
    BrainRoute route;
    route.provider = ProviderKind::local_gguf();
    route.model = "tiny";
    route.model_path = path.string();
    return BrainEntry{"local:gguf", "GGUF Local", "tiny", "gguf", transport::Route{route}};
}

// Passes the events of a real stream through and calls `on_token` at the first token.
class WatchedStream final : public BrainStream {
  public:
    // Takes ownership of the inner stream, so the wrapper can replace the real stream wherever a
    // BrainStreamPtr is expected.
    WatchedStream(BrainStreamPtr inner, std::function<void()> on_token)
        : inner_(std::move(inner)), on_token_(std::move(on_token)) {}
    std::optional<ChatStreamEvent> next() override {
        auto e = inner_->next();
        // The callback runs before the token is returned, so its effect is already in place when
        // the reader sees that token. Clearing it afterwards makes it fire once. Events that are
        // not tokens pass without touching it.
        if (e && std::holds_alternative<event::Token>(*e) && on_token_) {
            on_token_();
            on_token_ = nullptr;
        }
        return e;
    }

  private:
    BrainStreamPtr inner_;
    std::function<void()> on_token_;
};

class LocalSeat : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        // Clearing comes first, so that settings inherited from the environment or left by another
        // test cannot change the generation.
        clear();
        envstore::set("TARNVIK_GGUF_THREADS", "2");
        envstore::set("TARNVIK_GGUF_TEMPERATURE", "0");
        // The penalty moves the script forward. With temperature 0 the highest logit wins, so
        // "world" (10) comes first. Under the usual division by the penalty it drops to 2.5 and
        // "model" (9) leads, then "ok" (8), then "</s>" (7). Without a penalty "world" would stay
        // on top.
        envstore::set("TARNVIK_GGUF_REPEAT_PENALTY", "4");
        envstore::set("TARNVIK_GGUF_MAX_TOKENS", "16");
    }
    void TearDown() override { clear(); }
    static void clear() {
        for (auto& [k, v] : envstore::snapshot()) {
            // rfind with position 0 can match only at the start of the name, which makes this a
            // prefix test. Other variables in the store stay as they are.
            if (k.rfind("TARNVIK_GGUF_", 0) == 0) envstore::unset(k);
        }
    }
    // Says " world model ok" and ends.
    std::filesystem::path scripted_model() {
        GgufFixture f;
        f.weights = GgufFixture::Weights::Scripted;
        // The values must fall in the order the words are to be spoken, with the end token lowest,
        // or the model would end before it has said them all.
        f.scripted_logits = {{kSpace + "world", 10.0f},
                             {kSpace + "model", 9.0f},
                             {kSpace + "ok", 8.0f},
                             {"</s>", 7.0f}};
        auto p = tmp / "scripted.gguf";
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a path.
        EXPECT_TRUE(tarnvik::testing::write_gguf_fixture(p, f));
        return p;
    }
    // The default handle is a fresh one that nobody triggers, so only tests that pass their own
    // can cancel. The call gets 120 seconds and a cap of 2048 output tokens.
    SeatCallInput input(BrainEntry brain, runtime::CancelHandle cancel = {}) {
        return SeatCallInput{120s,        std::move(brain),  "Sistema.",
                             "Pergunta?", std::move(cancel), 2048};
    }
};

TEST_F(LocalSeat, AnswerIsKeptAsGenerated) {
    auto r = council_seat_call(input(gguf_brain(scripted_model())));
    ASSERT_TRUE(r) << r.error();
    // The leading space comes from the word marker of the first piece. Cloud answers, in contrast,
    // lose their outer whitespace.
    EXPECT_EQ(*r, " world model ok");  // not trimmed
}

TEST_F(LocalSeat, CancelMidGenerationStopsTheModel) {
    GgufFixture f;
    f.never_ends = true;
    auto endless = tmp / "endless.gguf";
    ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(endless, f));
    // The 16 tokens from SetUp would let the model finish by itself, perhaps before the cancel is
    // noticed. With this limit the cancel is what ends the run.
    envstore::set("TARNVIK_GGUF_MAX_TOKENS", "100000");

    runtime::CancelHandle cancel;
    CouncilSeams seams;
    // The lambda holds its own copy of the handle, and triggering that copy cancels the call too,
    // so copies share one state. The stream inside is the real one, which means the cancel arrives
    // while the model is generating.
    seams.open_stream = [cancel](const BrainRoute& route, ChatRequest req,
                                 runtime::CancelHandle c) -> BrainStreamPtr {
        return std::make_unique<WatchedStream>(open_brain_stream(route, std::move(req), c),
                                               [cancel] { cancel.trigger(); });
    };
    auto r = council_seat_call(input(gguf_brain(endless), cancel), seams);
    ASSERT_FALSE(r);
    // The token already produced is not returned as a partial answer. The cancel text replaces it.
    EXPECT_EQ(r.error(), "deliberação cancelada pelo operador");

    // The runtime was released: the next local call runs to its end.
    envstore::set("TARNVIK_GGUF_MAX_TOKENS", "16");
    auto next = council_seat_call(input(gguf_brain(scripted_model())));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, " world model ok");
}

TEST_F(LocalSeat, ARunWithLocalSeats) {
    StandInCouncil council([](const SeatRequest& r) {
        // A negative seat number marks the chair's request, which gets the report text. Ordinary
        // seats get a position with a vote of 70.
        return answer(r.seat < 0 ? "Relatório." : "Posição.\nCONCORDANCIA: 70");
    });
    auto a = loopback_brain(council.server, "a", "model-a");
    auto local = gguf_brain(scripted_model());
    // The local brain takes the second and fourth seats, so both kinds of brain answer within the
    // same round.
    auto stream = council_deliberate(request_for({a, local, a, local}, 5));
    auto events = drain(stream);
    std::vector<std::string> expected;
    expect_round_start(expected, 1);
    // The scripted model writes no CONCORDANCIA line, so the local seats show "-" for their vote.
    // They still count as answered, and their text is kept.
    expect_round_outcomes(expected, 1, {"70", "-", "70", "-"});
    expected.push_back("Phase:" + std::string(kCallBudgetPhase));
    expected.push_back("Phase:" + std::string(kSynthesisPhase));
    expected.push_back("Report");
    EXPECT_EQ(describe_all(events), expected);
    // Indexes 7 and 8 rest on the sequence compared just above: the second seat's announcement,
    // then its position. std::get throws if another kind of event sits there, so a change to the
    // event order must be carried over here.
    const auto& cetico = std::get<council_event::Position>(events[8].v);
    EXPECT_EQ(cetico.role, "Cético");
    EXPECT_EQ(cetico.brain_id, "local:gguf");
    EXPECT_EQ(cetico.model, "tiny");
    EXPECT_EQ(cetico.content, " world model ok");
    const auto& seat = std::get<council_event::Seat>(events[7].v);
    // The label joins the entry's display name and its model, while the position above carries the
    // bare model name.
    EXPECT_EQ(seat.model, "GGUF Local · tiny");
    // The chair: the first brain that answered.
    EXPECT_NE(std::get<council_event::Report>(events.back().v).content.find("presidente: Brain a"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnvik::ai::council::test
