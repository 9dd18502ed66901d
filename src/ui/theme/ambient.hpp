#pragma once
// The ambient background behind every screen: faint bands (light theme only), a few large
// radial glows and a film grain of tiny squares, drawn once into a geometry cache and
// replayed until the size or the theme's darkness changes.
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/kit/canvas.hpp"

namespace tarnvik::ui::theme {

// The cache the application state owns; copies share it. Besides the geometry and the size
// it was made for it remembers the darkness of the theme it last drew for.
class AmbientCache {
  public:
    AmbientCache();
    // Drops the geometry (the theme toggle does this), so the next draw rebuilds it.
    void clear();
    bool is_empty() const;
    uint64_t fills() const;
    // The geometry for this size and theme, rebuilt when either changed.
    kit::GeometryRef draw(kit::Size size, bool dark);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// 26 discs from the largest to the smallest: disc i has radius R * max(1 - i/26, 0.06) and
// the colour at alpha a / 26.
void draw_radial_glow(kit::Frame& frame, kit::Color color, float cx, float cy, float radius,
                      float alpha);
// The dark theme's three glows.
void draw_dark_glows(kit::Frame& frame);
// The light theme's bands and three glows.
void draw_ambient_background(kit::Frame& frame);
// Squares from a fixed-seed xorshift generator, so one size always gets one pattern.
void draw_film_grain(kit::Frame& frame, bool dark);
// How many grain squares a w x h canvas gets (dark: w*h/260 up to 9000; light: w*h/150
// up to 16000; none below one pixel).
uint32_t film_grain_count(float w, float h, bool dark);

// The canvas element, filling its place and drawing through `cache`.
kit::Widget ambient_background(const AmbientCache& cache);

}  // namespace tarnvik::ui::theme
