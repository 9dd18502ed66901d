/*
 * Tests of the base helpers: ids, UTC time formatting, error chains, results, and bounded or
 * atomic file access. The file tests take a temp directory from the TempDirTest fixture, put small
 * files or a FIFO in it, and check the returned value or failure kind together with what is left
 * on disk. The test of files that report no size reads kernel files under /proc instead, so it
 * depends on Linux. Tests share no state and may run in any order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using tarnvik::testing::TempDirTest;

TEST(Uuid, IsVersion4AndUnique) {
    // The third group must begin with the version digit 4 and the fourth with 8, 9, a or b, so
    // plain random hex would soon fail. Upper-case digits are refused too.
    std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // The set drops duplicates, so 200 entries mean that no two ids were equal.
    EXPECT_EQ(seen.size(), 200u);
    // rfind from position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(new_prefixed_id("sess").rfind("sess-", 0), 0u);
}

TEST(Time, FormatsUtcForLogsAndReports) {
    using namespace std::chrono;
    system_clock::time_point t =
        system_clock::time_point(seconds(1767323045));  // 2026-01-02T03:04:05Z
    EXPECT_EQ(format_utc_micros(t + microseconds(123456)), "2026-01-02T03:04:05.123456Z");
    struct Case {
        nanoseconds extra;
        const char* want;
    } cases[] = {{nanoseconds(0), "2026-01-02T03:04:05+00:00"},
                 {milliseconds(120), "2026-01-02T03:04:05.120+00:00"},
                 {microseconds(1), "2026-01-02T03:04:05.000001+00:00"},
                 {nanoseconds(5), "2026-01-02T03:04:05.000000005+00:00"}};
    // The fraction grows in groups of three digits and is left out at zero: 120 ms gives ".120", 1
    // µs gives ".000001" and 5 ns gives ".000000005".
    for (const auto& c : cases) {
        // The cast goes to the clock's own tick. On a clock coarser than nanoseconds the 5 ns case
        // would be cut to zero and miss its expected text.
        EXPECT_EQ(format_rfc3339_utc(t + duration_cast<system_clock::duration>(c.extra)), c.want);
    }
}

TEST(ErrorChain, ContextWrapsCauses) {
    // Each context wraps what is already there, so the last one added comes first in the chain and
    // the root cause last.
    Error e = Error("timed out").context("pool").context("start");
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"start", "pool", "timed out"}));
    EXPECT_EQ(e.display_chain(), "start: pool: timed out");
    Result<int> r = Err(Error("bad"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error().text(), "bad");
    Result<int> ok = 5;
    EXPECT_EQ(*ok, 5);
}

TEST_F(TempDirTest, BoundedReadRefusesLargeAndNonRegularFiles) {
    auto small = tmp / "small.txt";
    tarnvik::testing::write_file(small, "hello");
    // The limit is inclusive: five bytes pass with a limit of 5, and with 4 the read fails instead
    // of returning "hell".
    auto r = fs::read_regular_file_bounded(small, 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "hello");
    auto big = fs::read_regular_file_bounded(small, 4);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, fs::ReadFailure::TooLarge);
    auto fifo = tmp / "fifo";
    // Nothing has this FIFO open for writing, so an ordinary blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto rf = fs::read_regular_file_bounded(fifo, 100);  // must not hang
    ASSERT_FALSE(rf);
    EXPECT_EQ(rf.error().kind, fs::ReadFailure::NotRegular);
    auto missing = fs::read_regular_file_bounded(tmp / "nope", 100);
    EXPECT_EQ(missing.error().kind, fs::ReadFailure::NotFound);
    // This device never reaches an end. NotRegular rather than TooLarge shows that it is refused
    // for its type, not for its amount of data.
    auto dev = fs::read_regular_file_bounded("/dev/zero", 100);
    EXPECT_EQ(dev.error().kind, fs::ReadFailure::NotRegular);
}

// Sysctl files report size 0 and give their whole value to the first read only: both bounded
// reads get all of it, as a plain stream read does.
TEST(BoundedRead, FilesThatReportNoSizeAreReadToTheirEnd) {
    for (const char* file :
         {"/proc/sys/vm/dirty_expire_centisecs", "/proc/sys/vm/dirty_writeback_centisecs"}) {
        SCOPED_TRACE(file);
        struct stat st {};
        ASSERT_EQ(::stat(file, &st), 0);
        ASSERT_EQ(st.st_size, 0);
        std::ifstream in(file);
        const std::string expected{std::istreambuf_iterator<char>(in), {}};
        // With at least two bytes, the bound of size minus one used below is not zero, and the
        // newline check makes sure that the last byte matters.
        ASSERT_GT(expected.size(), 1u);
        ASSERT_EQ(expected.back(), '\n');

        auto whole = fs::read_regular_file_bounded(file, 64);
        ASSERT_TRUE(whole) << whole.error().text;
        EXPECT_EQ(*whole, expected);
        auto prefix = fs::read_regular_file_prefix_nofollow(file, 64);
        ASSERT_TRUE(prefix) << prefix.error().text;
        EXPECT_EQ(prefix->bytes, expected);
        EXPECT_FALSE(prefix->truncated);
        // The bound still holds for a file that reports no size.
        auto bounded = fs::read_regular_file_bounded(file, expected.size() - 1);
        ASSERT_FALSE(bounded);
        EXPECT_EQ(bounded.error().kind, fs::ReadFailure::TooLarge);
    }
}

TEST_F(TempDirTest, AtomicWriteReplacesWithPrivateModeAndLeavesNoTemp) {
    auto target = tmp / "a.txt";
    tarnvik::testing::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(fs::write_file_atomic(target, "new"));
    EXPECT_EQ(tarnvik::testing::read_file(target), "new");
    // The old file was set to 0644, so 0600 here shows that the replacement does not inherit the
    // mode of the file it replaces.
    EXPECT_EQ(tarnvik::testing::mode_of(target), 0600u);
    int entries = 0;
    // A temporary file left beside the target would raise the count to 2.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(fs::write_file_atomic(tmp / "missing-dir" / "x", "y"));
}

TEST_F(TempDirTest, PrivateDirsAreCreatedWith0700) {
    // Neither level exists yet, so the parent made on the way is checked for the private mode as
    // well as the last directory.
    auto d = tmp / "a" / "b";
    ASSERT_TRUE(fs::create_dirs_private(d));
    EXPECT_EQ(tarnvik::testing::mode_of(tmp / "a"), 0700u);
    EXPECT_EQ(tarnvik::testing::mode_of(d), 0700u);
    ASSERT_TRUE(fs::create_dirs_private(d));  // existing is fine
}
