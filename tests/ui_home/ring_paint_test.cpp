// The ring gauge painted offscreen: the dashes of its track as they reach the screen.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_app.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/screens/home/ring_gauge.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::home {
namespace {

constexpr double kPi = std::numbers::pi;

class RingPaintTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
};

// How far a pixel stands out from the ground: its colour and alpha against those of the
// ground a few pixels outside the track, at the same angle.
double ink(const QImage& img, double cx, double cy, double r, double angle) {
    auto at = [&](double radius) {
        return img.pixelColor(static_cast<int>(std::lround(cx + radius * std::cos(angle))),
                              static_cast<int>(std::lround(cy + radius * std::sin(angle))));
    };
    const QColor on = at(r), off = at(r + 8);
    auto premultiplied = [](const QColor& c, int channel) { return channel * c.alpha() / 255.0; };
    return std::fabs(premultiplied(on, on.red()) - premultiplied(off, off.red())) +
           std::fabs(premultiplied(on, on.green()) - premultiplied(off, off.green())) +
           std::fabs(premultiplied(on, on.blue()) - premultiplied(off, off.blue())) +
           std::fabs(on.alpha() - off.alpha());
}

// The share of the track's circle that is painted, weighing each point by its ink against
// the most inked point: about 2/9 for 2 px dashes every 9 px, twice that and more when each
// dash grows round ends. The top, where the orbiting dot sits at t = 0, is left out.
double painted_share(const QImage& img, double cx, double cy, double r) {
    constexpr double step = 0.25;  // px of arc
    const double skip = 0.45;      // rad either side of 12 o'clock
    std::vector<double> inks;
    for (double s = (-kPi / 2 + skip) * r; s < (3 * kPi / 2 - skip) * r; s += step)
        inks.push_back(ink(img, cx, cy, r, s / r));
    double most = 0, sum = 0;
    for (double v : inks) {
        most = std::max(most, v);
        sum += v;
    }
    return most > 0 ? sum / (most * static_cast<double>(inks.size())) : 0;
}

// Each dash of the track reaches the screen as a short tick with a wide gap after it, not
// as a capsule that eats most of the gap.
TEST_F(RingPaintTest, TheTrackShowsShortTicksWithWideGaps) {
    for (const bool dark : {true, false}) {
        kit::qt::Host host(theme::build_app_theme(dark));
        host.render(ring_gauge_view({0.0f, 0.0f, false}, 230));
        const QImage img = kit::qt::grab(host, 230, 230);
        const double share = painted_share(img, 115, 115, 97);
        EXPECT_GT(share, 0.12) << dark;  // the track is drawn
        EXPECT_LT(share, 0.40) << dark;
    }
}

}  // namespace
}  // namespace tarnvik::ui::home
