// The council screen's update: the dispatch over its messages and their arms.
#include "ui/screens/council/update.hpp"

#include <algorithm>
#include <utility>

#include "ui/kit/dispatch.hpp"

namespace tarnvik::ui::council {
namespace {

namespace cm = state::council_msg;
namespace ce = state::council_event;
using state::CouncilState;

namespace event_arms {

void arm(CouncilState& c, ce::Phase e) {
    council_update(c, std::move(e));
}
void arm(CouncilState& c, ce::Seat e) {
    council_update(c, std::move(e));
}
void arm(CouncilState& c, ce::Position e) {
    council_update(c, std::move(e));
}
void arm(CouncilState& c, ce::Agreement e) {
    council_update(c, std::move(e));
}
// The shell's arm takes the report and a failure: they close the ledger task.
void arm(CouncilState&, ce::Report) {}
void arm(CouncilState&, ce::Failed) {}

}  // namespace event_arms

namespace arms {

void arm(CouncilState& c, cm::BriefChanged m) {
    c.brief = std::move(m.text);
}

void arm(CouncilState& c, cm::ClearResearch) {
    c.evidence.reset();
}

void arm(CouncilState& c, cm::ObjectionToggle) {
    c.objection_open = !c.objection_open;
}

void arm(CouncilState& c, cm::ObjectionChanged m) {
    c.objection = std::move(m.text);
}

void arm(CouncilState& c, cm::Discard) {
    c.report.reset();
    c.report_summary.reset();
    c.objection.clear();
    c.objection_open = false;
    c.approved.reset();
}

void arm(CouncilState& c, cm::Event m) {
    // A cancelled or earlier run may still be sending: only the running run's events count.
    if (!council_event_is_current(c, m.event)) return;
    constexpr auto kEventArms =
        [](CouncilState& s,
           auto&& e) -> decltype(event_arms::arm(s, std::forward<decltype(e)>(e))) {
        return event_arms::arm(s, std::forward<decltype(e)>(e));
    };
    kit::dispatch(c, std::move(m.event), kEventArms);
}

void arm(CouncilState& c, cm::MemoryRecalled m) {
    if (c.running && c.task_id == m.run_id) c.memory_count = m.count;
}

// The shell's arm takes these: they need the application's pool, credentials, settings,
// clipboard, ledger or other screens.
void arm(CouncilState&, cm::SeatModelChanged) {}
void arm(CouncilState&, cm::ResetSeatModels) {}
void arm(CouncilState&, cm::Start) {}
void arm(CouncilState&, cm::Cancel) {}
void arm(CouncilState&, cm::Approve) {}
void arm(CouncilState&, cm::Resend) {}
void arm(CouncilState&, cm::CopyEntry) {}
void arm(CouncilState&, cm::CopyReport) {}
void arm(CouncilState&, cm::PlanPromoted) {}
void arm(CouncilState&, cm::OpenBrains) {}
void arm(CouncilState&, cm::CommissionResearch) {}

}  // namespace arms

// Every council message has its overload of `arms::arm`.
constexpr auto kArms = [](CouncilState& s,
                          auto&& m) -> decltype(arms::arm(s, std::forward<decltype(m)>(m))) {
    return arms::arm(s, std::forward<decltype(m)>(m));
};

}  // namespace

void council_update(CouncilState& c, state::CouncilMessage m) {
    kit::dispatch(c, std::move(m), kArms);
}

bool council_event_is_current(const CouncilState& c, const state::CouncilEvent& event) {
    return c.running && c.task_id && event.run_id == *c.task_id;
}

void council_update(CouncilState& c, ce::Phase e) {
    if (!e.text.empty()) c.phase = std::move(e.text);
}

void council_update(CouncilState& c, ce::Seat e) {
    auto it = std::find_if(c.seats.begin(), c.seats.end(),
                           [&](const state::SeatStatus& st) { return st.role == e.role; });
    if (it == c.seats.end()) {
        c.seats.push_back({e.role, e.model, e.fallback_from, e.error, e.phase, e.round});
        return;
    }
    it->model = e.model;
    it->phase = e.phase;
    it->round = e.round;
    it->fallback_from = e.fallback_from;
    // A fallback notice without an error keeps the error the seat already had.
    if (!(e.fallback_from && !e.error)) it->error = e.error;
}

void council_update(CouncilState& c, ce::Position e) {
    c.entries.push_back({e.brain_id, e.model, e.content, e.role, e.round, e.vote});
}

void council_update(CouncilState& c, ce::Agreement e) {
    c.agreements.push_back(e.summary);
}

}  // namespace tarnvik::ui::council
