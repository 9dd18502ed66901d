#pragma once
// Where the ledger reads "now": whole Unix seconds of UTC time, read once per operation.
// Tests pass their own clock; everything else takes the system clock.
#include <cstdint>
#include <functional>

namespace tarnvik::db::agentic {

using Clock = std::function<int64_t()>;

// The system clock in whole Unix seconds.
const Clock& system_clock();

}  // namespace tarnvik::db::agentic
