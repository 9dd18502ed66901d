/*
 * Computes the appearance structs of the widgets from a theme and, where it matters, a widget
 * status, a flag or a phase. Colours come from the palette table chosen by the theme's darkness
 * flag, from the constants in `fixed`, and from literals written per theme. Small helpers assemble
 * the structs, the functions in `styles` supply the values, and those in `adapt` turn a handle's
 * float argument into what the style function expects. No state is kept between calls, so a look
 * depends on its arguments and the constant tables, and calls may come in any order.
 */
#include "ui/theme/styles.hpp"

#include "ui/theme/palette.hpp"

namespace tarnvik::ui::theme {

using kit::Border;
using kit::ButtonAppearance;
using kit::ButtonStatus;
using kit::Color;
using kit::ContainerAppearance;
using kit::LinearGradient;
using kit::Radius;
using kit::Shadow;
using kit::Theme;

namespace fixed {
// The qualified name selects the palette overload of palette.hpp. It gives 130, 211, 255 on dark
// and the light table's info entry, 0, 102, 137, on light.
Color info_ink(const Theme& t) {
    return theme::info_ink(t.is_dark() ? kDarkPalette : kLightPalette);
}
// Ink for flat accent fills. On dark it is deeper than the palette's on_accent (0, 56, 47), which
// the gradient styles use; on light both are white.
Color on_accent_ink(const Theme& t) {
    return t.is_dark() ? rgb(0, 32, 26) : rgb(255, 255, 255);
}
// Callers thin this with alpha: it lightens a dark surface and darkens a light one, so a single
// alpha such as 0.06 serves both themes. At 0.08 it gives the same colour as the palette's
// hairline in either table.
Color veil(const Theme& t) {
    return t.is_dark() ? rgb(255, 255, 255) : rgb(21, 29, 27);
}
// Shadow ink of the cards. Callers set the alpha, far lower on light than on dark: raised_card
// uses 0.08 against 0.45.
Color shade(const Theme& t) {
    return t.is_dark() ? rgb(0, 0, 0) : rgb(26, 29, 31);
}
}  // namespace fixed

namespace {

using fixed::kDeep;
using fixed::kInfoBlue;
using fixed::kMint;

const ThemePalette& P(const Theme& t) {
    return palette_for(t);
}
bool dark(const Theme& t) {
    return t.is_dark();
}

// The light end stop repeats the light table's accent as a literal, so a change to that entry has
// to be made here as well.
LinearGradient accent_gradient(const Theme& t) {
    LinearGradient g(0.8f);
    g.add_stop(0.0f, kMint).add_stop(1.0f, dark(t) ? kInfoBlue : rgb(0, 107, 91));
    return g;
}

ButtonAppearance button(kit::Background bg, Color text, Border border, Shadow shadow = {}) {
    ButtonAppearance a;
    a.background = bg;
    a.text_color = text;
    a.border = border;
    a.shadow = shadow;
    return a;
}

// A plain background multiplied by f (gradients are left alone; none stays none).
kit::Background scale(const kit::Background& bg, float f) {
    // std::get_if yields null when the variant holds something other than a Color, which sends
    // gradients and empty backgrounds to the unchanged return.
    if (const auto* c = std::get_if<Color>(&bg)) return c->scale_alpha(f);
    return bg;
}

Color faint_ink(const Theme& t) {
    return P(t).text_faint;
}

// A disabled outline button drops its colour: grey text on a hairline border, so it reads
// (3:1 on every surface of its theme) and does not pass for an enabled one.
ButtonAppearance disabled_outline(const Theme& t, ButtonAppearance idle) {
    // idle is the function's own copy, so the caller's look is untouched. Border width and radius
    // are kept, so a pill stays at radius 999 and the info button at 8.
    idle.text_color = faint_ink(t);
    idle.background = scale(idle.background, 0.5f);
    idle.border.color = P(t).hairline;
    idle.shadow = {};
    return idle;
}

}  // namespace

namespace styles {

Color disabled_ink(const Theme& t) {
    return faint_ink(t);
}

ContainerAppearance container_look(Color text, kit::Background bg, Border border, Shadow shadow) {
    ContainerAppearance a;
    a.text_color = text;
    a.background = bg;
    a.border = border;
    a.shadow = shadow;
    return a;
}

ContainerAppearance panel_card(const Theme& t) {
    Shadow s;
    // The dark card keeps the default Shadow; the light one gets a faint shadow to set it off from
    // its pale ground.
    if (!dark(t)) s = Shadow{fixed::shade(t).alpha(0.05f), {0, 4}, 20};
    return container_look(P(t).text, P(t).panel, Border{P(t).hairline, 1, 16}, s);
}

// Unlike panel_card it casts a shadow in both themes and has its own border colours: on dark,
// white at 0.12 where the hairline has 0.08.
ContainerAppearance raised_card(const Theme& t) {
    Color border = dark(t) ? rgb(255, 255, 255, 0.12f) : rgb(214, 225, 218);
    return container_look(P(t).text, P(t).panel_raised, Border{border, 1, 16},
                          Shadow{fixed::shade(t).alpha(dark(t) ? 0.45f : 0.08f), {0, 8}, 32});
}

// On dark the inset look comes from laying the deepest ground over whatever is behind; on light,
// where that would be far too heavy, a trace of dark ink does the same job. inset_card works
// alike.
ContainerAppearance inset_note_box(const Theme& t) {
    Color bg = dark(t) ? kDeep.alpha(0.8f) : rgb(21, 29, 27, 0.05f);
    return container_look(P(t).text_muted, bg, Border{P(t).hairline, 1, 8});
}

ContainerAppearance inset_card(const Theme& t) {
    Color bg = dark(t) ? kDeep.alpha(0.55f) : rgb(21, 29, 27, 0.06f);
    return container_look(P(t).text, bg, Border{P(t).hairline, 1, 16});
}

ContainerAppearance bar_strip(const Theme& t) {
    Color bg = dark(t) ? kDeep.alpha(0.55f) : rgb(239, 245, 240, 0.52f);
    return container_look(P(t).text_soft, bg, Border{P(t).hairline, 1, 0});
}

// Shares its light ground, 239, 245, 240, with bar_strip at a higher alpha (0.66 against 0.52).
// Change the two together if bar and sidebar are to keep matching.
ContainerAppearance sidebar_surface(const Theme& t) {
    Color bg = dark(t) ? kDeep.alpha(0.62f) : rgb(239, 245, 240, 0.66f);
    return container_look(P(t).text, bg, Border{P(t).hairline, 1, 0});
}

// Three corners have radius 16 and one has 4. The small one is the third argument here and the
// first in answer_bubble, which tells the two kinds of bubble apart by shape as well as colour.
ContainerAppearance user_bubble(const Theme& t) {
    Color bg = dark(t) ? kInfoBlue.alpha(0.10f) : rgb(25, 192, 254, 0.14f);
    return container_look(P(t).text, bg, Border{kInfoBlue.alpha(0.25f), 1, Radius(16, 16, 4, 16)});
}

ContainerAppearance answer_bubble(const Theme& t) {
    return container_look(P(t).text, P(t).panel, Border{P(t).hairline, 1, Radius(4, 16, 16, 16)});
}

// Text colour, border and shadow stay at their defaults, so the rule is nothing but its fill; its
// thickness has to come from the element that uses it.
ContainerAppearance hairline_rule(const Theme& t) {
    ContainerAppearance a;
    a.background = P(t).hairline;
    return a;
}

// A radius of 999 is far more than half the height of a chip and so asks for fully round ends; the
// other pill styles use the same value.
ContainerAppearance neutral_pill(const Theme& t) {
    return container_look(P(t).text_muted, fixed::veil(t).alpha(0.06f),
                          Border{P(t).hairline, 1, 999});
}

ContainerAppearance info_pill(const Theme& t) {
    return container_look(fixed::info_ink(t), kInfoBlue.alpha(0.12f),
                          Border{kInfoBlue.alpha(0.3f), 1, 999});
}

// Text takes the palette accent and the rim takes kMint. On dark these are the same colour; on
// light the text is the dark green 0, 107, 91, as bright mint would be hard to read there.
ContainerAppearance accent_pill(const Theme& t) {
    return container_look(P(t).accent, P(t).accent_tint, Border{kMint.alpha(0.35f), 1, 999});
}

ContainerAppearance danger_box(const Theme& t) {
    return container_look(P(t).danger, P(t).danger.alpha(0.1f),
                          Border{P(t).danger.alpha(0.4f), 1, 8});
}

ContainerAppearance accent_box(const Theme& t) {
    return container_look(P(t).accent, P(t).accent_tint,
                          Border{kMint.alpha(dark(t) ? 0.25f : 0.35f), 1, 8});
}

// The text is the palette's info entry and not info_ink, so on dark it is 0, 187, 249 where
// info_pill has 130, 211, 255.
ContainerAppearance info_box(const Theme& t) {
    return container_look(P(t).info, kInfoBlue.alpha(dark(t) ? 0.12f : 0.18f),
                          Border{kInfoBlue.alpha(0.3f), 1, 8});
}

// Differs from accent_gradient_pill in the radius alone; edit both when the gradient look changes.
ContainerAppearance accent_gradient_tile(const Theme& t) {
    return container_look(P(t).on_accent, accent_gradient(t), Border{kMint.alpha(0.45f), 1, 8},
                          Shadow{kMint.alpha(0.35f), {0, 0}, 10});
}

ContainerAppearance accent_gradient_pill(const Theme& t) {
    return container_look(P(t).on_accent, accent_gradient(t), Border{kMint.alpha(0.45f), 1, 999},
                          Shadow{kMint.alpha(0.35f), {0, 0}, 10});
}

// Both branches place their stops at 0, 0.7 and 1 and end in thin mint, so the tint gathers at one
// end of the card while the text colour has to suit the first two stops.
ContainerAppearance glass_card(const Theme& t) {
    LinearGradient g(2.0f);
    if (dark(t)) {
        g.add_stop(0.0f, rgb(28, 43, 60, 0.72f))
            .add_stop(0.7f, rgb(14, 59, 58, 0.66f))
            .add_stop(1.0f, kMint.alpha(0.16f));
    } else {
        g.add_stop(0.0f, rgb(241, 247, 242, 0.86f))
            .add_stop(0.7f, rgb(220, 239, 230, 0.86f))
            .add_stop(1.0f, kMint.alpha(0.18f));
    }
    return container_look(P(t).text, g, Border{kMint.alpha(dark(t) ? 0.18f : 0.14f), 1, 24},
                          Shadow{fixed::shade(t).alpha(dark(t) ? 0.4f : 0.06f), {0, 10}, 36});
}

// Some stops repeat table entries as literals: on dark the first is background_deep and the second
// background, on light the middle one is background. Editing the tables does not move this
// gradient, so adjust it by hand.
ContainerAppearance app_background(const Theme& t) {
    LinearGradient g(2.35f);
    if (dark(t)) {
        g.add_stop(0.0f, rgb(1, 15, 31))
            .add_stop(0.45f, rgb(5, 20, 36))
            .add_stop(1.0f, rgb(7, 40, 31));
    } else {
        g.add_stop(0.0f, rgb(242, 246, 243))
            .add_stop(0.55f, rgb(237, 242, 239))
            .add_stop(1.0f, rgb(227, 238, 232));
    }
    ContainerAppearance a;
    a.text_color = P(t).text;
    a.background = g;
    return a;
}

// The fill stays solid and the rim and glow carry the pulse. p is not clamped, so the caller has
// to keep it within 0..1.
ContainerAppearance pulse_pill(const Theme& t, float p) {
    // Maps the phase to 0.35..1, so the rim never fades out entirely. At p = 0.5 the rim alpha is
    // 0.675, the glow alpha 0.6075 and the last shadow value 8; at p = 1 they are 1, 0.9 and 12.
    float a = 0.65f * p + 0.35f;
    ContainerAppearance out;
    out.background = P(t).accent;
    out.border = Border{P(t).accent.alpha(a), 1, 999};
    out.shadow = Shadow{P(t).accent.alpha(0.9f * a), {0, 0}, 8 * p + 4};
    return out;
}

// The rim is derived from the chosen fill, so switching the dot changes both from one decision.
ContainerAppearance status_dot(const Theme& t, bool on) {
    Color c = on ? P(t).accent : P(t).text_faint.alpha(0.6f);
    ContainerAppearance out;
    out.background = c;
    out.border = Border{c.alpha(0.4f), 1, 999};
    return out;
}

// Disabled returns first, without a glow. The remaining statuses share fill and ink, which leaves
// the glow as the one sign of hovering.
ButtonAppearance primary_button(const Theme& t, ButtonStatus s) {
    if (s == ButtonStatus::Disabled)
        return button(P(t).text_faint.alpha(0.25f), P(t).text_soft, Border{{}, 0, 8});
    // The hover glow is the same in both themes; the resting one is weaker on light, 0.25 against
    // 0.35.
    Shadow glow = s == ButtonStatus::Hovered
                      ? Shadow{kMint.alpha(0.55f), {0, 0}, 24}
                      : Shadow{kMint.alpha(dark(t) ? 0.35f : 0.25f), {0, 0}, 14};
    return button(P(t).accent, fixed::on_accent_ink(t), Border{{}, 0, 8}, glow);
}

// The same scheme as primary_button with radius 16 and glow strengths that do not depend on the
// theme: 0.45 at rest, 0.7 when hovered.
ButtonAppearance primary_button_large(const Theme& t, ButtonStatus s) {
    if (s == ButtonStatus::Disabled)
        return button(P(t).text_faint.alpha(0.25f), P(t).text_soft, Border{{}, 0, 16});
    Shadow glow = s == ButtonStatus::Hovered ? Shadow{kMint.alpha(0.7f), {0, 0}, 22}
                                             : Shadow{kMint.alpha(0.45f), {0, 0}, 12};
    return button(P(t).accent, fixed::on_accent_ink(t), Border{{}, 0, 16}, glow);
}

ButtonAppearance info_outline_button(const Theme& t, ButtonStatus s) {
    Color ink = fixed::info_ink(t);
    // Built before the switch because the Disabled branch and the default both start from it.
    ButtonAppearance idle = button({}, ink, Border{ink.alpha(0.55f), 1, 8});
    switch (s) {
        case ButtonStatus::Hovered:
            return button(kInfoBlue.alpha(0.10f), ink, Border{ink.alpha(1.0f), 1, 8});
        case ButtonStatus::Disabled:
            return disabled_outline(t, idle);
        // A status without its own case gets the idle look, here and in the other button styles,
        // so a new status has to be given a case to become visible.
        default:
            return idle;
    }
}

// Hovering adds a glow and keeps the border as it was, whereas info_outline_button raises its
// border alpha from 0.55 to 1.
ButtonAppearance accent_outline_pill(const Theme& t, ButtonStatus s) {
    Color accent = P(t).accent;
    ButtonAppearance idle = button({}, accent, Border{accent.alpha(0.55f), 1, 999});
    switch (s) {
        case ButtonStatus::Hovered:
            return button(kMint.alpha(0.10f), accent, Border{accent.alpha(0.55f), 1, 999},
                          Shadow{kMint.alpha(0.35f), {0, 0}, 14});
        case ButtonStatus::Disabled:
            return disabled_outline(t, idle);
        default:
            return idle;
    }
}

// The border width is 0 in every state, so hovering does not alter the button's outline; the
// radius of 8 then shapes the hover fill.
ButtonAppearance ghost_button(const Theme& t, ButtonStatus s) {
    ButtonAppearance idle = button({}, P(t).text_muted, Border{{}, 0, 8});
    switch (s) {
        case ButtonStatus::Hovered:
            return button(fixed::veil(t).alpha(0.06f), P(t).text, Border{{}, 0, 8});
        case ButtonStatus::Disabled:
            idle.text_color = disabled_ink(t);
            return idle;
        default:
            return idle;
    }
}

ButtonAppearance surface_button(const Theme& t, ButtonStatus s) {
    Color idle_bg = dark(t) ? fixed::veil(t).alpha(0.03f) : rgb(243, 248, 244, 0.65f);
    switch (s) {
        case ButtonStatus::Hovered:
            return button(dark(t) ? fixed::veil(t).alpha(0.07f) : rgb(243, 248, 244, 0.95f),
                          P(t).text, Border{kInfoBlue.alpha(0.35f), 1, 8});
        case ButtonStatus::Disabled:
            // scale_alpha multiplies the alpha already there: the dark fill goes from 0.03 to
            // 0.015, the light one from 0.65 to 0.325.
            return button(idle_bg.scale_alpha(0.5f), disabled_ink(t), Border{P(t).hairline, 1, 8});
        default:
            return button(idle_bg, P(t).text, Border{P(t).hairline, 1, 8});
    }
}

// Selection is decided before status, so hovering a selected item changes nothing, while an
// unselected one gains a thin veil and stronger text.
ButtonAppearance nav_item_button(const Theme& t, ButtonStatus s, bool selected) {
    if (selected) {
        ButtonAppearance a = button(P(t).accent_tint, P(t).accent,
                                    Border{P(t).accent.alpha(dark(t) ? 0.3f : 0.4f), 1, 8},
                                    Shadow{P(t).accent.alpha(dark(t) ? 0.18f : 0.1f), {0, 0}, 12});
        // Only tint and text are dulled: the tint's alpha drops from 0.12 to 0.06 on dark and from
        // 0.28 to 0.14 on light. Border and glow stay, so the item still reads as selected.
        if (s == ButtonStatus::Disabled) {
            a.background = scale(a.background, 0.5f);
            a.text_color = disabled_ink(t);
        }
        return a;
    }
    switch (s) {
        case ButtonStatus::Hovered:
            return button(fixed::veil(t).alpha(0.05f), P(t).text, Border{{}, 0, 8});
        case ButtonStatus::Disabled:
            return button({}, disabled_ink(t), Border{{}, 0, 8});
        default:
            return button({}, P(t).text_muted, Border{{}, 0, 8});
    }
}

namespace {
// Holds what the three inputs share. It takes no status: callers turn the status into a border
// colour first, and the disabled text colour is set every time.
kit::TextInputAppearance field(const Theme& t, Color bg, Color border, float width, float radius,
                               Color selection) {
    kit::TextInputAppearance a;
    a.background = bg;
    a.border = Border{border, width, radius};
    a.icon = P(t).info;
    a.placeholder = P(t).text_soft;
    a.value = P(t).text;
    a.disabled_text = P(t).text_soft;
    a.selection = selection;
    return a;
}
}  // namespace

kit::TextInputAppearance text_field(const Theme& t, InputStatus s) {
    // Status is tested before theme, so hover and focus borders are equal in both themes. Any
    // other status falls through to the resting border, which is the only one that differs.
    Color border = s == InputStatus::Hovered   ? kInfoBlue.alpha(0.4f)
                   : s == InputStatus::Focused ? kInfoBlue.alpha(0.75f)
                   : dark(t)                   ? rgb(255, 255, 255, 0.08f)
                                               : rgb(195, 210, 201);
    return field(t, dark(t) ? kDeep.alpha(0.55f) : rgb(244, 249, 245, 0.88f), border, 1, 8,
                 dark(t) ? kMint.alpha(0.35f) : rgb(0, 223, 193, 0.35f));
}

kit::TextInputAppearance pill_field(const Theme& t, InputStatus s) {
    Color border = s == InputStatus::Hovered   ? kInfoBlue.alpha(0.4f)
                   : s == InputStatus::Focused ? kInfoBlue.alpha(0.75f)
                                               : P(t).hairline;
    return field(t, dark(t) ? rgb(28, 43, 60, 0.7f) : rgb(244, 249, 245, 0.9f), border, 1, 999,
                 kMint.alpha(0.35f));
}

// The blue rim is present even at rest and grows with attention: alpha 0.45 at rest, 0.65 hovered,
// 0.9 focused. Focus also thickens it from 1 to 1.5.
kit::TextInputAppearance composer_field(const Theme& t, InputStatus s) {
    Color border = s == InputStatus::Hovered   ? kInfoBlue.alpha(0.65f)
                   : s == InputStatus::Focused ? kInfoBlue.alpha(0.9f)
                                               : kInfoBlue.alpha(0.45f);
    return field(t, dark(t) ? rgb(20, 40, 60, 0.78f) : rgb(237, 247, 251, 0.92f), border,
                 s == InputStatus::Focused ? 1.5f : 1.0f, 999, kInfoBlue.alpha(0.35f));
}

kit::PickListAppearance pick_list_style(const Theme& t, kit::PickListStatus s) {
    kit::PickListAppearance a;
    a.background = dark(t) ? rgb(28, 43, 60, 0.7f) : rgb(244, 249, 245, 0.9f);
    a.text_color = P(t).text;
    a.placeholder_color = P(t).text_soft;
    a.handle_color = P(t).accent;
    // Active counts as the resting status here; every other status gets the mint rim.
    a.border =
        Border{s == kit::PickListStatus::Active ? P(t).hairline : kMint.alpha(0.55f), 1, 999};
    return a;
}

kit::MenuAppearance dropdown_menu_style(const Theme& t) {
    kit::MenuAppearance a;
    // Nearly opaque, because the menu lies over other content that would otherwise show through
    // its entries.
    a.background = dark(t) ? rgb(20, 33, 47, 0.98f) : rgb(255, 255, 255, 0.98f);
    a.text_color = P(t).text;
    a.border = Border{fixed::veil(t).alpha(0.08f), 1, 14};
    a.selected_background = P(t).accent;
    a.selected_text_color = fixed::on_accent_ink(t);
    return a;
}

kit::ScrollbarAppearance thin_scrollbar(const Theme& t, kit::ScrollStatus s, bool over_bar) {
    // A drag keeps the handle strong even when the pointer has left the bar. Hovering needs
    // over_bar too, so a pointer that is merely over the scrolled content leaves the alpha at
    // 0.35.
    bool strong = s == kit::ScrollStatus::Dragged || (s == kit::ScrollStatus::Hovered && over_bar);
    kit::ScrollRail rail;
    rail.border = Border{{}, 0, 999};
    rail.scroller = P(t).text_faint.alpha(strong ? 0.6f : 0.35f);
    rail.scroller_border = Border{{}, 0, 999};
    // The same rail goes in twice, so a change to it reaches both bars.
    return kit::ScrollbarAppearance{rail, rail, {}};
}

kit::ToggleAppearance switch_style(const Theme& t, kit::ToggleStatus s, bool on) {
    kit::ToggleAppearance a;
    // Hovering matters only while the switch is off, raising the track's alpha from 0.35 to 0.5; a
    // switch that is on ignores the status.
    a.track =
        on ? P(t).accent : P(t).text_faint.alpha(s == kit::ToggleStatus::Hovered ? 0.5f : 0.35f);
    // The dark knob repeats the dark table's background as a literal, and slider_style uses the
    // same pair for its handle border.
    a.knob = dark(t) ? rgb(5, 20, 36) : rgb(255, 255, 255);
    return a;
}

kit::SliderAppearance slider_style(const Theme& t, kit::SliderStatus s) {
    kit::SliderAppearance a;
    a.rail_filled = P(t).accent;
    a.rail_rest = fixed::veil(t).alpha(0.1f);
    a.rail_width = 4;
    a.rail_radius = 999;
    // The handle is 7 in the Active status and grows to 8 in any other, a small cue on top of the
    // unchanged colours.
    a.handle_radius = s == kit::SliderStatus::Active ? 7 : 8;
    a.handle = P(t).accent;
    a.handle_border_width = 2;
    a.handle_border = dark(t) ? rgb(5, 20, 36) : rgb(255, 255, 255);
    return a;
}

// Runs from mint to blue in both themes, unlike accent_gradient, which ends in dark green on
// light.
kit::ProgressAppearance progress_gradient_bar(const Theme& t) {
    LinearGradient g(1.5708f);
    g.add_stop(0.0f, kMint).add_stop(1.0f, kInfoBlue);
    return kit::ProgressAppearance{fixed::veil(t).alpha(0.08f), g, 999};
}

kit::ProgressAppearance progress_solid_bar(const Theme& t) {
    return kit::ProgressAppearance{fixed::veil(t).alpha(0.08f), kInfoBlue, 999};
}

// The theme is unnamed because these colours serve both themes; the parameter keeps the signature
// in line with the other styles.
kit::SplitAppearance split_pane_style(const Theme&) {
    kit::SplitAppearance a;
    a.hovered_region_background = kMint.alpha(0.05f);
    a.hovered_region_border = Border{kMint.alpha(0.3f), 1, 8};
    a.picked_split = kMint;
    a.picked_split_width = 2;
    a.hovered_split = kMint.alpha(0.55f);
    a.hovered_split_width = 2;
    return a;
}

kit::TextAppearance info_text_style(const Theme& t) {
    return {fixed::info_ink(t)};
}
kit::TextAppearance on_accent_text_style(const Theme& t) {
    return {fixed::on_accent_ink(t)};
}
kit::TextAppearance muted_text_style(const Theme& t) {
    return {P(t).text_muted};
}
kit::TextAppearance accent_text_style(const Theme& t) {
    return {P(t).accent};
}

}  // namespace styles

namespace adapt {
// The styles:: qualifier is essential: a bare pulse_pill would find this very function and call
// itself without end. The same holds for status_dot and nav_item_button below.
kit::ContainerAppearance pulse_pill(const kit::Theme& t, float p) {
    return styles::pulse_pill(t, p);
}
// The handle stores the flag as exactly 1 or 0, so comparing with zero restores it without
// rounding trouble.
kit::ContainerAppearance status_dot(const kit::Theme& t, float on) {
    return styles::status_dot(t, on != 0.0f);
}
kit::ButtonAppearance nav_item_button(const kit::Theme& t, kit::ButtonStatus s, float selected) {
    return styles::nav_item_button(t, s, selected != 0.0f);
}
// The unnamed float is the handle's value. This look has no use for it, but the parameter must
// stay for the function to fit the handle's pointer type.
kit::PickListAppearance pick_list(const kit::Theme& t, kit::PickListStatus s, float) {
    return styles::pick_list_style(t, s);
}
kit::MenuAppearance menu(const kit::Theme& t, float) {
    return styles::dropdown_menu_style(t);
}
// over arrives with each call and is not part of the handle, as is the case for on in toggle.
kit::ScrollbarAppearance scrollbar(const kit::Theme& t, kit::ScrollStatus s, bool over, float) {
    return styles::thin_scrollbar(t, s, over);
}
kit::ToggleAppearance toggle(const kit::Theme& t, kit::ToggleStatus s, bool on, float) {
    return styles::switch_style(t, s, on);
}
kit::SliderAppearance slider(const kit::Theme& t, kit::SliderStatus s, float) {
    return styles::slider_style(t, s);
}
kit::SplitAppearance split(const kit::Theme& t, float) {
    return styles::split_pane_style(t);
}
}  // namespace adapt

}  // namespace tarnvik::ui::theme
