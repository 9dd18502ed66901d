/*
 * Keeps gradient stops sorted as they are inserted and compares gradients by angle and the stops
 * in use.
 */
#include "ui/kit/color.hpp"

#include <cmath>

namespace tarnvik::ui::kit {

LinearGradient& LinearGradient::add_stop(float offset, Color color) {
    // NaN would pass both range comparisons, hence the finite test.
    if (!std::isfinite(offset) || offset < 0.0f || offset > 1.0f || count_ >= kMaxStops)
        return *this;
    int i = count_;
    // Inserting 0.5 into 0, 0.5, 1 shifts only 1, so the new stop follows its equal.
    while (i > 0 && stops_[static_cast<size_t>(i - 1)].offset > offset) {
        stops_[static_cast<size_t>(i)] = stops_[static_cast<size_t>(i - 1)];
        --i;
    }
    stops_[static_cast<size_t>(i)] = ColorStop{offset, color};
    ++count_;
    return *this;
}

bool LinearGradient::operator==(const LinearGradient& o) const {
    if (angle_ != o.angle_ || count_ != o.count_) return false;
    for (int i = 0; i < count_; ++i) {
        if (!(stops_[static_cast<size_t>(i)] == o.stops_[static_cast<size_t>(i)])) return false;
    }
    return true;
}

}  // namespace tarnvik::ui::kit
