// The throttled forwarder: what merges between ticks, what flushes, and how a run ends.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/throttle.hpp"

using namespace std::chrono_literals;
using namespace tarnvik::runtime;

namespace {

// Text merges; a number passes alone, and a negative number ends the stream.
using Event = std::variant<std::string, int>;

// Collects what the forwarder sends; the mutex and the condition variable let the test thread wait
// for and read output while a forwarder thread is still adding to it.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> out;

    void add(std::string s) {
        std::lock_guard lock(mu);
        out.push_back(std::move(s));
        cv.notify_all();
    }
    // The predicate is also tested before waiting, so output that came earlier counts; false means
    // 10 s passed with fewer than n entries.
    bool wait_for_count(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] { return out.size() >= n; });
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return out;
    }
};

// flush and pass keep a reference to seen, so it must outlive the throttle and the thread that
// runs it; bound is copied.
Throttle<Event, std::string> text_throttle(Seen& seen, std::chrono::milliseconds tick,
                                           size_t bound = 4095) {
    Throttle<Event, std::string> t;
    t.tick = tick;
    t.merge = [](Event& e, std::string& pending) {
        auto* s = std::get_if<std::string>(&e);
        if (!s) return false;
        pending += *s;
        return true;
    };
    // Strictly greater: with a bound of 4, "abcd" stays pending and "abcde" leaves as a whole.
    t.full = [bound](const std::string& p) { return p.size() > bound; };
    t.flush = [&seen](std::string p) { seen.add("text:" + p); };
    // merge takes every string, so only numbers get here and std::get<int> cannot throw. Returning
    // true, for a number below zero, ends the run as Finished.
    t.pass = [&seen](Event e) {
        int n = std::get<int>(e);
        seen.add("event:" + std::to_string(n));
        return n < 0;
    };
    return t;
}

}  // namespace

TEST(ThrottledForwarder, MergesTextBetweenTicksAndKeepsTheProducersOrder) {
    struct Case {
        std::vector<Event> sent;
        size_t bound;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        // Another event sends the merged text before itself.
        {{std::string("a"), std::string("b"), 1, std::string("c"), -1},
         4095,
         {"text:ab", "event:1", "text:c", "event:-1"}},
        // Past the size bound the text leaves at once.
        {{std::string("ab"), std::string("cd"), std::string("e"), std::string("f"), -1},
         4,
         {"text:abcde", "text:f", "event:-1"}},
        // Nothing merged: nothing empty is sent.
        {{2, 3, -1}, 4095, {"event:2", "event:3", "event:-1"}},
    };
    for (const auto& c : cases) {
        auto ch = unbounded_channel<Event>();
        // The whole input is queued before the forwarder starts on this same thread. The final -1
        // is what makes the call return, since ch.tx is still open.
        for (const auto& e : c.sent) ch.tx.send(e);
        Seen seen;
        CancelHandle cancel;
        // An hour's tick: everything here arrives within the first one.
        EXPECT_EQ(forward_throttled(ch.rx, cancel, text_throttle(seen, 1h, c.bound)),
                  ForwardEnd::Finished);
        EXPECT_EQ(seen.get(), c.expected);
    }
}

TEST(ThrottledForwarder, AClosedChannelSendsWhatIsPendingAndACancelDropsIt) {
    {
        auto ch = unbounded_channel<Event>();
        ch.tx.send(std::string("x"));
        ch.tx.send(std::string("y"));
        { auto gone = std::move(ch.tx); }
        Seen seen;
        CancelHandle cancel;
        // No number ends this stream. The sender is gone, so the two queued texts are read and
        // merged first, then flushed as one before Closed is returned.
        EXPECT_EQ(forward_throttled(ch.rx, cancel, text_throttle(seen, 1h)), ForwardEnd::Closed);
        EXPECT_EQ(seen.get(), std::vector<std::string>{"text:xy"});
    }
    {
        auto ch = unbounded_channel<Event>();
        ch.tx.send(std::string("x"));
        ch.tx.send(1);
        Seen seen;
        CancelHandle cancel;
        // Triggered before the run starts: both events are already queued, yet neither the text
        // nor the number may come out.
        cancel.trigger();
        EXPECT_EQ(forward_throttled(ch.rx, cancel, text_throttle(seen, 1h)), ForwardEnd::Cancelled);
        EXPECT_TRUE(seen.get().empty());
    }
}

TEST(ThrottledForwarder, PendingTextLeavesOnTheTickWhileTheProducerIsSilent) {
    auto ch = unbounded_channel<Event>();
    Seen seen;
    CancelHandle cancel;
    // Starts with a value the test does not expect, so Finished must come from the thread; it is
    // read after the join and needs no lock.
    ForwardEnd end = ForwardEnd::Cancelled;
    std::thread forwarder(
        [&] { end = forward_throttled(ch.rx, cancel, text_throttle(seen, 10ms)); });
    ch.tx.send(std::string("first"));
    // No further event comes: only the tick can send it.
    ASSERT_TRUE(seen.wait_for_count(1));
    EXPECT_EQ(seen.get()[0], "text:first");
    ch.tx.send(-1);
    forwarder.join();
    EXPECT_EQ(end, ForwardEnd::Finished);
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"text:first", "event:-1"}));
}

TEST(ThrottledForwarder, ProgressKeepsOnlyTheLatestValuePerTick) {
    // A download's progress: a later value replaces the earlier one.
    auto ch = unbounded_channel<std::variant<double, bool>>();
    for (double f : {0.1, 0.2, 0.7}) ch.tx.send(f);
    ch.tx.send(true);
    Throttle<std::variant<double, bool>, double> t;
    t.tick = 1h;
    t.merge = [](std::variant<double, bool>& e, double& latest) {
        if (auto* f = std::get_if<double>(&e)) {
            latest = *f;
            return true;
        }
        return false;
    };
    std::vector<double> shown;
    bool done = false;
    t.flush = [&](double f) { shown.push_back(f); };
    // The bool is not merged: it first pushes out the pending 0.7 and then arrives here, where the
    // assignment's value, true, ends the run.
    t.pass = [&](std::variant<double, bool>) { return done = true; };
    CancelHandle cancel;
    EXPECT_EQ(forward_throttled(ch.rx, cancel, t), ForwardEnd::Finished);
    EXPECT_EQ(shown, std::vector<double>{0.7});
    EXPECT_TRUE(done);
}
