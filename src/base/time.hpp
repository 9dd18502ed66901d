#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace tarnvik {

// Unix seconds of the system clock, 0 when the clock reads before 1970.
int64_t unix_now();

// "2026-01-02T03:04:05.123456Z": UTC with six digits of microseconds (log lines).
std::string format_utc_micros(std::chrono::system_clock::time_point t);

// RFC 3339 in UTC with "+00:00"; fractional seconds omitted when zero, else 3, 6 or 9
// digits, the fewest that show the value exactly (crash reports).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace tarnvik
