#pragma once
// Small pieces every screen's view shares: the faces by interface language, text and icon
// leaves, the pulsing dot and grouped digits.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/common/records.hpp"
#include "ui/kit/element.hpp"
#include "ui/kit/label.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::layout {

// Labels: JetBrains Mono, or Noto Sans CJK SC when the interface speaks Chinese.
kit::Font mono(kit::FontWeight w = kit::FontWeight::Regular);
// "JetBrains Mono" in every language (texts that stay Latin).
kit::Font fonts_mono_latin(kit::FontWeight w = kit::FontWeight::Regular);
// Headings and figures: Hanken Grotesk, or Noto Sans CJK SC for Chinese.
kit::Font sans(kit::FontWeight w = kit::FontWeight::Regular);
// Prose: Noto Sans CJK SC.
kit::Font prose(kit::FontWeight w = kit::FontWeight::Regular);

// Seconds from `from` to `to`; 0 when `to` lies before `from`.
float seconds_between(state::Instant from, state::Instant to);

// A text leaf with size, face and colour; line height 1.3.
using kit::label;

// A square icon of `px` pixels in one colour.
kit::Widget icon(std::string_view svg, float px, kit::Color color);

// A fixed-size round dot whose border and glow follow the pulse value q in 0..1.
kit::Widget pulse_dot(float px, float q);

// Digits grouped by three with "." (12345 gives "12.345").
std::string format_grouped_int(int64_t n);

}  // namespace tarnvik::ui::layout
