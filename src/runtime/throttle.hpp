#pragma once
// The throttled forwarder: moves the events of a producer's channel to a consumer that
// should not see them faster than a frame (the GUI thread, through its event channel).
// Events that merge (streamed text, the latest progress value) gather in a pending value
// that leaves at most once per tick, also while the producer is silent; every other event
// sends what is pending first, so the consumer sees the producer's order. Once the cancel
// handle is set nothing more is sent, not even what is pending.
//
// Every stream of the program uses it: chat turns, council seats, downloads, research
// progress, image jobs. The caller owns the producer (often a pump job that pulls a
// blocking stream into the channel) and says how its events merge.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"

namespace tarnvik::runtime {

// How a forwarding run ended.
enum class ForwardEnd {
    Finished,   // an event that ends the stream was passed on
    Closed,     // the channel closed without such an event (what was pending was sent)
    Cancelled,  // the cancel handle was set (what was pending was dropped)
};

// `E` is the producer's event, `P` what merged events gather in (default-constructed when
// nothing is pending).
template <class E, class P>
struct Throttle {
    std::chrono::milliseconds tick{33};
    // Folds a mergeable event into `pending` and returns true; false lets it pass alone.
    std::function<bool(E& event, P& pending)> merge;
    // Whether what is pending must leave at once (a size bound); may be empty.
    std::function<bool(const P& pending)> full;
    // Sends what is pending; called only when something merged since the last flush.
    std::function<void(P pending)> flush;
    // Sends an event that does not merge; returns true when the event ends the stream.
    std::function<bool(E event)> pass;
};

// Forwards until the stream ends, closes or is cancelled; runs on the calling thread
// (a pool job). Ticks that pass while the consumer waits are skipped, not made up.
template <class E, class P>
ForwardEnd forward_throttled(Receiver<E>& rx, const CancelHandle& cancel, const Throttle<E, P>& t) {
    using Clock = std::chrono::steady_clock;
    const auto tick = std::max(t.tick, std::chrono::milliseconds(1));
    P pending{};
    bool has_pending = false;
    auto flush = [&] {
        if (!has_pending) return;
        has_pending = false;
        t.flush(std::exchange(pending, P{}));
    };
    Clock::time_point next_tick = Clock::now();
    auto advance = [&](Clock::time_point now) {
        while (next_tick <= now) next_tick += tick;
    };
    advance(Clock::now());
    for (;;) {
        Received<E> r;
        if (!has_pending) {
            r = rx.recv(cancel);
        } else {
            const auto now = Clock::now();
            const auto wait = next_tick > now
                                  ? std::chrono::ceil<std::chrono::milliseconds>(next_tick - now)
                                  : std::chrono::milliseconds(0);
            r = rx.recv_for(wait, cancel);
        }
        if (r.status == RecvStatus::TimedOut) {
            flush();
            advance(Clock::now());
            continue;
        }
        if (r.status == RecvStatus::Cancelled) return ForwardEnd::Cancelled;
        if (r.status == RecvStatus::Closed) {
            if (cancel.is_cancelled()) return ForwardEnd::Cancelled;
            flush();
            return ForwardEnd::Closed;
        }
        if (cancel.is_cancelled()) return ForwardEnd::Cancelled;
        E& ev = *r.item;
        if (t.merge && t.merge(ev, pending)) {
            has_pending = true;
            if (t.full && t.full(pending)) flush();
        } else {
            flush();
            if (t.pass(std::move(ev))) return ForwardEnd::Finished;
        }
        if (has_pending) {
            const auto now = Clock::now();
            if (now >= next_tick) {
                flush();
                advance(now);
            }
        }
    }
}

}  // namespace tarnvik::runtime
