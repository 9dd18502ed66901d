/*
 * Reads the system clock as Unix seconds and prints time points as UTC text. Both formatters take
 * their calendar fields and nanoseconds from split_utc and differ only in how they show the
 * fraction and the zone.
 */
#include "base/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tarnvik {

int64_t unix_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : static_cast<int64_t>(s);
}

namespace {
struct Split {
    std::tm tm{};
    int64_t nanos = 0;
};

Split split_utc(std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns / 1'000'000'000;
    int64_t rem = ns % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a borrow to keep nanos in 0 to
    // 999,999,999: -1 ns gives secs 0 and rem -1, which become -1 and 999,999,999.
    if (rem < 0) {
        rem += 1'000'000'000;
        secs -= 1;
    }
    Split s;
    time_t tt = static_cast<time_t>(secs);
    gmtime_r(&tt, &s.tm);
    s.nanos = rem;
    return s;
}
}  // namespace

std::string format_utc_micros(std::chrono::system_clock::time_point t) {
    Split s = split_utc(t);
    // tm_year counts from 1900 and tm_mon from 0. Nanoseconds below a whole microsecond are
    // dropped, not rounded.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", s.tm.tm_year + 1900,
                       s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec,
                       s.nanos / 1000);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
    Split s = split_utc(t);
    std::string frac;
    if (s.nanos != 0) {
        // The coarsest unit that divides evenly wins: 120,000,000 ns prints .120, and 1,500 ns
        // prints .000001500.
        if (s.nanos % 1'000'000 == 0) {
            frac = fmt::format(".{:03}", s.nanos / 1'000'000);
        } else if (s.nanos % 1000 == 0) {
            frac = fmt::format(".{:06}", s.nanos / 1000);
        } else {
            frac = fmt::format(".{:09}", s.nanos);
        }
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", s.tm.tm_year + 1900,
                       s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, frac);
}

}  // namespace tarnvik
