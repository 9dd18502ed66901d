// The approval of a recorded report (see council.hpp).
#include "ui/state/council.hpp"

namespace tarnvik::ui::state {

void promote_approved_plan(AppState& s, const std::filesystem::path&) {
    s.standin_calls.push_back("promote_approved_plan");
}

}  // namespace tarnvik::ui::state
