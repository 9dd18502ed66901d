// Ages as the home screens' lists show them, in the three languages.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "ui/common/language.hpp"
#include "ui/common/relative_time.hpp"

namespace tarnvik::ui::state {
namespace {

// Turns pairs of Unix seconds, an instant and a "now", into short age texts and compares them in
// Portuguese, English and Chinese. The interface language is shared state outside the fixture, so
// a test sets it before it formats. Teardown puts Portuguese back, and the overflow test relies on
// that, since it expects Portuguese text without choosing a language.
class RelativeTimeTest : public ::testing::Test {
  protected:
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
};

TEST_F(RelativeTimeTest, AgesReadInTheInterfaceLanguage) {
    constexpr int64_t now = 1'800'000'000;
    struct Case {
        int64_t age;
        const char* pt;
        const char* en;
        const char* zh;
    };
    // The ages sit on both sides of each change of unit: 59 s still reads as now and 60 s as 1m.
    // Units are cut, not rounded, so 5 * 60 + 59 = 359 s gives 5m and 86399 s gives 23h. A
    // negative age is an instant in the future and reads as now.
    const Case cases[] = {
        {-30, "agora", "now", "刚刚"},
        {0, "agora", "now", "刚刚"},
        {59, "agora", "now", "刚刚"},
        {60, "há 1m", "ago 1m", "1分钟前"},
        {5 * 60 + 59, "há 5m", "ago 5m", "5分钟前"},
        {3599, "há 59m", "ago 59m", "59分钟前"},
        {3600, "há 1h", "ago 1h", "1小时前"},
        {2 * 3600, "há 2h", "ago 2h", "2小时前"},
        {86399, "há 23h", "ago 23h", "23小时前"},
        {86400, "há 1d", "ago 1d", "1天前"},
        {40 * 86400, "há 40d", "ago 40d", "40天前"},
    };
    for (const auto& c : cases) {
        common::set_ui_language(common::UiLanguage::Pt);
        EXPECT_EQ(common::format_relative_time(now - c.age, now), c.pt) << c.age;
        common::set_ui_language(common::UiLanguage::En);
        EXPECT_EQ(common::format_relative_time(now - c.age, now), c.en) << c.age;
        common::set_ui_language(common::UiLanguage::Zh);
        EXPECT_EQ(common::format_relative_time(now - c.age, now), c.zh) << c.age;
    }
}

TEST_F(RelativeTimeTest, AnInstantTwoHoursBeforeTheSystemClockReadsTwoHoursAgo) {
    const auto wall = std::chrono::system_clock::now();
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    common::set_ui_language(common::UiLanguage::En);
    // The age is 7230 s; the spare 30 s are dropped.
    EXPECT_EQ(common::format_relative_time(now - 2 * 3600 - 30, now), "ago 2h");
    EXPECT_EQ(common::unix_seconds_of(wall), now);
    // The 999 ms are cut off rather than rounded up to the next second.
    EXPECT_EQ(common::unix_seconds_of(std::chrono::system_clock::time_point(
                  std::chrono::milliseconds(1'800'000'000'999))),
              1'800'000'000);
}

TEST_F(RelativeTimeTest, ExtremeTimesDoNotOverflow) {
    constexpr auto lo = std::numeric_limits<int64_t>::min();
    constexpr auto hi = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(common::format_relative_time(hi, 0), "agora");
    // The true gap is 2^64 - 1 seconds, twice what int64_t can hold. Divided by 86400 and cut, it
    // gives the 213503982334601 days expected here.
    EXPECT_EQ(common::format_relative_time(lo, hi), "há 213503982334601d");
}

}  // namespace
}  // namespace tarnvik::ui::state
