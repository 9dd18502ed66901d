/*
 * Turns the current theme into the looks of the council screen's cards, chips, inputs, picker and
 * bars. The functions keep no state and look the palette up at each call, so a change of theme
 * shows the next time they run. Cards and chips are put together from text colour, background,
 * border and sometimes a shadow, while the inputs, picker and menu start from a shared style and
 * override a few fields. The trailing float is unused in most of them: the seat chip reads it as a
 * state number and the two inputs pass it on. The icon lookup at the end doesn't depend on the
 * theme.
 */
#include "ui/screens/council/styles.hpp"

#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::council::styles {

using kit::Border;
using kit::Color;
using kit::ContainerAppearance;
using kit::LinearGradient;
using kit::Shadow;
using kit::Theme;
using theme::rgb;
namespace fx = theme::fixed;

namespace {

const theme::ThemePalette& P(const Theme& t) {
    return theme::palette_for(t);
}

}  // namespace

namespace detail {

ContainerAppearance card(const Theme& t, float) {
    Shadow s;
    // A dark theme keeps the default-constructed shadow; only the light one gets this faint tint.
    if (!t.is_dark()) s = Shadow{fx::shade(t).alpha(0.05f), {0, 3}, 14};
    return theme::styles::container_look(P(t).text, P(t).panel, Border{P(t).hairline, 1, 12}, s);
}

ContainerAppearance seat_cell(const Theme& t, float) {
    const Color bg = t.is_dark() ? fx::kDeep.alpha(0.45f) : rgb(244, 249, 245, 0.9f);
    return theme::styles::container_look(P(t).text, bg, Border{P(t).hairline, 1, 10});
}

ContainerAppearance report_body(const Theme& t, float) {
    const Color bg = t.is_dark() ? fx::kDeep.alpha(0.6f) : rgb(255, 255, 255, 0.75f);
    return theme::styles::container_look(P(t).text, bg, Border{P(t).hairline, 1, 10});
}

ContainerAppearance gradient_card(const Theme& t, float) {
    // Both themes use the same stop positions, so the mint blends in only over the last 35% of the
    // gradient and at a low alpha, which keeps the text on it readable.
    LinearGradient g(2.2f);
    if (t.is_dark()) {
        g.add_stop(0.0f, rgb(18, 33, 49, 0.85f))
            .add_stop(0.65f, rgb(13, 44, 52, 0.8f))
            .add_stop(1.0f, fx::kMint.alpha(0.14f));
    } else {
        g.add_stop(0.0f, rgb(255, 255, 255, 0.9f))
            .add_stop(0.65f, rgb(232, 246, 240, 0.9f))
            .add_stop(1.0f, fx::kMint.alpha(0.16f));
    }
    return theme::styles::container_look(
        P(t).text, g, Border{fx::kMint.alpha(t.is_dark() ? 0.28f : 0.35f), 1, 16},
        Shadow{fx::shade(t).alpha(t.is_dark() ? 0.35f : 0.06f), {0, 6}, 24});
}

ContainerAppearance danger_card(const Theme& t, float) {
    // Text, fill and border all derive from the palette's one danger colour, at full strength,
    // about a tenth and just under half, so a new palette recolours the whole card.
    return theme::styles::container_look(P(t).danger, P(t).danger.alpha(t.is_dark() ? 0.1f : 0.08f),
                                         Border{P(t).danger.alpha(0.45f), 1, 10});
}

ContainerAppearance seat_chip(const Theme& t, float phase) {
    // The float carries a small whole number, and the cast drops any fraction: 2.0 picks case 2
    // and 1.9 picks case 1. Callers must number their states to match these cases; 0 and anything
    // else outside 1 to 3 gets the neutral chip.
    switch (static_cast<int>(phase)) {
        case 1:
            return theme::styles::container_look(fx::info_ink(t), fx::kInfoBlue.alpha(0.14f),
                                                 Border{fx::kInfoBlue.alpha(0.45f), 1, 999});
        case 2:
            return theme::styles::container_look(P(t).accent, P(t).accent_tint,
                                                 Border{fx::kMint.alpha(0.4f), 1, 999});
        case 3:
            return theme::styles::container_look(P(t).danger, P(t).danger.alpha(0.12f),
                                                 Border{P(t).danger.alpha(0.45f), 1, 999});
        default:
            return theme::styles::container_look(P(t).text_soft, fx::veil(t).alpha(0.05f),
                                                 Border{P(t).hairline, 1, 999});
    }
}

kit::ProgressAppearance agreement_bar(const Theme& t, float) {
    LinearGradient g(1.5708f);
    g.add_stop(0.0f, fx::kInfoBlue).add_stop(1.0f, fx::kMint);
    return kit::ProgressAppearance{fx::veil(t).alpha(0.08f), g, 999};
}

kit::TextInputAppearance brief_input(const Theme& t, kit::InputStatus s, float f) {
    auto a = theme::adapt::input<&theme::styles::composer_field>(t, s, f);
    // Only the corner radius differs from the shared composer field, so its colours and status
    // changes carry over from there.
    a.border.radius = 14;
    return a;
}

kit::TextInputAppearance objection_input(const Theme& t, kit::InputStatus s, float f) {
    auto a = theme::adapt::input<&theme::styles::text_field>(t, s, f);
    // Focus replaces the whole border, while other statuses keep the shared colour and width. The
    // radius is set afterwards for every status, so the corners don't change shape when the field
    // gains focus.
    if (s == kit::InputStatus::Focused) a.border = Border{fx::kMint.alpha(0.7f), 1, 10};
    a.border.radius = 10;
    return a;
}

kit::ScrollbarAppearance transcript_scroll(const Theme& t, kit::ScrollStatus s, bool over, float) {
    return theme::styles::thin_scrollbar(t, s, over);
}

kit::PickListAppearance seat_picker(const Theme& t, kit::PickListStatus s, float) {
    auto a = theme::styles::pick_list_style(t, s);
    // Set whatever the status is, so any status cue has to come from the other fields of the
    // shared style.
    a.background = t.is_dark() ? fx::kDeep.alpha(0.6f) : rgb(255, 255, 255, 0.9f);
    a.border.radius = 8;
    return a;
}

kit::MenuAppearance seat_picker_menu(const Theme& t, float) {
    auto a = theme::styles::dropdown_menu_style(t);
    a.border.radius = 10;
    return a;
}

}  // namespace detail

std::string_view seat_icon(std::string_view role) {
    // The role must match a name exactly, including case. An unknown or newly added role gets the
    // people icon until it has an entry in the table.
    for (const auto& s : kSeatIcons)
        if (s.name == role) return s.svg;
    return kPeopleIcon;
}

}  // namespace tarnvik::ui::council::styles
