/*
 * The caller and the submitted jobs run the same loop over one shared block. Parts are claimed
 * through the atomic counter without the lock; a thread adds its tally under the mutex once, after
 * its last part, and the caller sleeps until the tally equals the total.
 */
#include "runtime/fork_join.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace tarnvik::runtime {
namespace {

// Shared with the helper jobs, which may outlive the call (a late helper finds no part).
struct Parts {
    std::atomic<size_t> next{0};
    size_t total = 0;
    const std::function<void(size_t)>* fn = nullptr;  // read only by a thread holding a part
    std::mutex mu;
    std::condition_variable cv;
    size_t done = 0;
    std::exception_ptr error;
};

void take_parts(Parts& p) {
    size_t finished = 0;
    std::exception_ptr error;
    for (size_t i = p.next.fetch_add(1); i < p.total; i = p.next.fetch_add(1)) {
        try {
            (*p.fn)(i);
        } catch (...) {
            // A part that throws still counts as finished, or the caller's wait would never end.
            if (!error) error = std::current_exception();
        }
        ++finished;
    }
    if (finished == 0) return;
    std::lock_guard lock(p.mu);
    p.done += finished;
    if (error && !p.error) p.error = error;
    if (p.done == p.total) p.cv.notify_all();
}

}  // namespace

void run_parts(ThreadPool& pool, size_t parts, size_t helpers,
               const std::function<void(size_t)>& fn) {
    if (parts == 0) return;
    auto p = std::make_shared<Parts>();
    p->total = parts;
    // A bare pointer is enough: a claimed part stays uncounted until its thread's loop ends, so
    // this call outlasts every use of fn.
    p->fn = &fn;
    // The caller works too: 4 parts with 8 helpers submit min(8, 3) = 3 jobs.
    for (size_t h = std::min(helpers, parts - 1); h > 0; --h) {
        pool.submit([p] { take_parts(*p); });
    }
    take_parts(*p);
    std::unique_lock lock(p->mu);
    p->cv.wait(lock, [&] { return p->done == p->total; });
    if (p->error) std::rethrow_exception(p->error);
}

}  // namespace tarnvik::runtime
