// Temporary definition until the list screens' own helper lands; replaced by the real one at
// merge.
#include <chrono>

#include "ui/panels/view/relative_time.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::panels::view {

std::string format_relative_time_at(int64_t unix_seconds, int64_t now_unix_seconds) {
    // A timestamp ahead of the clock gives a negative age, which the test for under 60 also
    // catches.
    const int64_t age = now_unix_seconds - unix_seconds;
    const auto lang = state::current_ui_language();
    if (age < 60) return std::string(state::tr({"agora", "now", "刚刚"}));
    // Integer division drops the remainder: 119 seconds give 1m, 7199 give 1h and 172799 give 1d.
    int64_t count = age / 60;
    char unit = 'm';
    const char* zh_unit = "分钟前";
    // Days are tested before hours, because an age of 86400 or more would pass the hour test too.
    if (age >= 86400) {
        count = age / 86400;
        unit = 'd';
        zh_unit = "天前";
    } else if (age >= 3600) {
        count = age / 3600;
        unit = 'h';
        zh_unit = "小时前";
    }
    const std::string n = std::to_string(count);
    switch (lang) {
        case state::UiLanguage::En:
            return n + unit + " ago";
        case state::UiLanguage::Zh:
            return n + zh_unit;
        // Portuguese falls through to the last return, which also covers a value outside the
        // enumerators.
        case state::UiLanguage::Pt:
            break;
    }
    return "há " + n + unit;
}

std::string format_relative_time(int64_t unix_seconds) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return format_relative_time_at(unix_seconds,
                                   std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace tarnvik::ui::panels::view
