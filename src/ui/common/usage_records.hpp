#pragma once
// The per-model summary of the recorded brain costs that the Costs screen draws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/common/record_macros.hpp"

namespace tarnvik::ui::common {

// One model's share of the cost events. `model` is the stored text exactly ("—" gathers the
// rows without one); `cost_usd` is absent when the model has no known price.
TARNVIK_RECORD(ModelUsage, (std::string, model), (uint64_t, events), (int64_t, tokens),
               (std::optional<double>, cost_usd))

// Every cost event of the telemetry table: the models by tokens (largest first, ties by the
// model seen most recently), the priced total and the event and token totals.
TARNVIK_RECORD(UsageRollup, (std::vector<ModelUsage>, models), (double, total_cost_usd),
               (uint64_t, cost_events), (int64_t, total_tokens))

}  // namespace tarnvik::ui::common
