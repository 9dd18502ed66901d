#pragma once
// The council's services as the shell calls them: the draft and seat settings, the launch
// of a run as a ledger task with its deliberation task, the recording of a finished run,
// the closing of its task, and the promotion of an approved report to a plan file and a
// decision memory.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The brain catalogue the council's seats choose from (the custom brains of the panels).
std::vector<BrainEntry> council_brain_catalog(const AppState& s);
// The saved brain id per seat; none without a pool, a connection or the key. Read at boot
// into `council_saved_seats`, which the saves keep current.
std::array<std::optional<std::string>, 4> load_council_seat_models(
    const std::optional<db::DbPool>& pool);
// Points every seat at a brain of the current catalogue (saved choice, current choice,
// default, in that order) and rebuilds the pickers' options.
void refresh_council_seat_brains(AppState& s);
// Keeps the seat's choice and returns the job writing `council_seat_model_v1_{seat}`.
AppTask save_council_seat_model(AppState& s, size_t seat, std::string_view brain_id);
// One brain id per seat from the catalogue: each seat's preferred providers first, else
// round-robin over the catalogue.
std::array<std::string, 4> default_council_seat_brains(const std::vector<BrainEntry>& catalogue);

// Opens the run's ledger task and returns the deliberation task (none when refused; the
// reason is in `council.error`).
AppTask start_council_deliberation(AppState& s, std::optional<std::string> addendum);

// Terminal status of a council ledger task.
enum class CouncilTaskStatus { Cancelled, Failed };
void close_council_task(AppState& s, CouncilTaskStatus status, std::string_view stop_reason,
                        std::string_view detail);

// Stores the finished run; an error text when that failed.
std::optional<std::string> record_council_deliberation(AppState& s);

// The approve button: the plan file in `workspace` (default: the current directory), the
// decision memory and the ledger operation around them, here and now.
void promote_approved_plan(AppState& s, const std::filesystem::path& workspace = {});
// The same as a job on the blocking pool, completing with council_msg::PlanPromoted; nothing
// while one runs, and the refusals that need no database are shown at once.
AppTask promote_approved_plan_task(AppState& s, const std::filesystem::path& workspace = {});
// Applies a promotion's outcome to the report it was started for.
void plan_promoted(AppState& s, const council_msg::PlanPromoted& m);

}  // namespace tarnvik::ui::state
