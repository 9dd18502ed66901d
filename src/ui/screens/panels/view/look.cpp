/*
 * Implements the small builders the panel views share: fonts chosen by interface language, tinted
 * icons, and the two button forms. mono and heading ask for the current language on every call, so
 * a view built after a language change gets the new face without any cached state to refresh. The
 * icons are complete SVG documents held in static literals, ready to pass to icon with a size and
 * a colour. Both button builders take their caption's font from mono, so they follow the language
 * too.
 */
#include "ui/screens/panels/view/look.hpp"

#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

bool chinese() {
    return common::current_ui_language() == common::UiLanguage::Zh;
}

// Adjacent string literals are joined at compile time, so body must itself be a literal. The
// result has static storage, which keeps the string_view constants below valid for the whole run.
// All icons share this 24 by 24 box and stroke width, so they match at equal sizes.
#define TARNVIK_PANEL_ICON(body)                                                         \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "     \
    "stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"" \
    "1.8\">" body "</svg>"

}  // namespace

namespace icons {
// Two mirrored lobes with a centre line.
const std::string_view kBrain = TARNVIK_PANEL_ICON(
    "<path d=\"M12 5a3 3 0 0 0-5.5-1.5A3 3 0 0 0 4 8a3 3 0 0 0 0 5 3 3 0 0 0 3 4.5A3 3 0 0 0 12 "
    "19zM12 5a3 3 0 0 1 5.5-1.5A3 3 0 0 1 20 8a3 3 0 0 1 0 5 3 3 0 0 1-3 4.5A3 3 0 0 1 12 19zM12 "
    "5v14\"/>");
// A centre node linked to four corner nodes.
const std::string_view kHub = TARNVIK_PANEL_ICON(
    "<circle cx=\"12\" cy=\"12\" r=\"2.5\"/><circle cx=\"5\" cy=\"5\" r=\"1.8\"/><circle "
    "cx=\"19\" cy=\"5\" r=\"1.8\"/><circle cx=\"5\" cy=\"19\" r=\"1.8\"/><circle cx=\"19\" "
    "cy=\"19\" r=\"1.8\"/><path d=\"M6.3 6.3l3.9 3.9M17.7 6.3l-3.9 3.9M6.3 17.7l3.9-3.9M17.7 "
    "17.7l-3.9-3.9\"/>");
// A square chip with a square core and three pins on each side.
const std::string_view kChip = TARNVIK_PANEL_ICON(
    "<rect x=\"6\" y=\"6\" width=\"12\" height=\"12\" rx=\"1.5\"/><rect x=\"9.5\" y=\"9.5\" "
    "width=\"5\" height=\"5\"/><path d=\"M9 3v3M12 3v3M15 3v3M9 18v3M12 18v3M15 18v3M3 9h3M3 "
    "12h3M3 15h3M18 9h3M18 12h3M18 15h3\"/>");
// Two strokes crossing at 12,12: each starts at 5 and runs 14 units, ending at 19.
const std::string_view kPlus = TARNVIK_PANEL_ICON("<path d=\"M12 5v14M5 12h14\"/>");
}  // namespace icons

#undef TARNVIK_PANEL_ICON

// The Chinese face replaces the monospaced one, so in Chinese the columns of a caption can't be
// relied on to align.
kit::Font mono(kit::FontWeight w) {
    return fonts::font(
        chinese() ? fonts::EmbeddedFont::NotoSansCjkSc : fonts::EmbeddedFont::JetBrainsMono, w);
}

kit::Font heading(kit::FontWeight w) {
    return fonts::font(
        chinese() ? fonts::EmbeddedFont::NotoSansCjkSc : fonts::EmbeddedFont::HankenGrotesk, w);
}

kit::Font prose(kit::FontWeight w) {
    // No language test here, unlike mono and heading: one face covers body text in all the
    // interface languages.
    return fonts::font(fonts::EmbeddedFont::NotoSansCjkSc, w);
}

kit::Widget icon(std::string_view svg, float px, kit::Color color) {
    return kit::svg(svg).width(kit::Fixed(px)).height(kit::Fixed(px)).color(color);
}

// The goal travels in the message unchanged, including an empty optional. selected decides both
// the ink and the button style, and the two must change together to keep the caption readable on
// its background.
El goal_chip(const ThemePalette& p, std::string text, std::optional<common::ModelGoal> goal,
             bool selected) {
    return kit::button(label(std::move(text), 11, mono(kit::FontWeight::Medium),
                             selected ? p.on_accent : p.text_muted))
        .padding({6, 12})
        .style(selected ? look::accent_button : look::plain_button)
        .on_press(panels::PanelsMessage{panels::panels_msg::StoreSetGoal{goal}});
}

El text_button(std::string text, kit::Padding padding, kit::ButtonStyle style,
               panels::PanelsMessage message, float size, bool enabled) {
    // The caption is kept on one line, so a longer translation widens the button instead of making
    // it taller. No ink is passed here, unlike in goal_chip.
    return kit::button(kit::text(std::move(text))
                           .size(size)
                           .font(mono(kit::FontWeight::Medium))
                           .line_height(1.3f)
                           .wrap(false))
        .padding(padding)
        .style(style)
        .on_press_if(enabled, std::move(message));
}

}  // namespace tarnvik::ui::panels::view
