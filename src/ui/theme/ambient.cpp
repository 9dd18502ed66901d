/*
 * Paints the background as translucent shapes and keeps the result in a cache shared by all copies
 * of AmbientCache. The widget's program asks that cache for geometry on each draw, and only a
 * rebuild runs the painting functions. A rebuild paints the glows first, with the light theme's
 * bands beneath them, and the grain last. Positions and radii are fractions of the canvas, so the
 * picture scales with the window.
 */
#include "ui/theme/ambient.hpp"

#include <algorithm>

#include "ui/theme/styles.hpp"

namespace tarnvik::ui::theme {

using kit::Color;
using kit::Frame;

struct AmbientCache::Impl {
    kit::Cache cache;
    // Empty until the first draw, and an empty value differs from both true and false.
    std::optional<bool> dark;
};

AmbientCache::AmbientCache() : impl_(std::make_shared<Impl>()) {}
void AmbientCache::clear() {
    impl_->cache.clear();
}
bool AmbientCache::is_empty() const {
    return impl_->cache.is_empty();
}
uint64_t AmbientCache::fills() const {
    return impl_->cache.fills();
}

kit::GeometryRef AmbientCache::draw(kit::Size size, bool dark) {
    // The inner cache is given the size but not the darkness, so a theme change must clear it here
    // or the old theme's geometry would be replayed.
    if (impl_->dark != dark) {
        impl_->dark = dark;
        impl_->cache.clear();
    }
    return impl_->cache.draw(size, [dark](Frame& f) {
        if (dark) {
            draw_dark_glows(f);
        } else {
            draw_ambient_background(f);
        }
        draw_film_grain(f, dark);
    });
}

void draw_radial_glow(Frame& frame, Color color, float cx, float cy, float radius, float alpha) {
    constexpr int kDiscs = 26;
    // The discs overlap at the centre, where their small alphas add up to roughly the requested
    // one: 0.16 is split into 26 layers of about 0.006.
    Color c = color.alpha(alpha / kDiscs);
    for (int i = 0; i < kDiscs; ++i) {
        // Disc 13 has half the radius. The floor acts only on the last disc, where 1 - 25/26 is
        // about 0.038 and 0.06 is used.
        float r = radius * std::max(1.0f - static_cast<float>(i) / kDiscs, 0.06f);
        frame.fill_circle({cx, cy}, r, c);
    }
}

void draw_dark_glows(Frame& frame) {
    // Radii follow the shorter side: on 1000 x 600 the mint glow sits at (160, 528) with radius
    // 330.
    float w = frame.size().width, h = frame.size().height, m = std::min(w, h);
    draw_radial_glow(frame, fixed::kMint, 0.16f * w, 0.88f * h, 0.55f * m, 0.16f);
    draw_radial_glow(frame, fixed::kInfoBlue, 0.92f * w, 0.42f * h, 0.48f * m, 0.1f);
    draw_radial_glow(frame, Color{0.55f, 0.70f, 0.85f, 1}, 0.55f * w, 0.10f * h, 0.6f * m, 0.05f);
}

void draw_ambient_background(Frame& frame) {
    float w = frame.size().width, h = frame.size().height, m = std::min(w, h);
    frame.fill_rect({0, 0, w, h}, Color{0, 0.42f, 0.38f, 0.07f});
    frame.fill_rect({0, 0, w, h / 2}, fixed::kMint.alpha(0.03f));
    frame.fill_rect({0, h / 2, w, h / 2}, fixed::kInfoBlue.alpha(0.03f));
    draw_radial_glow(frame, fixed::kMint, 0.85f * w, 0.15f * h, 0.55f * m, 0.035f);
    draw_radial_glow(frame, fixed::kInfoBlue, 0.12f * w, 0.88f * h, 0.52f * m, 0.03f);
    draw_radial_glow(frame, fixed::kMint, 0.5f * w, 0.55f * h, 0.6f * m, 0.022f);
}

uint32_t film_grain_count(float w, float h, bool dark) {
    // The negated comparisons also turn away NaN, which would pass a plain "less than 1" test.
    if (!(w >= 1.0f) || !(h >= 1.0f)) return 0;
    // A 1300 x 800 canvas gets 4000 squares in the dark theme and 6933 in the light one, the
    // fraction being cut off.
    float n = dark ? std::min(w * h / 260.0f, 9000.0f) : std::min(w * h / 150.0f, 16000.0f);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

void draw_film_grain(Frame& frame, bool dark) {
    float w = frame.size().width, h = frame.size().height;
    uint32_t count = film_grain_count(w, h, dark);
    if (count == 0) return;
    float side = dark ? 1.4f : 1.5f;
    Color c = dark ? Color{1, 1, 1, 0.028f} : Color{0.1f, 0.14f, 0.12f, 0.055f};
    // The generator restarts from the same value on each call. That value must not be zero,
    // because xorshift never leaves zero.
    uint32_t s =
        (uint32_t{'T'} << 24) | (uint32_t{'A'} << 16) | (uint32_t{'R'} << 8) | uint32_t{'N'};
    auto step = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (uint32_t i = 0; i < count; ++i) {
        // x takes the first number and y the second, so swapping or adding a step changes the
        // whole pattern. The quotient lies in 0 to 0.9999, which keeps each square's corner inside
        // the canvas.
        float x = static_cast<float>(step() % 10000) / 10000.0f * w;
        float y = static_cast<float>(step() % 10000) / 10000.0f * h;
        frame.fill_rect({x, y, side, side}, c);
    }
}

namespace {
class AmbientProgram final : public kit::CanvasProgram<kit::Never> {
  public:
    explicit AmbientProgram(AmbientCache cache) : cache_(std::move(cache)) {}
    std::vector<kit::GeometryRef> draw(std::any&, const kit::Theme& theme, kit::Rect bounds,
                                       std::optional<kit::Point>) const override {
        return {cache_.draw({bounds.width, bounds.height}, theme.is_dark())};
    }

  private:
    // Mutable because the program's draw is const while the cache's is not. The copy shares its
    // Impl with the state's cache, so a newly built widget reuses the existing geometry.
    mutable AmbientCache cache_;
};
}  // namespace

kit::Widget ambient_background(const AmbientCache& cache) {
    return kit::canvas<kit::Never>(std::make_shared<AmbientProgram>(cache))
        .width(kit::Fill)
        .height(kit::Fill);
}

}  // namespace tarnvik::ui::theme
