#pragma once
// The council screen's state (the shell holds it in `AppState::council`): the brief, the
// live seats and transcript of a run, its report and the research evidence attached.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/catalog.hpp"
#include "ai/council/budget.hpp"
#include "db/council/ledger.hpp"
#include "runtime/cancel.hpp"
#include "runtime/serial_lane.hpp"
#include "ui/common/control_writes.hpp"
#include "ui/common/council_records.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::council {

struct SeatStatus {
    std::string role;
    std::string model;
    std::optional<std::string> fallback_from;
    std::optional<std::string> error;
    common::SeatPhase phase = common::SeatPhase::Waiting;
    uint8_t round = 0;
};

struct CouncilEntry {
    std::string brain_id;
    std::string model;
    std::string content;
    std::string role;
    uint8_t round = 0;
    std::optional<float> vote;
};

struct CouncilEvidence {
    std::string bundle_id;
    std::string text;
    std::optional<std::string> source_task_id;
};

struct SeatBrainOption {
    std::string id;
    std::string label;
};

// The saves of one seat's brain: the picker's writes, and the id the database holds as far
// as they know (what the saved choice goes back to when the last of them fails).
struct SeatWrites {
    common::ControlWrites picker;
    std::optional<std::string> saved;
};

// A launch whose ledger task is being opened: what the run starts with once it is.
struct CouncilLaunch {
    std::string task_id;
    std::string brief;
    std::vector<ai::BrainEntry> seats;
    ai::council::CouncilBudget budget;
    std::optional<std::string> addendum;
    // Set when the run was stopped before its task opened: the task is closed so once open.
    std::optional<db::council::RunClose> stopped;
};

struct CouncilState {
    std::string brief;
    // The trimmed brief as the running (or last) run was launched with: what is recorded,
    // titled and promoted, whatever the brief field holds since.
    std::string run_brief;
    std::string phase;
    std::vector<CouncilEntry> entries;
    std::vector<common::AgreementSummary> agreements;
    std::string objection;
    std::vector<SeatStatus> seats;
    std::vector<SeatBrainOption> brain_options;
    std::array<std::string, 4> seat_brain_ids;
    std::optional<std::string> report;
    std::optional<common::AgreementSummary> report_summary;
    std::optional<common::UiText> error;
    std::optional<CouncilEvidence> evidence;
    std::optional<std::string> task_id;
    size_t memory_count = 0;
    // Model calls the engine reported with the run's Report or Failed.
    uint64_t calls_used = 0;
    bool running = false;
    std::optional<bool> approved;  // unset until a plan is approved; a Discard clears it
    bool promoting = false;        // an approval's job has not reported yet
    bool objection_open = false;
    std::optional<runtime::CancelHandle> cancel;
    std::optional<std::string> session_id;
    // The saved brain id per seat (read at boot, kept current by the seat saves).
    std::array<std::optional<std::string>, 4> saved_seat_ids;
    // The seat saves per seat, each on the blocking pool in the order of the presses: a
    // picker whose last save failed shows the stored brain again.
    std::array<SeatWrites, 4> seat_writes;
    std::shared_ptr<runtime::SerialLane> seat_lane = runtime::new_serial_lane();
    // The ledger writes of a run keep their order: the launch waits for its task, and a close
    // asked for while the run is being recorded waits for the recording.
    std::optional<CouncilLaunch> launch;
    // The task whose run is being recorded (its recording has not reported yet).
    std::optional<std::string> recording;
    std::vector<db::council::RunClose> queued_closes;
    // APROVAR was pressed while the report was being recorded: carried out once it is.
    bool approve_pending = false;
};

}  // namespace tarnvik::ui::council
