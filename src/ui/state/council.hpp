#pragma once
// The council's services as the shell calls them. The draft and seat settings are done for
// real; the run itself is a stand-in until the council issue builds it: it reports at once
// that the council is not available yet.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

inline constexpr std::string_view kCouncilDraftKey = "council_draft_v1";

// On a UI tick: writes the draft when it is dirty and the last edit is at least 500 ms old.
void save_council_draft(AppState& s, Instant tick);
// Writes the composer as the draft at once.
void save_council_draft_text(AppState& s);

AppTask start_council_deliberation(AppState& s, std::optional<std::string> addendum);

// Terminal status of a council ledger task.
enum class CouncilTaskStatus { Cancelled, Failed };
void close_council_task(AppState& s, CouncilTaskStatus status, std::string_view stop_reason,
                        std::string_view detail);

// Stores the finished run; an error text when that failed.
std::optional<std::string> record_council_deliberation(AppState& s);
void promote_approved_plan(AppState& s);

// Writes `council_seat_model_v1_{seat}` = brain id.
void save_council_seat_model(AppState& s, size_t seat, std::string_view brain_id);

// One brain id per seat from the catalogue: each seat's preferred providers first, else
// round-robin over the catalogue.
std::array<std::string, 4> default_council_seat_brains(const std::vector<BrainEntry>& catalogue);

}  // namespace tarnvik::ui::state
