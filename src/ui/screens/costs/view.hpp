#pragma once
// The Costs screen: the cost events, tokens, models and estimated spend recorded by the
// brains, then one card per model with its calls, tokens, cost and share of the tokens.
#include <cstdint>
#include <string>

#include "ui/common/usage_records.hpp"
#include "ui/kit/element.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::costs {

// A pure view: it emits nothing.
kit::Widget cost_rollup_view(const theme::ThemePalette& pal, const common::UsageRollup& rollup);

// "$0.0125": four decimals, whatever the size.
std::string format_usd(double usd);

// A model's share of the bar: its tokens over the largest (at least 1), within 0..1.
float token_share(int64_t tokens, int64_t largest);

}  // namespace tarnvik::ui::costs
