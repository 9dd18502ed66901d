#pragma once
// A blocking stream pulled on a pump job of the I/O pool into a bounded channel, and its
// events forwarded through a throttle on the calling thread: pending text leaves on the
// tick even while the stream is silent. The pump stops after the stream's last event or
// once nobody reads any more; it drops the stream (and so ends its call) when it stops.
#include <cstddef>
#include <optional>
#include <utility>

#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"
#include "runtime/pool.hpp"
#include "runtime/throttle.hpp"

namespace tarnvik::runtime {

// `next` returns the stream's next event (none at its end); `is_terminal` says which event
// is its last.
template <class E, class P, class Next, class IsTerminal>
ForwardEnd pump_throttled(Next next, IsTerminal is_terminal, const CancelHandle& cancel,
                          const Throttle<E, P>& throttle, size_t capacity = 64) {
    auto ch = bounded_channel<E>(capacity);
    io_pool().submit([tx = std::move(ch.tx), next = std::move(next),
                      is_terminal = std::move(is_terminal)]() mutable {
        while (std::optional<E> ev = next()) {
            const bool terminal = is_terminal(*ev);
            if (!tx.send(std::move(*ev)) || terminal) break;
        }
    });
    Receiver<E> rx = std::move(ch.rx);
    return forward_throttled(rx, cancel, throttle);
}

}  // namespace tarnvik::runtime
