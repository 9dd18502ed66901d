#pragma once
// The age of a stored row as a short text for lists ("há 5m", "5m ago", "5分钟前").
#include <cstdint>
#include <string>

namespace tarnvik::ui::panels::view {

// The age of `unix_seconds` against the system clock in the interface language: "agora" /
// "now" / "刚刚" under a minute (or in the future), then whole minutes, hours or days.
std::string format_relative_time(int64_t unix_seconds);

// The same against a given clock reading, for tests.
std::string format_relative_time_at(int64_t unix_seconds, int64_t now_unix_seconds);

}  // namespace tarnvik::ui::panels::view
