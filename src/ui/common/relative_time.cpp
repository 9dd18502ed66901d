/*
 * Turns the gap between two Unix times into one short age in the interface language, choosing a
 * single unit and count first and the wording around them last.
 */
#include "ui/common/relative_time.hpp"

#include "ui/common/language.hpp"

namespace tarnvik::ui::common {

std::string format_relative_time(int64_t unix_seconds, int64_t now_seconds) {
    // Subtracting in unsigned arithmetic cannot overflow; a time ahead of the clock is "now".
    if (unix_seconds >= now_seconds) return std::string(tr({"agora", "now", "刚刚"}));
    const uint64_t age = static_cast<uint64_t>(now_seconds) - static_cast<uint64_t>(unix_seconds);
    if (age < 60) return std::string(tr({"agora", "now", "刚刚"}));
    uint64_t count = 0;
    char unit = 'm';
    if (age < 3600) {
        // Integer division drops the remainder: an age of 3599 gives 59 minutes, and 7199 in the
        // next branch gives 1 hour.
        count = age / 60;
    } else if (age < 86400) {
        count = age / 3600;
        unit = 'h';
    } else {
        count = age / 86400;
        unit = 'd';
    }
    const std::string n = std::to_string(count);
    switch (current_ui_language()) {
        case UiLanguage::En:
            return "ago " + n + unit;
        case UiLanguage::Zh:
            return n + (unit == 'm' ? "分钟前" : unit == 'h' ? "小时前" : "天前");
        // Portuguese leaves the switch for the return below, which also serves any value without a
        // case.
        case UiLanguage::Pt:
            break;
    }
    return "há " + n + unit;
}

int64_t unix_seconds_of(std::chrono::system_clock::time_point t) {
    // The cast truncates toward zero, so 1.9 s becomes 1.
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace tarnvik::ui::common
