/*
 * Builds the shared leaves and cards out of kit widgets and keeps no state of its own. Colours
 * come from the palette passed in, while the face functions read the interface language at each
 * call, so a widget keeps the face it was built with until the view is built again. The cards are
 * layered the same way: labels or an icon inside, a container with padding or a fixed size around
 * them, and a style function for the surface. Texts arrive by value and are moved into their
 * labels.
 */
#include "ui/theme/look.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::theme {

using fonts::EmbeddedFont;

// The weight is passed on unchanged in both cases; only the family depends on the language.
kit::Font mono(kit::FontWeight w) {
    return fonts::font(common::current_ui_language() == common::UiLanguage::Zh
                           ? EmbeddedFont::NotoSansCjkSc
                           : EmbeddedFont::JetBrainsMono,
                       w);
}

kit::Font fonts_mono_latin(kit::FontWeight w) {
    return fonts::font(EmbeddedFont::JetBrainsMono, w);
}

kit::Font sans(kit::FontWeight w) {
    return fonts::font(common::current_ui_language() == common::UiLanguage::Zh
                           ? EmbeddedFont::NotoSansCjkSc
                           : EmbeddedFont::HankenGrotesk,
                       w);
}

kit::Font prose(kit::FontWeight w) {
    return fonts::font(EmbeddedFont::NotoSansCjkSc, w);
}

float seconds_between(common::Instant from, common::Instant to) {
    if (to < from) return 0.0f;
    // Whole seconds and the remainder are converted separately and then added: 2500000000 ns gives
    // 2 + 0.5. The float result grows coarser over long spans, so it suits short animation times
    // better than long clocks.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<float>(ns / 1000000000) + static_cast<float>(ns % 1000000000) / 1e9f;
}

kit::Widget icon(std::string_view svg, float px, kit::Color color) {
    return kit::svg(svg).width(kit::Fixed(px)).height(kit::Fixed(px)).color(color);
}

// A q outside the range is cut to the nearer end before it reaches the style, so 1.3 draws like 1.
kit::Widget pulse_dot(float px, float q) {
    return kit::container(kit::space().width(kit::Fixed(px)).height(kit::Fixed(px)))
        .width(kit::Fixed(px))
        .height(kit::Fixed(px))
        .style(pulse_pill(std::clamp(q, 0.0f, 1.0f)));
}

std::string format_grouped_int(int64_t value) {
    const bool negative = value < 0;
    // The negation is done on the unsigned value because the lowest int64_t has no positive
    // counterpart: -9223372036854775808 yields the magnitude 9223372036854775808 without signed
    // overflow.
    const uint64_t magnitude =
        negative ? 0ULL - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the digits still to come are a multiple of three. For "12345"
        // that is i = 2, with three left, giving "12.345"; the i > 0 test stops "123456" from
        // starting with a dot.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

kit::Widget stat_card(const ThemePalette& p, std::string label_text, std::string value,
                      std::string caption, bool highlight) {
    const kit::Font face =
        common::current_ui_language() == common::UiLanguage::Zh ? prose() : mono();
    return kit::container(kit::column(label(std::move(label_text), 11, face, p.text_soft),
                                      label(std::move(value), 24, sans(kit::FontWeight::Bold),
                                            highlight ? p.accent : p.text),
                                      label(std::move(caption), 11, face, model_ink(p)))
                              .spacing(6))
        .padding({16, 18})
        .style(panel_card);
}

// The centred 15 px icon leaves 9.5 px on each side of the tile.
kit::Widget icon_tile(const ThemePalette& p, std::string_view svg, bool active) {
    return kit::container(icon(svg, 15, active ? p.accent : p.text_muted))
        .width(kit::Fixed(34))
        .height(kit::Fixed(34))
        .align_x(kit::Align::Center)
        .align_y(kit::Align::Center)
        .style(active ? accent_box : neutral_pill);
}

kit::Widget section_card(const ThemePalette& p, std::string title, std::string subtitle,
                         std::optional<HeaderBadge> badge) {
    std::vector<kit::Widget> parts;
    // The heading column fills the width that the badge leaves over, which is what pushes the
    // badge to the right edge.
    parts.push_back(kit::column(label(std::move(title), 34, sans(kit::FontWeight::Bold), p.text),
                                label(std::move(subtitle), 13, prose(), p.text_muted))
                        .spacing(6)
                        .width(kit::Fill));
    if (badge) {
        // Only the text is moved out of the badge, so its accent flag and style can still be read
        // here. Wrapping is off to keep the pill on one line.
        parts.push_back(
            kit::container(label(std::move(badge->text), 11, mono(kit::FontWeight::Medium),
                                 badge->accent ? p.accent : p.text_muted)
                               .wrap(false))
                .padding({5, 14})
                .style(badge->style));
    }
    return kit::row(std::move(parts)).align_items(kit::Align::Center).width(kit::Fill);
}

// Unlike stat_card, this card and its column fill the available width, so the caption and body are
// centred across the whole page.
kit::Widget label_card(const ThemePalette& p, std::string caption, std::string body) {
    return kit::container(kit::column(label(std::move(caption), 12, mono(kit::FontWeight::Medium),
                                            p.text_soft),
                                      kit::space().height(kit::Fixed(6)),
                                      label(std::move(body), 13, prose(), p.text_soft))
                              .align_items(kit::Align::Center)
                              .width(kit::Fill))
        .padding({32, 16})
        .width(kit::Fill)
        .style(inset_card);
}

kit::Widget screen_page(kit::Widget header, kit::Widget body) {
    return kit::column(std::move(header), kit::space().height(kit::Fixed(20)), std::move(body))
        .padding(4)
        .width(kit::Fill);
}

}  // namespace tarnvik::ui::theme
