// The brain layer's local stream over the real runtime: what the chat and the relay see.
#include <gtest/gtest.h>

#include "ai/relay.hpp"
#include "runtime_support.hpp"

namespace tarnvik::ai::gguf::test {
namespace {

// Holds a RuntimeEnv so that each test starts and ends without TARNVIK_GGUF_ settings, including
// the second one, which sets none.
class LocalStreamTest : public tarnvik::testing::TempDirTest {
  protected:
    RuntimeEnv env;
};

TEST_F(LocalStreamTest, LocalRouteStreamsToDone) {
    auto model = tmp / "tiny.gguf";
    ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(model, {}));
    env.set("TARNVIK_GGUF_MODEL", model.string());
    env.set("TARNVIK_GGUF_MAX_TOKENS", "8");
    runtime::CancelHandle cancel;
    auto stream = ai::local_gguf_stream(model, long_request("hello"), 512, cancel);
    auto events = drain(*stream);
    // Also guards the size() - 2 below, which is unsigned and would wrap around on a list shorter
    // than two.
    ASSERT_GE(events.size(), 4u);
    size_t progress = 0, planned = 0, tokens = 0;
    for (const auto& e : events) {
        // Each bool adds 0 or 1, so the three sums count events by kind.
        progress += std::holds_alternative<event::LoadProgress>(e);
        planned += std::holds_alternative<event::ContextPlanned>(e);
        tokens += std::holds_alternative<event::Token>(e);
    }
    EXPECT_GT(progress, 0u);
    EXPECT_EQ(planned, 1u);
    EXPECT_GT(tokens, 0u);
    ASSERT_TRUE(std::holds_alternative<event::Metrics>(events[events.size() - 2]));
    // The limit of 8 from the environment beats the 512 passed as an argument.
    EXPECT_EQ(std::get<event::Metrics>(events[events.size() - 2]).metrics.output_limit_tokens, 8u);
    EXPECT_TRUE(std::holds_alternative<event::Done>(events.back()));
}

TEST_F(LocalStreamTest, RuntimeFailureReachesTheStream) {
    auto missing = tmp / "missing.gguf";
    runtime::CancelHandle cancel;
    // The stream is a temporary that lives until the end of this full expression, long enough for
    // drain() to read it. A missing model still yields a stream, whose last event carries the
    // error.
    auto events = drain(*ai::local_gguf_stream(missing, long_request("hello"), 512, cancel));
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(std::holds_alternative<event::Failed>(events.back()));
    EXPECT_EQ(std::get<event::Failed>(events.back()).text,
              "modelo GGUF não encontrado: " + missing.string());
}

}  // namespace
}  // namespace tarnvik::ai::gguf::test
