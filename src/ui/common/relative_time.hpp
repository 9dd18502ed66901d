#pragma once
// Ages as the lists show them: "agora" / "now" / "刚刚" under a minute (or in the future),
// then whole minutes, hours or days: "há 5m" / "ago 5m" / "5分钟前".
#include <chrono>
#include <cstdint>
#include <string>

namespace tarnvik::ui::common {

// The age of `unix_seconds` at `now_seconds`, in the interface language.
std::string format_relative_time(int64_t unix_seconds, int64_t now_seconds);

// The whole seconds of `t` since the Unix epoch, as the ages are given.
int64_t unix_seconds_of(std::chrono::system_clock::time_point t);

}  // namespace tarnvik::ui::common
