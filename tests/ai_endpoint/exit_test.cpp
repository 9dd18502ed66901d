// Leaving the program while requests are in flight on other threads ends it cleanly: the
// TLS library is not torn down under the workers by an exit handler.
#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/child_run.hpp"

namespace {

TEST(HttpClientExit, LeavingWithRequestsInFlightEndsCleanly) {
    const std::string child = (tarnvik::testing::binary_dir() / "bin/tarnvik_exit_child").string();
    const std::map<std::string, std::string> env{{"PATH", tarnvik::envstore::get_or_empty("PATH")}};
    // The race is one of timing: leave at several moments after the workers started.
    for (int i = 0; i < 24; ++i) {
        const int wait_ms = 5 + (i % 6) * 10;
        auto r = tarnvik::testing::run_child(child, {std::to_string(wait_ms)}, env);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.term_signal, 0) << "run " << i << " after " << wait_ms << " ms\n" << r.err;
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
}

}  // namespace
