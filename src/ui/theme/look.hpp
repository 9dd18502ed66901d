#pragma once
// Small pieces every screen's view shares: the faces by interface language, text and icon
// leaves, the pulsing dot and grouped digits, and the cards of a screen's page (heading,
// statistic, icon tile, empty state).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/records.hpp"
#include "ui/kit/element.hpp"
#include "ui/kit/label.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::theme {

// Labels: JetBrains Mono, or Noto Sans CJK SC when the interface speaks Chinese.
kit::Font mono(kit::FontWeight w = kit::FontWeight::Regular);
// "JetBrains Mono" in every language (texts that stay Latin).
kit::Font fonts_mono_latin(kit::FontWeight w = kit::FontWeight::Regular);
// Headings and figures: Hanken Grotesk, or Noto Sans CJK SC for Chinese.
kit::Font sans(kit::FontWeight w = kit::FontWeight::Regular);
// Prose: Noto Sans CJK SC.
kit::Font prose(kit::FontWeight w = kit::FontWeight::Regular);

// Seconds from `from` to `to`; 0 when `to` lies before `from`.
float seconds_between(common::Instant from, common::Instant to);

// A text leaf with size, face and colour; line height 1.3.
using kit::label;

// A square icon of `px` pixels in one colour.
kit::Widget icon(std::string_view svg, float px, kit::Color color);

// A fixed-size round dot whose border and glow follow the pulse value q in 0..1.
kit::Widget pulse_dot(float px, float q);

// Digits grouped by three with "." (12345 gives "12.345").
std::string format_grouped_int(int64_t n);

// The info colour of model names and captions: the info ink (palette.hpp).
inline kit::Color model_ink(const ThemePalette& p) {
    return info_ink(p);
}

// Label (11, soft), value (24, heading face; accent when highlighted) and caption (11, info
// colour) on a panel card as wide as its content.
kit::Widget stat_card(const ThemePalette& p, std::string label_text, std::string value,
                      std::string caption, bool highlight);

// The icon at 15 x 15 in a 34 x 34 tile; accent when active.
kit::Widget icon_tile(const ThemePalette& p, std::string_view svg, bool active);

// A badge beside a heading: its text and container style.
struct HeaderBadge {
    std::string text;
    kit::ContainerStyle style;
    bool accent = false;  // the text in the accent colour (on an accent pill)
};

// A screen header: the title (34, bold heading face) over the subtitle (13), and an optional
// badge at the right, centred on the row.
kit::Widget section_card(const ThemePalette& p, std::string title, std::string subtitle,
                         std::optional<HeaderBadge> badge = std::nullopt);

// The empty-state card: a small caption over a line of prose on an inset card.
kit::Widget label_card(const ThemePalette& p, std::string caption, std::string body);

// The header, a 20 px gap and the body in a column padded by 4 (the main layout scrolls it
// as a whole).
kit::Widget screen_page(kit::Widget header, kit::Widget body);

}  // namespace tarnvik::ui::theme
