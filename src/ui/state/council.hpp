#pragma once
// The chat composer's draft autosave (kept under the council's setting key).
#include <string_view>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

inline constexpr std::string_view kCouncilDraftKey = "council_draft_v1";

// On a UI tick: the job writing the draft when it is dirty, no save of it is running and the
// last edit is at least 500 ms old.
AppTask save_council_draft(AppState& s, Instant tick);
// The dirty draft's save now, whatever the time since the edit (the window closes).
AppTask flush_council_draft(AppState& s);
// The job writing the composer as the draft.
AppTask save_council_draft_text(AppState& s);

}  // namespace tarnvik::ui::state
