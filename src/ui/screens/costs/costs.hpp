#pragma once
// The Costs screen's state and its one job: the rollup, read on the blocking pool whenever
// the screen opens or a turn ends, replaces the one on screen when it arrives.
#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/common/text_result.hpp"
#include "ui/common/usage_records.hpp"

namespace tarnvik::ui::costs {

struct CostsState {
    // Every cost event, summed per model; replaced whole when a load arrives.
    common::UsageRollup rollup;
};

// What the load job brings back: the rollup, or the database failure's text.
using RollupResult = common::TextResult<common::UsageRollup>;
using CostsTask = runtime::Task<RollupResult>;

// Reads the rollup on the blocking pool (job "costs.load_rollup"); none without a pool.
CostsTask load_rollup_task(const db::DbPool* pool);

// A load's outcome: the rollup replaces the one on screen; a failure is logged and the
// figures on screen stay as they were.
void rollup_loaded(CostsState& s, RollupResult result);

}  // namespace tarnvik::ui::costs
