// The keyring's thread (see keyring_thread.hpp).
#include "process_security/keyring_thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tarnvik::process_security::keyring_thread {
namespace {

struct Queued {
    std::shared_ptr<Call> call;
    // Left behind: the call runs on, but its caller was told it did not answer, and nothing
    // it writes is read.
    enum class State : unsigned char { Waiting, Answered, LeftBehind } state = State::Waiting;
    // When its caller stops waiting.
    std::chrono::steady_clock::time_point deadline;
};

struct Gate {
    std::mutex mu;
    std::condition_variable answered;
    std::deque<std::shared_ptr<Queued>> queue;
    std::shared_ptr<Queued> running;
    // The thread that takes the queue; a thread whose number is no longer this one was left
    // behind with a call that did not answer in time, and leaves once that call returns.
    uint64_t thread = 0;
    bool thread_alive = false;
};

Gate& gate() {
    static Gate* g = new Gate;  // never destroyed: a thread left behind may still use it
    return *g;
}

// Under the lock: the reads waiting fail with `cause`.
void fail_waiting_reads(Gate& g, const std::string& cause) {
    auto reads = std::stable_partition(g.queue.begin(), g.queue.end(), [](const auto& q) {
        return q->call->kind != CallKind::Read;
    });
    for (auto it = reads; it != g.queue.end(); ++it) {
        (*it)->call->fail(cause);
        (*it)->state = Queued::State::Answered;
    }
    g.queue.erase(reads, g.queue.end());
}

// Under the lock: the reads of the entry `done` read, waiting before any call that is no
// read (a write may change the entry), take its answer.
void answer_same_reads(Gate& g, const Call& done) {
    const auto writes = std::find_if(g.queue.begin(), g.queue.end(),
                                     [](const auto& q) { return q->call->kind != CallKind::Read; });
    auto same = std::stable_partition(g.queue.begin(), writes,
                                      [&](const auto& q) { return q->call->entry != done.entry; });
    for (auto it = same; it != writes; ++it) {
        (*it)->call->take_answer(done);
        (*it)->state = Queued::State::Answered;
    }
    g.queue.erase(same, writes);
}

void take_queue(Gate& g, uint64_t me) {
    std::unique_lock lock(g.mu);
    while (g.thread == me) {
        if (g.queue.empty()) {
            g.thread_alive = false;
            return;
        }
        auto next = g.queue.front();
        g.queue.pop_front();
        g.running = next;
        lock.unlock();
        std::optional<std::string> unanswered = next->call->run();
        lock.lock();
        if (g.thread != me) return;  // left behind: its caller has stopped waiting
        g.running.reset();
        next->state = Queued::State::Answered;
        if (unanswered)
            fail_waiting_reads(g, *unanswered);
        else if (!next->call->entry.empty())
            answer_same_reads(g, *next->call);
        g.answered.notify_all();
    }
}

// Under the lock: a new thread takes the queue.
void start_thread(Gate& g) {
    g.thread_alive = true;
    std::thread([&g, me = ++g.thread] { take_queue(g, me); }).detach();
}

}  // namespace

bool run_call(std::shared_ptr<Call> call, std::chrono::milliseconds bound,
              const std::string& cause) {
    Gate& g = gate();
    auto queued = std::make_shared<Queued>();
    queued->call = std::move(call);
    queued->deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(g.mu);
    g.queue.push_back(queued);
    if (!g.thread_alive) start_thread(g);
    g.answered.wait_for(lock, bound, [&] { return queued->state != Queued::State::Waiting; });
    if (queued->state != Queued::State::Waiting) return queued->state == Queued::State::Answered;
    // The bound passed. The call running now has run at least since this one was queued: it
    // is left behind (its caller, who waited longer, told so too), the reads waiting would
    // wait for the same answer, and what else waits goes to a new thread.
    std::erase(g.queue, queued);
    // A write whose caller still waits goes on: it may be the one the operator is unlocking
    // the keyring for, and would be told it failed when it may yet be stored.
    const bool write_waited_for = g.running && g.running->call->kind == CallKind::Write &&
                                  std::chrono::steady_clock::now() < g.running->deadline;
    if (g.running && !write_waited_for) {
        g.running->state = Queued::State::LeftBehind;
        g.running.reset();
        fail_waiting_reads(g, cause);
        ++g.thread;
        g.thread_alive = false;
        if (!g.queue.empty()) start_thread(g);
        g.answered.notify_all();
    }
    return false;
}

size_t waiting() {
    Gate& g = gate();
    std::lock_guard lock(g.mu);
    return g.queue.size();
}

}  // namespace tarnvik::process_security::keyring_thread
