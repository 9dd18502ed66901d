#pragma once
// A shared cancelled flag with a wake-up. Set once (false -> true), never reset. Every
// generation step, every stream and curl's progress callback check it; waits on it end
// early when it is set, so a cancel stops work (and spending) promptly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarnvik::runtime {

class CancelHandle {
  public:
    // A new, not cancelled handle. Copies share the same flag.
    CancelHandle();

    // Sets the flag. Only the call that changes it wakes the waiters; later calls do nothing.
    // Returns true for that first call.
    bool trigger() const;

    bool is_cancelled() const;

    // Blocks until the flag is set (at once when it already is).
    void wait() const;

    // Waits at most `d`; true when cancelled (ended early), false when the time ran out.
    bool wait_for(std::chrono::milliseconds d) const;

    // Calls `f` once when the flag is set (at once, on this thread, when it already is).
    // Returns an id for remove_waker. Wakers run on the triggering thread: keep them short.
    uint64_t add_waker(std::function<void()> f) const;
    void remove_waker(uint64_t id) const;

    bool same_as(const CancelHandle& other) const { return state_ == other.state_; }

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The names the rest of the system uses.
inline CancelHandle new_cancel_handle() {
    return CancelHandle();
}
inline void trigger_cancel(const CancelHandle& h) {
    h.trigger();
}
inline bool is_cancelled(const CancelHandle& h) {
    return h.is_cancelled();
}

}  // namespace tarnvik::runtime
