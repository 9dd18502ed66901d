/*
 * Builds the cards that switch the council mode and answers what the current mode means for the
 * rest of the screen: which control is the main one and what input the council view takes.
 * Everything is computed from the application state passed in, and nothing here changes it.
 * Pressing a card only emits a message, and the card shows as selected once a later state carries
 * that mode.
 */
#include "ui/layout/council_route.hpp"

#include <utility>

#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {
namespace {

using kit::FontWeight;
namespace msg = state::msg;
using theme::icon;
using theme::label;
using theme::mono;

// `selected` is a flag carried in the style's float parameter: zero is off, anything else is on.
// The selected branch returns before the status is looked at, so the current mode's card looks the
// same when hovered or pressed.
kit::ButtonAppearance mode_card_look(const kit::Theme& t, kit::ButtonStatus s, float selected) {
    const auto& pal = theme::palette_for(t);
    kit::ButtonAppearance a;
    a.border.radius = 8;
    if (selected != 0.0f) {
        a.background = pal.accent_tint;
        a.text_color = pal.accent;
        a.border = kit::Border{pal.accent.alpha(t.is_dark() ? 0.45f : 0.5f), 1, 8};
        a.shadow = kit::Shadow{pal.accent.alpha(t.is_dark() ? 0.18f : 0.1f), {0, 0}, 12};
        return a;
    }
    a.text_color = pal.text_muted;
    if (s == kit::ButtonStatus::Hovered) {
        a.background = theme::fixed::veil(t).alpha(0.05f);
        a.text_color = pal.text;
    }
    return a;
}

// The current mode's card: accent tint, accent text and border, an accent glow; the others
// bare, in muted text.
constexpr kit::ButtonStyle mode_card_style(bool selected) {
    // Only 0 and 1 are passed, both exact as floats, so the comparison with zero in the look is
    // reliable.
    return {"mode_card_style", &mode_card_look, selected ? 1.0f : 0.0f};
}

}  // namespace

El mode_card(const state::AppState& s, std::string title, std::string_view icon_svg,
             common::CouncilMode mode, std::string description) {
    const auto& pal = palette_of(s);
    const bool selected = s.council_mode == mode;
    // Icon and label get their colour directly, with the same choice between accent and muted text
    // as `mode_card_look`; change the two together.
    const kit::Color tint = selected ? pal.accent : pal.text_muted;
    El button = kit::button(kit::row(icon(icon_svg, 12, tint),
                                     label(title, 11, mono(FontWeight::Medium), tint).wrap(false))
                                .spacing(6)
                                .align_items(kit::Align::Center))
                    .padding({6, 12})
                    .style(mode_card_style(selected))
                    .name(title)
                    .on_press(state::Message{msg::CouncilModeChanged{mode}});
    return kit::tooltip(std::move(button), std::move(description), kit::TooltipPosition::Bottom)
        .gap(6)
        .padding(8)
        .font(mono(FontWeight::Medium))
        .style(theme::raised_card);
}

// The views point at string literals, so they stay valid after the state is gone. Geral and Code
// leave the switch for the shared return, where `focus_reads` picks the transcript over the
// composer; the other two modes ignore that flag.
std::string_view council_main_control(const state::AppState& s) {
    switch (s.council_mode) {
        case common::CouncilMode::Council:
            return "council-brief";
        case common::CouncilMode::Scriptorium:
            return "scriptorium-console";
        case common::CouncilMode::Geral:
        case common::CouncilMode::Code:
            break;
    }
    return s.focus_reads ? "chat-transcript" : "chat-composer";
}

council::CouncilViewInput council_view_input(const state::AppState& s) {
    return {s.council, palette_of(s), s.keys_read, animation_clock(s)};
}

}  // namespace tarnvik::ui::layout
