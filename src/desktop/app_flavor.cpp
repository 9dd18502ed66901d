/*
 * Keeps the flavor in one atomic byte, so threads can set and read it without a lock.
 */
#include "desktop/app_flavor.hpp"

#include <atomic>

namespace tarnvik::desktop {
namespace {
std::atomic<uint8_t> g_flavor{0};  // 0: not set yet
}  // namespace

Status init_app_flavor(AppFlavor flavor) {
    if (g_flavor.load(std::memory_order_acquire) != 0) return Ok();
    uint8_t expected = 0;
    // The exchange fails only if another thread filled the cell after the load above, even with
    // the same flavor.
    if (!g_flavor.compare_exchange_strong(expected, static_cast<uint8_t>(flavor),
                                          std::memory_order_acq_rel)) {
        return Err("application flavor initialization raced");
    }
    return Ok();
}

std::optional<AppFlavor> app_flavor() {
    uint8_t v = g_flavor.load(std::memory_order_acquire);
    if (v == 0) return std::nullopt;
    return static_cast<AppFlavor>(v);
}

}  // namespace tarnvik::desktop
