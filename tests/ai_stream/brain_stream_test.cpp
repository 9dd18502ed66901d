/*
 * Checks that a stream from ai::producer_stream starts its producer only once it is read, hands
 * over the events in the order sent, and ends with no terminal event when its handle is cancelled.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ai/stream/brain_stream.hpp"

using namespace tarnvik;
using namespace std::chrono_literals;

TEST(ProducerStream, IsLazyAndDeliversInOrder) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    runtime::CancelHandle cancel;
    auto s = ai::producer_stream(
        runtime::PoolKind::Blocking, cancel,
        [started](runtime::Sender<ai::ChatStreamEvent> tx, runtime::CancelHandle) {
            *started = true;
            tx.send(ai::event::Token{"a"});
            tx.send(ai::event::Token{"b"});
            tx.send(ai::event::Done{});
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(started->load());
    auto events = ai::drain(*s);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<ai::event::Token>(events[0]).text, "a");
    EXPECT_TRUE(ai::is_terminal(events[2]));
}

TEST(ProducerStream, CancelEndsTheStreamWithoutAnEvent) {
    runtime::CancelHandle cancel;
    runtime::CancelHandle release;
    auto s = ai::producer_stream(
        runtime::PoolKind::Blocking, cancel,
        [release](runtime::Sender<ai::ChatStreamEvent> tx, runtime::CancelHandle) {
            tx.send(ai::event::Token{"x"});
            // Parked here, the producer sends nothing more and does not return, so the second
            // next() can end only through the cancel. The release handle lets the producer finish
            // once the test has seen that.
            release.wait();
        });
    ASSERT_TRUE(s->next().has_value());
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        cancel.trigger();
    });
    EXPECT_FALSE(s->next().has_value());
    t.join();
    release.trigger();
}
