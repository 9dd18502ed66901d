#pragma once
// The council screen's update: every council message has its one arm here. The run's ledger
// writes, the recall and the deliberation are the screen's jobs (jobs.hpp); what crosses
// screens (the Brains route, the research hand-off, the copies, the History list, the seat
// settings) leaves as requests to the shell.
#include <string_view>

#include "runtime/task.hpp"
#include "ui/common/council_records.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/council/context.hpp"
#include "ui/screens/council/message.hpp"
#include "ui/screens/council/state.hpp"

namespace tarnvik::ui::council {

using CouncilTask = runtime::Task<council::CouncilMessage>;
using CouncilUpdate = shell::ScreenUpdate<council::CouncilMessage>;

CouncilUpdate council_update(council::CouncilState& c, council::CouncilMessage m,
                             const CouncilContext& ctx);

// Whether an event belongs to the run in progress (a cancelled or earlier run's do not).
bool council_event_is_current(const council::CouncilState& c, const common::CouncilEvent& event);

// Stops the run in progress (or the launch waiting for its task): its ledger task is closed
// as cancelled with `stop_reason` and `detail`, its engine told to stop. The shell's new
// session calls it; the cancel button's arm does the same with its own texts.
CouncilTask end_run(council::CouncilState& c, const CouncilContext& ctx,
                    std::string_view stop_reason, std::string_view detail);

// A research bundle handed over as the run's evidence: a blank brief becomes the research's
// question, and the last error goes.
void take_research_evidence(council::CouncilState& c, std::string_view question,
                            council::CouncilEvidence evidence);

}  // namespace tarnvik::ui::council
