/*
 * Makes real threads block and then checks how the wait ends: through a cancel, a closed or full
 * channel, a timeout or a job that throws. Work goes in through a thread, a pool or a task, and
 * results come back through channels and atomic counters. Short sleeps give the other thread time
 * to reach its blocking call before the test acts. Objects captured by reference must outlive the
 * threads that use them, which fixes the order of declarations and joins.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"
#include "runtime/pool.hpp"
#include "runtime/task.hpp"

using namespace std::chrono_literals;
using namespace tarnvik::runtime;

TEST(CancelHandle, TriggerOnceWakesWaitersOnce) {
    CancelHandle h;
    std::atomic<int> woken{0};
    h.add_waker([&] { ++woken; });
    std::thread waiter([&] { h.wait(); });
    // The sleep lets the waiter block first, but the result does not depend on it: a wait begun
    // after the trigger returns at once too.
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(h.trigger());
    EXPECT_FALSE(h.trigger());
    waiter.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_TRUE(h.is_cancelled());
}

TEST(CancelHandle, WaitOnCancelledHandleReturnsAtOnceAndCopiesShareTheFlag) {
    CancelHandle h;
    CancelHandle copy = h;
    copy.trigger();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.wait_for(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    int called = 0;
    h.add_waker([&] { ++called; });  // already cancelled: runs at once
    EXPECT_EQ(called, 1);
}

TEST(CancelHandle, TimedWaitEndsEarlyOnCancel) {
    CancelHandle h;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        h.trigger();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.wait_for(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    t.join();
    EXPECT_FALSE(CancelHandle().wait_for(1ms));
}

TEST(Channel, BoundedSenderWaitsForRoomAndOrderIsKept) {
    auto [tx, rx] = bounded_channel<int>(4);
    std::atomic<int> sent{0};
    std::thread producer([&, tx = tx] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(tx.send(i));
            // Counted after send returns, so a send still waiting for room is not included: with 4
            // slots, the fifth call blocks and sent stays at 4.
            ++sent;
        }
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sent.load(), 4);  // back-pressure: the buffer is full
    // try_send does not wait for room. The refused 999 must not enter the queue, or the order
    // check below would meet it.
    EXPECT_EQ(tx.try_send(999), TrySend::Full);
    for (int i = 0; i < 100; ++i) {
        auto v = rx.recv();
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, i);
    }
    producer.join();
}

TEST(Channel, EndsWhenEverySenderIsGone) {
    auto pair = unbounded_channel<std::string>();
    auto rx = std::move(pair.rx);
    {
        // Both senders end with this scope. The two strings are already queued and are still
        // delivered; the end shows up only at the third recv.
        auto tx = std::move(pair.tx);
        auto tx2 = tx;
        tx.send("a");
        tx2.send("b");
    }
    EXPECT_EQ(rx.recv().value(), "a");
    EXPECT_EQ(rx.recv().value(), "b");
    EXPECT_FALSE(rx.recv().has_value());
    EXPECT_TRUE(rx.is_finished());
}

TEST(Channel, SendFailsOnceTheReceiverIsDropped) {
    auto pair = bounded_channel<int>(1);
    auto tx = pair.tx;
    ASSERT_TRUE(tx.send(1));
    std::thread blocked([&] { EXPECT_FALSE(tx.send(2)); });  // waits: the buffer is full
    std::this_thread::sleep_for(20ms);
    pair.rx.close();
    blocked.join();
    EXPECT_EQ(tx.try_send(3), TrySend::Closed);
}

TEST(Channel, ReceiveEndsOnCancelAndTimedReceiveTimesOut) {
    auto [tx, rx] = unbounded_channel<int>();
    CancelHandle h;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        h.trigger();
    });
    // The outer tx is still alive here, so the wait cannot end as Closed; the cancel is what ends
    // it.
    auto r = rx.recv(h);
    t.join();
    EXPECT_EQ(r.status, RecvStatus::Cancelled);
    EXPECT_EQ(rx.recv_for(5ms).status, RecvStatus::TimedOut);
    tx.send(7);
    auto got = rx.recv_for(1s);
    EXPECT_EQ(got.status, RecvStatus::Item);
    EXPECT_EQ(*got.item, 7);
}

TEST(Channel, BlockedSenderGivesUpOnCancel) {
    auto [tx, rx] = bounded_channel<int>(1);
    tx.send(1);
    CancelHandle h;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        h.trigger();
    });
    // The first item fills the one slot and rx is alive but never read, so only the cancel can end
    // this send.
    EXPECT_FALSE(tx.send(2, h));
    t.join();
}

TEST(Channel, WakerRunsAfterEverySend) {
    auto [tx, rx] = unbounded_channel<int>();
    std::atomic<int> wakes{0};
    rx.set_waker([&] { ++wakes; });
    tx.send(1);
    tx.try_send(2);
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(rx.pending(), 2u);
}

TEST(ManyProducers, EveryItemArrivesOnce) {
    auto [tx, rx] = bounded_channel<int>(8);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
        });
    }
    { auto drop = std::move(tx); }
    // Producer p sends p * 1000 + i, so the values run from 0 to 3999 without overlap. The loop
    // below ends once the last copy of the sender is gone.
    std::vector<int> seen(4000, 0);
    while (auto v = rx.recv()) seen[static_cast<size_t>(*v)]++;
    // Joined after the drain: with 8 slots the producers need a running reader, and a join placed
    // before the loop would never return.
    for (auto& t : producers) t.join();
    for (int c : seen) EXPECT_EQ(c, 1);
}

TEST(ThreadPool, GrowsWhenEveryThreadIsBusy) {
    // Declared before the pool: the pool's destructor joins threads that still use them.
    std::atomic<int> running{0};
    CancelHandle release;
    ThreadPool pool("test", 8, 100ms);
    for (int i = 0; i < 4; ++i) {
        pool.submit([&] {
            ++running;
            release.wait();
        });
    }
    // Polls for at most 200 x 5 ms = 1 s. The check after it is an EXPECT, because returning early
    // would skip the trigger and leave the jobs waiting while the pool's destructor joins them.
    for (int i = 0; i < 200 && running.load() < 4; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(running.load(), 4);  // four long jobs at once: none starves the others
    release.trigger();
}

TEST(ThreadPool, IdleThreadsLeaveAndNewJobsStillRun) {
    std::atomic<int> done{0};
    ThreadPool pool("test", 2, 20ms);
    pool.submit([&] { ++done; });
    std::this_thread::sleep_for(100ms);
    // 100 ms is five times the idle limit of 20 ms, so the thread has left; the next submit has to
    // start a new one.
    EXPECT_EQ(pool.thread_count(), 0u);
    pool.submit([&] { ++done; });
    for (int i = 0; i < 200 && done.load() < 2; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), 2);
}

TEST(Task, MapBatchAndRunDeliverEveryMessage) {
    auto t = Task<int>::batch({Task<int>::perform("a", PoolKind::Blocking, [] { return 1; }),
                               Task<int>::perform("b", PoolKind::Io, [] { return 2; }),
                               Task<int>::done(3), Task<int>::fire("c", PoolKind::Io, [] {})});
    // Counts jobs and ready messages alike, including the fire job, which delivers no message; so
    // four entries give three strings below.
    EXPECT_EQ(t.size(), 4u);
    EXPECT_TRUE(t.has_job("b"));
    auto mapped = std::move(t).map([](int v) { return std::to_string(v * 10); });
    auto [tx, rx] = unbounded_channel<std::string>();
    run_task<std::string>(std::move(mapped), [tx = tx](std::string s) { tx.send(std::move(s)); });
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) got.push_back(*rx.recv_for(5s).item);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"10", "20", "30"}));
    EXPECT_TRUE(Task<int>::none().is_none());
}

// Every report of a failed job, kept while the test runs.
struct FailureReports {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;
    // The reporter keeps this object's address, so the object must stay in place and the
    // destructor must take the reporter out again.
    FailureReports() {
        set_job_failure_reporter([this](std::string_view job, std::string_view cause) {
            std::lock_guard lock(mu);
            seen.emplace_back(std::string(job), std::string(cause));
        });
    }
    ~FailureReports() { set_job_failure_reporter(nullptr); }
    // Returns a copy as soon as n reports exist, or after about 2 s (400 x 5 ms) whatever came, so
    // the caller's comparison shows what is missing. The lock is released before each sleep so
    // that a job can add its report.
    std::vector<std::pair<std::string, std::string>> wait_for(size_t n) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard lock(mu);
                if (seen.size() >= n) return seen;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mu);
        return seen;
    }
};

TEST(Task, AJobThatThrowsEndsAsItsFailureMessageAndIsReported) {
    FailureReports reports;
    // What each job leaves behind: probe turns its cause into 9, one message and one report;
    // silent has no failure function, so a report only; fine sends 7; twice throws again inside
    // its failure function, so two reports and no message.
    auto t = Task<int>::batch({
        Task<int>::perform(
            "probe", PoolKind::Blocking, []() -> int { throw std::runtime_error("disk gone"); },
            [](const std::string& cause) { return static_cast<int>(cause.size()); }),
        Task<int>::perform("silent", PoolKind::Io, []() -> int { throw 42; }),
        Task<int>::perform("fine", PoolKind::Io, [] { return 7; }),
        Task<int>::perform(
            "twice", PoolKind::Blocking, []() -> int { throw std::runtime_error("first"); },
            [](const std::string&) -> int { throw std::runtime_error("second"); }),
    });
    // The failure message survives a map, as panel tasks are mapped into the app's.
    auto mapped = std::move(t).map([](int v) { return "m" + std::to_string(v); });
    auto [tx, rx] = unbounded_channel<std::string>();
    run_task<std::string>(std::move(mapped), [tx = tx](std::string s) { tx.send(std::move(s)); });
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) got.push_back(*rx.recv_for(5s).item);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"m7", "m9"}));  // "disk gone" has 9 bytes
    auto seen = reports.wait_for(4);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::string>>{{"probe", "disk gone"},
                                                                {"silent", "unknown exception"},
                                                                {"twice", "first"},
                                                                {"twice", "second"}}));
    EXPECT_EQ(rx.recv_for(50ms).status, RecvStatus::TimedOut);  // nothing stands for "silent"
}

TEST(ThreadPool, AJobThatThrowsIsReportedAndThePoolGoesOn) {
    // Declared before the pool, so it is destroyed after the pool has joined its threads.
    FailureReports reports;
    std::atomic<int> done{0};
    ThreadPool pool("test-throws", 1, 200ms);
    auto [tx, rx] = bounded_channel<int>(1);
    // The job dies before sending: its sender goes with it and the waiter learns at once.
    pool.submit([tx = std::move(tx)]() mutable {
        throw std::runtime_error("no route");
        tx.send(1);
    });
    EXPECT_EQ(rx.recv_for(5s).status, RecvStatus::Closed);
    pool.submit([&] { ++done; });
    for (int i = 0; i < 200 && done.load() < 1; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(reports.wait_for(1),
              (std::vector<std::pair<std::string, std::string>>{{"test-throws", "no route"}}));
}
