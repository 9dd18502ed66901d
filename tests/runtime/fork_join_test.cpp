// run_parts: every part runs exactly once, on the caller and the helpers; a call from the
// only thread of its own pool finishes on the caller alone; a part that throws is reported
// to the caller after the other parts ran.
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fork_join.hpp"
#include "runtime/pool.hpp"

using namespace tarnvik::runtime;

TEST(RunParts, EveryPartRunsOnceForAnyNumberOfHelpers) {
    ThreadPool pool("parts", 4);
    for (size_t parts : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
        for (size_t helpers : {size_t{0}, size_t{1}, size_t{3}, size_t{16}}) {
            std::vector<std::atomic<int>> runs(parts);
            run_parts(pool, parts, helpers, [&](size_t i) { runs[i].fetch_add(1); });
            for (size_t i = 0; i < parts; ++i) {
                ASSERT_EQ(runs[i].load(), 1)
                    << parts << " parts, " << helpers << " helpers, #" << i;
            }
        }
    }
}

TEST(RunParts, ACallFromThePoolsOnlyThreadRunsEveryPartOnItself) {
    // The pool's one thread is the caller, so the helpers stay queued until it returns; a
    // caller that waited for them would never return.
    ThreadPool pool("one", 1);
    std::promise<std::set<std::thread::id>> ran_on;
    std::promise<std::thread::id> caller;
    pool.submit([&] {
        caller.set_value(std::this_thread::get_id());
        std::mutex mu;
        std::set<std::thread::id> ids;
        run_parts(pool, 64, 4, [&](size_t) {
            std::lock_guard lock(mu);
            ids.insert(std::this_thread::get_id());
        });
        ran_on.set_value(ids);
    });
    const std::thread::id id = caller.get_future().get();
    const std::set<std::thread::id> ids = ran_on.get_future().get();
    EXPECT_EQ(ids, std::set<std::thread::id>{id});
}

TEST(RunParts, AThrowingPartReachesTheCallerAfterTheOthersRan) {
    ThreadPool pool("throws", 4);
    std::vector<std::atomic<int>> runs(40);
    EXPECT_THROW(run_parts(pool, runs.size(), 3,
                           [&](size_t i) {
                               runs[i].fetch_add(1);
                               if (i == 5) throw std::runtime_error("part 5");
                           }),
                 std::runtime_error);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}
