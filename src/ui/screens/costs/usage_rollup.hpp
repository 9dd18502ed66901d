#pragma once
// The Costs screen's rollup over every recorded cost event of the telemetry table.
//
// The telemetry rows' grouped sums per model text (db::cost_usage_groups): the calls, the
// tokens, the "in" and "out" counts of the payloads that carry both as integers and the
// tokens of the rows that do not; the built-in prices are applied here per model. A row with both
// counts costs in x input price + out x output price; any other row costs its tokens at the mean of
// the two prices. A model without a known price has no cost and adds nothing to the total.
#include <string>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "ui/common/usage_records.hpp"

namespace tarnvik::ui::costs {

using common::ModelUsage;
using common::UsageRollup;

// Reads the rollup on `conn`; a database failure comes back as its text.
Result<UsageRollup, std::string> load_usage_rollup(db::DbConn& conn);

// The same on a connection of `pool` (waiting at most the pool's checkout time).
Result<UsageRollup, std::string> load_usage_rollup(const db::DbPool& pool);

}  // namespace tarnvik::ui::costs
