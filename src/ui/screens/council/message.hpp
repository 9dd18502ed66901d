#pragma once
// The council screen's messages: the variants of `CouncilMessage`, in their fixed order. The
// shell wraps the type in one variant of `Message` and hands every one to the screen's update
// (update.hpp). `OpenBrains`, `CommissionResearch` and the copies leave the screen as
// requests to the shell. `TaskOpened`, `RunRecorded`, `Finished` and `SeatModelStored` are the
// screen's jobs reporting back: the run's ledger task opened (or refused), the finished run
// recorded (or not), the deliberation job's end, a seat's brain stored (or not: the error and
// SQLite's result code).
#include <optional>
#include <string>
#include <variant>

#include "ui/common/council_records.hpp"
#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"

#define TARNVIK_COUNCIL_MESSAGES(X, Y, c)                                               \
    X(c, BriefChanged, (std::string, text))                                             \
    Y(c, SeatModelChanged, (size_t, seat), (std::string, brain_id))                     \
    Y(c, ResetSeatModels)                                                               \
    Y(c, ClearResearch)                                                                 \
    Y(c, Start, (std::optional<std::string>, addendum))                                 \
    Y(c, Cancel)                                                                        \
    Y(c, Event, (common::CouncilEvent, event, noinit))                                  \
    Y(c, Approve)                                                                       \
    Y(c, ObjectionToggle)                                                               \
    Y(c, ObjectionChanged, (std::string, text))                                         \
    Y(c, Resend)                                                                        \
    Y(c, Discard)                                                                       \
    Y(c, CopyEntry, (size_t, index))                                                    \
    Y(c, CopyReport)                                                                    \
    Y(c, MemoryRecalled, (std::string, run_id), (size_t, count))                        \
    Y(c, PlanPromoted, (std::string, task_id), (bool, approved),                        \
      (std::optional<common::UiText>, error))                                           \
    Y(c, OpenBrains)                                                                    \
    Y(c, CommissionResearch, (std::string, brief))                                      \
    Y(c, TaskOpened, (std::string, task_id), (std::optional<std::string>, failure))     \
    Y(c, RunRecorded, (std::string, task_id), (std::optional<std::string>, session_id), \
      (std::optional<std::string>, error))                                              \
    Y(c, Finished, (std::string, run_id))                                               \
    Y(c, SeatModelStored, (size_t, seat), (std::string, brain_id), (uint64_t, ticket),  \
      (std::optional<std::string>, error), (int, db_code))

namespace tarnvik::ui::council {

// The council screen: its brief, seats, run, report and decision.
TARNVIK_DECLARE_SUM_TYPE(CouncilMessage, council_msg, TARNVIK_COUNCIL_MESSAGES)
static_assert(std::variant_size_v<CouncilMessage::Variant> == 22);

}  // namespace tarnvik::ui::council
