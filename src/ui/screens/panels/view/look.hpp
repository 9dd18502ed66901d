#pragma once
// The panels' view builders: faces by interface language, text and icon leaves, the panel
// styles, the goal chip and the text button; the shared cards come from the kit.
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/element.hpp"
#include "ui/kit/label.hpp"
#include "ui/screens/panels/message.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::panels::view {

using El = kit::Element<panels::PanelsMessage>;
using theme::ThemePalette;

// Captions, badges and inputs: JetBrains Mono, or Noto Sans CJK SC in Chinese.
kit::Font mono(kit::FontWeight w = kit::FontWeight::Regular);
// Headings: Hanken Grotesk, or Noto Sans CJK SC in Chinese.
kit::Font heading(kit::FontWeight w = kit::FontWeight::Regular);
// Body lines: Noto Sans CJK SC in every language.
kit::Font prose(kit::FontWeight w = kit::FontWeight::Regular);

// A text leaf, line height 1.3.
using kit::label;
kit::Widget icon(std::string_view svg, float px, kit::Color color);

// The info colour of model names: the theme's info ink.
using theme::model_ink;

// The panel looks, on the style catalogue.
namespace look {
inline constexpr kit::ContainerStyle neutral_pill = theme::neutral_pill;
inline constexpr kit::ContainerStyle accent_pill = theme::accent_pill;
inline constexpr kit::ContainerStyle info_pill = theme::info_pill;
inline constexpr kit::ContainerStyle danger_chip = theme::danger_box;
inline constexpr kit::ContainerStyle fit_badge = theme::neutral_pill;
inline constexpr kit::ContainerStyle card = theme::inset_card;
inline constexpr kit::ContainerStyle model_card = theme::panel_card;
inline constexpr kit::ContainerStyle tooltip_box = theme::inset_note_box;
inline constexpr kit::ButtonStyle accent_button = theme::primary_button;
inline constexpr kit::ButtonStyle plain_button = theme::ghost_button;
inline constexpr kit::ButtonStyle info_outline_button = theme::info_outline_button;
inline constexpr kit::ButtonStyle accent_outline_button = theme::accent_outline_pill;
constexpr kit::ButtonStyle toggle_chip(bool selected) {
    return theme::nav_item_button(selected);
}
}  // namespace look

// The statistic card, the icon tile, the section header and the empty-state card are the
// kit's, shared with every screen.
using theme::HeaderBadge;
using theme::icon_tile;
using theme::label_card;
using theme::section_card;
using theme::stat_card;

// A goal chip of the model catalog; emits StoreSetGoal with the goal.
El goal_chip(const ThemePalette& p, std::string text, std::optional<common::ModelGoal> goal,
             bool selected);

// A small button with a text label (size 11, medium) in `style`; disabled unless `enabled`.
El text_button(std::string text, kit::Padding padding, kit::ButtonStyle style,
               panels::PanelsMessage message, float size = 11, bool enabled = true);

// The line icons of the Brains screen (24 × 24 strokes).
namespace icons {
extern const std::string_view kBrain;
extern const std::string_view kHub;
extern const std::string_view kChip;
extern const std::string_view kPlus;
}  // namespace icons

}  // namespace tarnvik::ui::panels::view
