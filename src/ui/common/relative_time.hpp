#pragma once
// Ages as the lists show them: "agora" / "now" / "刚刚" under a minute (or in the future),
// then whole minutes, hours or days: "há 5m" / "5m ago" / "5分钟前".
#include <cstdint>
#include <string>

namespace tarnvik::ui::state {

// The age of `unix_seconds` at `now_seconds`, in the interface language.
std::string format_relative_time_at(int64_t unix_seconds, int64_t now_seconds);

// The same against the system clock.
std::string format_relative_time(int64_t unix_seconds);

}  // namespace tarnvik::ui::state
