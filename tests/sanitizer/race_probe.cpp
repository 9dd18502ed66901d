// A deliberate data race, built only with ThreadSanitizer and run by expect_race.cmake: the
// test itself passes, so only the sanitizer's report can fail the process, and it must,
// through the same test main and process end as every other test executable.
#include <gtest/gtest.h>

#include <thread>

namespace {

int g_unguarded = 0;

TEST(RaceProbe, UnguardedWritesFromTwoThreads) {
    std::thread writer([] { g_unguarded = 1; });
    g_unguarded = 2;
    writer.join();
    EXPECT_NE(g_unguarded, 0);
}

}  // namespace
