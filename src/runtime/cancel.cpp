/*
 * Copies of a handle share one state, whose mutex orders the flag's single change against waits
 * and waker registrations, so neither can miss it; is_cancelled alone reads the flag without the
 * lock.
 */
#include "runtime/cancel.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnvik::runtime {

struct CancelHandle::State {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::condition_variable cv;
    uint64_t next_id = 1;
    std::vector<std::pair<uint64_t, std::function<void()>>> wakers;
};

CancelHandle::CancelHandle() : state_(std::make_shared<State>()) {}

bool CancelHandle::trigger() const {
    std::vector<std::pair<uint64_t, std::function<void()>>> wakers;
    {
        std::lock_guard lock(state_->mu);
        // Set under the lock: otherwise a waiter that had just read false could go to sleep after
        // the notify and never wake.
        if (state_->cancelled.exchange(true)) return false;
        wakers.swap(state_->wakers);
    }
    state_->cv.notify_all();
    // Run with the lock released, so a waker may itself call add_waker or remove_waker without
    // deadlock.
    for (auto& [id, f] : wakers) f();
    return true;
}

bool CancelHandle::is_cancelled() const {
    return state_->cancelled.load(std::memory_order_acquire);
}

void CancelHandle::wait() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->cancelled.load(); });
}

bool CancelHandle::wait_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, d, [&] { return state_->cancelled.load(); });
}

uint64_t CancelHandle::add_waker(std::function<void()> f) const {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->cancelled.load()) {
            uint64_t id = state_->next_id++;
            state_->wakers.emplace_back(id, std::move(f));
            return id;
        }
    }
    // Cancelled already, so the list was or will be swapped out without `f`; 0 is never a
    // registered id, as they start at 1.
    f();
    return 0;
}

// Does not wait for a waker that trigger has already taken: it may still run after this returns,
// so what it captures must stay alive.
void CancelHandle::remove_waker(uint64_t id) const {
    if (id == 0) return;
    std::lock_guard lock(state_->mu);
    auto& w = state_->wakers;
    for (auto it = w.begin(); it != w.end(); ++it) {
        if (it->first == id) {
            w.erase(it);
            return;
        }
    }
}

}  // namespace tarnvik::runtime
