// Leaving the process the application's way while a local model loads or generates on a
// pool thread ends it cleanly: llama.cpp's teardown never runs under that thread.
#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "support/gguf/gguf_fixture.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/child_run.hpp"

namespace {

using tarnvik::testing::TempDirTest;

class GgufExit : public TempDirTest {};

TEST_F(GgufExit, LeavingWhileAModelLoadsEndsCleanly) {
    const auto model = tmp / "tiny.gguf";
    ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(model, tarnvik::testing::GgufFixture{}));
    const std::string child =
        (tarnvik::testing::binary_dir() / "bin/tarnvik_gguf_exit_child").string();
    const std::map<std::string, std::string> env{{"PATH", tarnvik::envstore::get_or_empty("PATH")},
                                                 {"TARNVIK_GGUF_THREADS", "1"}};
    // The load takes some tens of milliseconds: leave before, during and after it, in
    // small steps (returning from main instead crashes in a few of these).
    for (int i = 0; i < 30; ++i) {
        const int wait_ms = i * 3;
        auto r = tarnvik::testing::run_child(
            child, {model.string(), "leave", std::to_string(wait_ms)}, env);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.term_signal, 0) << "after " << wait_ms << " ms\n" << r.err;
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
}

}  // namespace
