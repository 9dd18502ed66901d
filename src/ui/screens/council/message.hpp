#pragma once
// The council screen's messages: the variants of `CouncilMessage`, in their fixed order. The
// shell wraps the type in one variant of `Message`. The screen's update applies the ones that
// change its own state; the shell's arm takes first those that need the whole application
// (the launch, the ledger, the copies, the seat settings, the report and a failure of a run).
// `OpenBrains` and `CommissionResearch` are the view's ways out of the screen: the shell
// turns them into its navigation and its research hand-off.
#include <optional>
#include <string>
#include <variant>

#include "ui/common/council_records.hpp"
#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"

#define TARNVIK_COUNCIL_MESSAGES(X, Y, c)                                                        \
    X(c, BriefChanged, (std::string, text))                                                      \
    Y(c, SeatModelChanged, (size_t, seat), (std::string, brain_id))                              \
    Y(c, ResetSeatModels)                                                                        \
    Y(c, ClearResearch)                                                                          \
    Y(c, Start, (std::optional<std::string>, addendum))                                          \
    Y(c, Cancel)                                                                                 \
    Y(c, Event, (CouncilEvent, event, noinit))                                                   \
    Y(c, Approve)                                                                                \
    Y(c, ObjectionToggle)                                                                        \
    Y(c, ObjectionChanged, (std::string, text))                                                  \
    Y(c, Resend)                                                                                 \
    Y(c, Discard)                                                                                \
    Y(c, CopyEntry, (size_t, index))                                                             \
    Y(c, CopyReport)                                                                             \
    Y(c, MemoryRecalled, (std::string, run_id), (size_t, count))                                 \
    Y(c, PlanPromoted, (std::string, task_id), (bool, approved), (std::optional<UiText>, error)) \
    Y(c, OpenBrains)                                                                             \
    Y(c, CommissionResearch, (std::string, brief))

namespace tarnvik::ui::state {

// The council screen: its brief, seats, run, report and decision.
TARNVIK_DECLARE_SUM_TYPE(CouncilMessage, council_msg, TARNVIK_COUNCIL_MESSAGES)
static_assert(std::variant_size_v<CouncilMessage::Variant> == 18);

}  // namespace tarnvik::ui::state
