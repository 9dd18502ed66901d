// The council arms over the council's own state (see update_council_state.hpp).
#include "ui/app/update_council_state.hpp"

#include <algorithm>

namespace tarnvik::ui::app {

void council_update(state::CouncilState& c, state::msg::CouncilBriefChanged m) {
    c.brief = std::move(m.text);
}

void council_update(state::CouncilState& c, state::msg::CouncilClearResearch) {
    c.evidence.reset();
}

// Closing the box keeps the typed objection, so opening it again shows the same text.
void council_update(state::CouncilState& c, state::msg::CouncilObjectionToggle) {
    c.objection_open = !c.objection_open;
}

void council_update(state::CouncilState& c, state::msg::CouncilObjectionChanged m) {
    c.objection = std::move(m.text);
}

// The objection belongs to the report being dropped, so it goes too. Seats, entries and agreements
// of the run are left in place.
void council_update(state::CouncilState& c, state::msg::CouncilDiscard) {
    c.report.reset();
    c.report_summary.reset();
    c.objection.clear();
    c.objection_open = false;
    c.approved.reset();
}

void council_update(state::CouncilState& c, state::council_event::Phase e) {
    // An empty text keeps the phase already shown.
    if (!e.text.empty()) c.phase = std::move(e.text);
}

void council_update(state::CouncilState& c, state::council_event::Seat e) {
    // The role is the key: the first event of a role adds a row and later ones update it, so rows
    // keep their order of arrival.
    auto it = std::find_if(c.seats.begin(), c.seats.end(),
                           [&](const state::SeatStatus& st) { return st.role == e.role; });
    if (it == c.seats.end()) {
        // These values are positional and must follow the order of SeatStatus's members.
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

void council_update(state::CouncilState& c, state::council_event::Position e) {
    // Positions are only appended, so a role that speaks in rounds 1 and 2 has two entries.
    c.entries.push_back({e.brain_id, e.model, e.content, e.role, e.round, e.vote});
}

void council_update(state::CouncilState& c, state::council_event::Agreement e) {
    c.agreements.push_back(e.summary);
}

}  // namespace tarnvik::ui::app
