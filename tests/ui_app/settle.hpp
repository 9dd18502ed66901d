#pragma once
// Runs a task the way the window does, on the test's thread: every job here, each message it
// yields through the update, then the tasks those return, until nothing is left. Jobs named
// in `skip` (a stream, a deliberation) are left out.
#include <initializer_list>
#include <string>
#include <string_view>

#include "ui/app/update.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::testing {

inline void settle_app(state::AppState& s, state::AppTask task,
                       std::initializer_list<std::string_view> skip = {}, int rounds = 16) {
    std::vector<state::AppTask> queue;
    queue.push_back(std::move(task));
    while (!queue.empty() && rounds-- > 0) {
        std::vector<state::AppTask> next;
        for (auto& t : queue) {
            for (auto& job : t.jobs()) {
                bool skipped = false;
                for (auto name : skip) skipped = skipped || job.name == name;
                if (skipped) continue;
                if (auto m = job.run()) next.push_back(app::app_update(s, std::move(*m)));
            }
        }
        queue = std::move(next);
    }
}

}  // namespace tarnvik::ui::testing
