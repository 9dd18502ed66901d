#pragma once
// Running the memory screen's tasks as the shell does: every job on its pool, each
// completion message collected.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ui/screens/memory/zuveza_panel.hpp"

namespace tarnvik::ui::memory::testing {

inline std::vector<ZuvezaPanelMessage> run_jobs(ZuvezaTask task) {
    struct Inbox {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<ZuvezaPanelMessage> got;
    };
    auto inbox = std::make_shared<Inbox>();
    const size_t expected = task.size();
    runtime::run_task<ZuvezaPanelMessage>(std::move(task), [inbox](ZuvezaPanelMessage m) {
        std::lock_guard<std::mutex> lock(inbox->mu);
        inbox->got.push_back(std::move(m));
        inbox->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(inbox->mu);
    const bool all = inbox->cv.wait_for(lock, std::chrono::seconds(60),
                                        [&] { return inbox->got.size() == expected; });
    EXPECT_TRUE(all) << inbox->got.size() << " of " << expected;
    return std::move(inbox->got);
}

// Applies every message a task yields, and what those give in turn.
inline void settle(ZuvezaPanelState& s, ZuvezaTask task) {
    while (!task.is_none()) {
        ZuvezaTask next;
        for (auto& m : run_jobs(std::move(task)))
            next.and_then(memory_update(s, std::move(m), {}).task);
        task = std::move(next);
    }
}

}  // namespace tarnvik::ui::memory::testing
