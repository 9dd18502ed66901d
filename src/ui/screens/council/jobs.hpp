#pragma once
// The council screen's jobs: the seats' saved brains, the run's ledger writes on the
// blocking pool (each reporting back with a council message), the plan's promotion, and the
// deliberation, whose events come back through the context's sink.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/catalog.hpp"
#include "ai/council/deliberation.hpp"
#include "db/council/ledger.hpp"
#include "db/council/promote.hpp"
#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/screens/council/context.hpp"
#include "ui/screens/council/state.hpp"

namespace tarnvik::ui::council {

// The setting key of a seat's saved brain.
std::string seat_model_key(size_t seat);
// The saved brain id per seat; none without a pool, a connection or the key. Read at boot
// into `CouncilState::saved_seat_ids`.
std::array<std::optional<std::string>, 4> load_seat_models(const std::optional<db::DbPool>& pool);
// The screen at boot: nothing convened, the seats' saved brains read.
CouncilState new_council_state(const std::optional<db::DbPool>& pool);
// Points every seat at a brain of `catalogue` (saved choice, current choice, default, in
// that order) and rebuilds the pickers' options.
void refresh_seat_brains(council::CouncilState& c, const std::vector<ai::BrainEntry>& catalogue);

// The run's cost limit: COUNCIL_MAX_COST_USD within 0..10000, else 25.
double council_max_cost_usd();
// The research evidence as the brief's block (the recalled memories go before it, in the job).
std::string evidence_block(const council::CouncilState& c);

// Opens the run's ledger task; completes with TaskOpened.
runtime::Task<council::CouncilMessage> open_task_job(const db::DbPool& pool,
                                                     db::council::RunOpening opening);
// Recalls the memories for the brief, then pulls the engine's stream and forwards its events
// through `sink` (the recall's count first); completes with Finished (the run's id).
runtime::Task<council::CouncilMessage> deliberation_job(ai::council::CouncilRequest request,
                                                        const db::DbPool* pool,
                                                        std::string evidence, CouncilSink sink);
// Records the finished run; completes with RunRecorded.
runtime::Task<council::CouncilMessage> record_job(const db::DbPool& pool,
                                                  db::council::FinishedRun run);
// Closes a run's task (a failure is logged, as nothing waits on it).
runtime::Task<council::CouncilMessage> close_job(const db::DbPool& pool,
                                                 db::council::RunClose close);
// Stores `brain_id` as the seat's brain once the seat saves taken before `place` are done;
// completes with SeatModelStored carrying `ticket`.
runtime::Task<council::CouncilMessage> seat_model_job(const db::DbPool& pool,
                                                      std::shared_ptr<runtime::LanePlace> place,
                                                      size_t seat, std::string brain_id,
                                                      uint64_t ticket);
// The approval's promotion; completes with PlanPromoted.
runtime::Task<council::CouncilMessage> promote_job(const db::DbPool& pool,
                                                   db::council::PlanPromotion in);

}  // namespace tarnvik::ui::council
