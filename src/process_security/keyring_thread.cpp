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
    // Turned away: its caller was told no answer came, but the call (one with `late`) stays
    // queued to answer late.
    enum class State : unsigned char {
        Waiting,
        Answered,
        LeftBehind,
        TurnedAway
    } state = State::Waiting;
    // Nobody waits for it any more: its answer goes to `late` once it has run.
    bool unwaited = false;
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

// Under the lock: the caller of `q` is told no answer came; a call with `late` stays to
// answer late. True when it stays.
bool turn_away(Queued& q) {
    if (!q.call->late) return false;
    if (q.state == Queued::State::Waiting) q.state = Queued::State::TurnedAway;
    q.unwaited = true;
    return true;
}

// Under the lock: the reads waiting fail with `cause`. With `turning_away` (no answer came
// in time) a read that answers late stays queued, its caller told no answer came.
void fail_waiting_reads(Gate& g, const std::string& cause, bool turning_away) {
    auto reads = std::stable_partition(g.queue.begin(), g.queue.end(), [&](const auto& q) {
        return q->call->kind != CallKind::Read || (turning_away && turn_away(*q));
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
    // One turned away runs itself: its answer goes elsewhere.
    auto same = std::stable_partition(g.queue.begin(), writes, [&](const auto& q) {
        return q->call->entry != done.entry || q->unwaited;
    });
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
        const bool late = next->unwaited && next->call->late;
        if (g.thread != me) {
            // Left behind: its caller has stopped waiting, and the queue is another's.
            lock.unlock();
            if (late) next->call->late();
            return;
        }
        g.running.reset();
        next->state = Queued::State::Answered;
        if (unanswered)
            fail_waiting_reads(g, *unanswered, false);
        else if (!next->call->entry.empty())
            answer_same_reads(g, *next->call);
        g.answered.notify_all();
        if (late) {
            lock.unlock();
            next->call->late();
            lock.lock();
        }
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
    // wait for the same answer, and what else waits goes to a new thread. A call that answers
    // late stays where it is.
    if (!turn_away(*queued)) std::erase(g.queue, queued);
    // A write whose caller still waits goes on: it may be the one the operator is unlocking
    // the keyring for, and would be told it failed when it may yet be stored.
    const bool write_waited_for = g.running && g.running->call->kind == CallKind::Write &&
                                  std::chrono::steady_clock::now() < g.running->deadline;
    if (g.running && !write_waited_for) {
        g.running->state = Queued::State::LeftBehind;
        g.running->unwaited = true;
        g.running.reset();
        fail_waiting_reads(g, cause, true);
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
