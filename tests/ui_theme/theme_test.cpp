// Palettes, the toolkit theme, the style catalogue and the ambient background canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/kit/canvas.hpp"
#include "ui/theme/ambient.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

using namespace tarnvik::ui;
using kit::ButtonStatus;
using kit::Color;
using kit::InputStatus;

namespace {

// Channels are held as whole 0-255 values so expected colours can be written as in the tables,
// while alpha stays a fraction.
struct Rgb8 {
    int r, g, b;
    float a;
};

// Rounds to nearest instead of truncating: a channel stored as 244.99999/255 still reads 245,
// where a plain cast would give 244.
Rgb8 to8(const Color& c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255)), c.a};
}

// Channels must match exactly after rounding, alpha within 1e-6. A caller that leaves out `a` also
// asserts that the colour is opaque.
void expect_rgb(const Color& c, int r, int g, int b, float a = 1.0f) {
    auto v = to8(c);
    EXPECT_EQ(v.r, r);
    EXPECT_EQ(v.g, g);
    EXPECT_EQ(v.b, b);
    EXPECT_NEAR(v.a, a, 1e-6);
}

// std::get throws when the background is empty or a gradient, so a style that loses its solid fill
// fails the test. The result refers into the argument: with a temporary appearance, use it within
// the same expression.
const Color& bg_color(const kit::Background& b) {
    return std::get<Color>(b);
}

// Alpha-composites `fg` over an opaque `ground`.
Color over(const Color& fg, const Color& ground) {
    // Alpha 0 leaves the ground and alpha 1 the foreground. For example, red 13 at alpha 0.72 over
    // red 5 gives 13 * 0.72 + 5 * 0.28 = 10.76. The ground's own alpha is ignored, so it has to be
    // opaque.
    auto mix = [&](float f, float g) { return f * fg.a + g * (1 - fg.a); };
    return Color{mix(fg.r, ground.r), mix(fg.g, ground.g), mix(fg.b, ground.b), 1.0f};
}

// The contrast ratio of two opaque colours, from their relative luminance.
double contrast(const Color& a, const Color& b) {
    auto lum = [](const Color& c) {
        // Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light and
        // not of the stored channel values.
        auto lin = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
    };
    double x = lum(a), y = lum(b);
    // Puts the lighter colour on top, so the ratio is at least 1 whichever order the arguments
    // come in.
    if (x < y) std::swap(x, y);
    // White against black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (x + 0.05) / (y + 0.05);
}

// The opaque grounds a control or a text sits on in a theme: the window, the surface steps
// and the translucent panels over the window.
std::vector<Color> grounds(const theme::ThemePalette& p) {
    // The two panels are flattened over the window first because contrast() does not look at
    // alpha. The other entries go in as they are and so have to be opaque.
    return {p.background,
            p.background_deep,
            p.surface_1,
            p.surface_2,
            p.surface_3,
            p.surface_4,
            over(p.panel, p.background),
            over(p.panel_raised, p.background)};
}

// Returning a reference relies on build_app_theme handing out one shared theme instead of a new
// one per call; the last check of ThemesAreNamedAndPickTheirTable covers that.
const kit::Theme& dark() {
    return *theme::build_app_theme(true);
}
const kit::Theme& light() {
    return *theme::build_app_theme(false);
}

}  // namespace

TEST(Palette, TablesConvertBackToTheirEightBitValues) {
    struct Row {
        int entry;
        Rgb8 dark, light;
    };
    // A sample of entries with their expected values; the loop further down covers the full range
    // of entries, but only for whole 8-bit steps. Entry 15 has the same colour in both themes and
    // differs in alpha alone.
    const Row rows[] = {
        {0, {5, 20, 36, 1}, {237, 242, 239, 1}},
        {1, {1, 15, 31, 1}, {246, 249, 247, 1}},
        {5, {39, 54, 71, 1}, {208, 220, 212, 1}},
        {6, {13, 28, 45, 0.72f}, {246, 249, 247, 0.68f}},
        {7, {28, 43, 60, 0.66f}, {246, 249, 247, 0.9f}},
        {8, {212, 228, 250, 1}, {21, 29, 27, 1}},
        {10, {191, 206, 201, 0.86f}, {51, 66, 62, 0.82f}},
        {13, {255, 255, 255, 0.08f}, {21, 29, 27, 0.08f}},
        {14, {0, 245, 212, 1}, {0, 107, 91, 1}},
        {15, {0, 245, 212, 0.12f}, {0, 245, 212, 0.28f}},
        {16, {0, 56, 47, 1}, {255, 255, 255, 1}},
        {17, {0, 187, 249, 1}, {0, 102, 137, 1}},
        {18, {255, 180, 171, 1}, {186, 26, 26, 1}},
        {19, {245, 230, 179, 1}, {112, 88, 0, 1}},
    };
    for (const auto& r : rows) {
        // The checks fail inside expect_rgb, at the same place for each row, so the trace is what
        // tells which entry was wrong.
        SCOPED_TRACE(r.entry);
        expect_rgb(theme::kDarkPalette.entry(static_cast<size_t>(r.entry)), r.dark.r, r.dark.g,
                   r.dark.b, r.dark.a);
        expect_rgb(theme::kLightPalette.entry(static_cast<size_t>(r.entry)), r.light.r, r.light.g,
                   r.light.b, r.light.a);
    }
    // Every channel is an exact multiple of 1/255.
    for (size_t i = 0; i < theme::ThemePalette::kEntries; ++i) {
        for (const auto* p : {&theme::kDarkPalette, &theme::kLightPalette}) {
            const Color& c = p->entry(i);
            // Catches a channel typed as a rounded decimal: 0.08 * 255 = 20.4 is 0.4 away from a
            // whole step. Alpha is left out because values such as 0.72 (183.6 / 255) are not
            // whole steps.
            for (float v : {c.r, c.g, c.b}) EXPECT_NEAR(v * 255, std::round(v * 255), 1e-3);
        }
    }
    EXPECT_TRUE(theme::kDarkPalette.is_dark);
    EXPECT_FALSE(theme::kLightPalette.is_dark);
}

TEST(Palette, ThemesAreNamedAndPickTheirTable) {
    EXPECT_EQ(dark().name(), "Hiper-Menta");
    EXPECT_EQ(dark().name().size(), 11u);
    EXPECT_EQ(light().name(), "Hyper-Mint");
    EXPECT_EQ(light().name().size(), 10u);
    EXPECT_TRUE(dark().is_dark());
    EXPECT_FALSE(light().is_dark());
    // Compares addresses, so palette_for has to return the table itself and not an equal copy.
    EXPECT_EQ(&theme::palette_for(dark()), &theme::kDarkPalette);
    EXPECT_EQ(&theme::palette_for(light()), &theme::kLightPalette);
    // The base palette: background 0, text 8, primary and success 14, danger 18.
    const auto& p = light().palette();
    EXPECT_EQ(p.background, theme::kLightPalette.background);
    EXPECT_EQ(p.text, theme::kLightPalette.text);
    EXPECT_EQ(p.primary, theme::kLightPalette.accent);
    EXPECT_EQ(p.success, theme::kLightPalette.accent);
    EXPECT_EQ(p.danger, theme::kLightPalette.danger);
    // Built once and shared.
    EXPECT_EQ(theme::build_app_theme(true), theme::build_app_theme(true));
}

// One info ink for model names, captions and info outlines: the lighter blue on the dark
// theme (not the palette's info entry), the palette's info entry on the light theme; the
// styles that take a theme use the same.
TEST(Palette, TheInfoInkIsOneColourPerTheme) {
    EXPECT_EQ(theme::info_ink(theme::kDarkPalette), Color::rgb8(130, 211, 255));
    EXPECT_NE(theme::info_ink(theme::kDarkPalette), theme::kDarkPalette.info);
    EXPECT_EQ(theme::info_ink(theme::kLightPalette), Color::rgb8(0, 102, 137));
    EXPECT_EQ(theme::info_ink(theme::kLightPalette), theme::kLightPalette.info);
    // The two overloads take different arguments, a theme here and a palette above, and must agree
    // for both themes.
    EXPECT_EQ(theme::fixed::info_ink(dark()), theme::info_ink(theme::kDarkPalette));
    EXPECT_EQ(theme::fixed::info_ink(light()), theme::info_ink(theme::kLightPalette));
}

TEST(Styles, PulsePillFollowsItsPhase) {
    // Phase 0 and phase 1 are the two ends of the pulse. At both, the shadow's alpha is 0.9 times
    // the border's: 0.35 * 0.9 = 0.315 and 1.0 * 0.9 = 0.9. The blur grows from 4 to 12.
    auto p0 = theme::styles::pulse_pill(dark(), 0.0f);
    EXPECT_NEAR(p0.border.color.a, 0.35f, 1e-6);
    EXPECT_NEAR(p0.shadow.color.a, 0.315f, 1e-6);
    EXPECT_NEAR(p0.shadow.blur_radius, 4.0f, 1e-6);
    auto p1 = theme::styles::pulse_pill(dark(), 1.0f);
    EXPECT_NEAR(p1.border.color.a, 1.0f, 1e-6);
    EXPECT_NEAR(p1.shadow.color.a, 0.9f, 1e-6);
    EXPECT_NEAR(p1.shadow.blur_radius, 12.0f, 1e-6);
    EXPECT_EQ(p1.border.radius, kit::Radius(999));
    // The handle carries the phase.
    auto h = theme::pulse_pill(1.0f);
    EXPECT_EQ(h.name, "pulse_pill");
    // A handle is a function plus the value to pass to it. A blur of 12 proves the phase of 1 got
    // through, as a lost phase of 0 would give 4.
    EXPECT_NEAR(h.fn(dark(), h.value).shadow.blur_radius, 12.0f, 1e-6);
}

TEST(Styles, ThemesDifferOnlyWhereTheCatalogueSays) {
    auto sd = theme::styles::split_pane_style(dark());
    auto sl = theme::styles::split_pane_style(light());
    EXPECT_EQ(sd.hovered_region_background, sl.hovered_region_background);
    EXPECT_EQ(sd.hovered_region_border, sl.hovered_region_border);
    EXPECT_EQ(sd.picked_split, sl.picked_split);
    EXPECT_EQ(sd.hovered_split, sl.hovered_split);
    // The split line keeps this mint on the light theme too, although that theme's own accent is
    // the darker 0, 107, 91.
    expect_rgb(sd.picked_split, 0, 245, 212);

    EXPECT_EQ(theme::styles::info_pill(dark()).border, theme::styles::info_pill(light()).border);
    EXPECT_NE(theme::styles::info_pill(dark()).text_color,
              theme::styles::info_pill(light()).text_color);

    // panel_card: the dark theme has no shadow, the light one a faint one.
    EXPECT_FALSE(theme::styles::panel_card(dark()).shadow.visible());
    auto pl = theme::styles::panel_card(light()).shadow;
    expect_rgb(pl.color, 26, 29, 31, 0.05f);
    EXPECT_EQ(pl.offset, (kit::Vector{0, 4}));
    EXPECT_EQ(pl.blur_radius, 20);

    // Each theme takes its own table's entries.
    EXPECT_EQ(*theme::styles::panel_card(dark()).text_color, theme::kDarkPalette.text);
    EXPECT_EQ(*theme::styles::panel_card(light()).text_color, theme::kLightPalette.text);
    EXPECT_EQ(bg_color(theme::styles::accent_pill(light()).background),
              theme::kLightPalette.accent_tint);
    expect_rgb(bg_color(theme::styles::primary_button(light(), ButtonStatus::Active).background), 0,
               107, 91);
    // This label ink is darker than entry 16 of the dark table (0, 56, 47), so swapping in that
    // entry would fail here.
    expect_rgb(theme::styles::primary_button(dark(), ButtonStatus::Active).text_color, 0, 32, 26);
    expect_rgb(theme::styles::primary_button(light(), ButtonStatus::Active).text_color, 255, 255,
               255);
}

TEST(Styles, ButtonStates) {
    for (const auto* t : {&dark(), &light()}) {
        auto idle = theme::styles::ghost_button(*t, ButtonStatus::Active);
        auto off = theme::styles::ghost_button(*t, ButtonStatus::Disabled);
        // A disabled ghost button has no fill at all, which is a different variant state from a
        // colour with alpha 0.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(off.background));
        EXPECT_EQ(off.text_color, theme::palette_for(*t).text_faint);
        EXPECT_NE(off.text_color, idle.text_color);

        // Pressed looks like idle in every button style.
        for (auto f : {&theme::styles::primary_button, &theme::styles::surface_button,
                       &theme::styles::ghost_button, &theme::styles::info_outline_button,
                       &theme::styles::accent_outline_pill}) {
            auto a = f(*t, ButtonStatus::Active), p = f(*t, ButtonStatus::Pressed);
            EXPECT_EQ(a.background, p.background);
            EXPECT_EQ(a.border, p.border);
            EXPECT_EQ(a.shadow, p.shadow);
            EXPECT_EQ(a.text_color, p.text_color);
        }
    }
    auto hover = theme::styles::primary_button(dark(), ButtonStatus::Hovered).shadow;
    EXPECT_NEAR(hover.color.a, 0.55f, 1e-6);
    EXPECT_EQ(hover.blur_radius, 24);
    auto surf = theme::styles::surface_button(light(), ButtonStatus::Disabled);
    // Unlike the ghost button, a disabled surface button keeps a solid colour as its fill, only a
    // more transparent one.
    EXPECT_NEAR(bg_color(surf.background).a, 0.325f, 1e-6);
    // The last argument marks the selected item: selected gets the accent tint even when idle,
    // while an unselected one gets just a 5% wash on hover.
    auto nav = theme::styles::nav_item_button(dark(), ButtonStatus::Active, true);
    EXPECT_EQ(bg_color(nav.background), theme::kDarkPalette.accent_tint);
    EXPECT_NEAR(nav.border.color.a, 0.3f, 1e-6);
    auto nav_off = theme::styles::nav_item_button(light(), ButtonStatus::Hovered, false);
    expect_rgb(bg_color(nav_off.background), 21, 29, 27, 0.05f);
}

// A disabled button's text is readable (3:1 on its own fill over every ground of its theme),
// it looks unlike the enabled button, and body texts keep 4.5:1 on every ground.
TEST(Styles, DisabledControlsReadAndLookDisabled) {
    using Style = kit::ButtonAppearance (*)(const kit::Theme&, ButtonStatus);
    struct Case {
        const char* name;
        Style style;
        bool outline;  // its border is what marks it: a disabled one drops that colour
    };
    const Case styles[] = {
        {"primary_button", &theme::styles::primary_button, false},
        {"primary_button_large", &theme::styles::primary_button_large, false},
        {"info_outline_button", &theme::styles::info_outline_button, true},
        {"accent_outline_pill", &theme::styles::accent_outline_pill, true},
        {"ghost_button", &theme::styles::ghost_button, false},
        {"surface_button", &theme::styles::surface_button, false},
        {"nav_item_button",
         [](const kit::Theme& t, ButtonStatus s) {
             return theme::styles::nav_item_button(t, s, false);
         },
         false},
        {"nav_item_button selected",
         [](const kit::Theme& t, ButtonStatus s) {
             return theme::styles::nav_item_button(t, s, true);
         },
         false},
    };
    for (const auto* t : {&dark(), &light()}) {
        const auto& p = theme::palette_for(*t);
        for (const auto& c : styles) {
            SCOPED_TRACE(std::string(c.name) + (p.is_dark ? " dark" : " light"));
            const auto on = c.style(*t, ButtonStatus::Active);
            const auto off = c.style(*t, ButtonStatus::Disabled);
            EXPECT_NE(off.text_color, on.text_color);
            if (c.outline) {
                EXPECT_NE(off.border.color, on.border.color);
            }
            // Eight styles on eight grounds in two themes make 128 ratios, so a change to one
            // palette entry can fail for styles that never name it.
            for (const Color& ground : grounds(p)) {
                Color fill = ground;
                // With no fill, get_if returns null and the text is measured straight against the
                // ground.
                if (const auto* bg = std::get_if<Color>(&off.background)) fill = over(*bg, ground);
                // The text may be translucent as well, so it is flattened over the fill before its
                // ratio is taken.
                EXPECT_GE(contrast(over(off.text_color, fill), fill), 3.0);
            }
        }
        // These inks are measured without flattening and so must be opaque. text_faint is not
        // among them; as the disabled ghost label it only has to reach 3:1 above.
        for (const Color& ink : {p.text, p.text_muted, p.accent, p.info, p.danger, p.warning}) {
            for (const Color& ground : grounds(p))
                EXPECT_GE(contrast(ink, ground), 4.5) << (p.is_dark ? "dark" : "light");
        }
    }
}

TEST(Styles, InputsChangeOnlyTheirBorder) {
    for (auto st : {InputStatus::Active, InputStatus::Hovered, InputStatus::Disabled}) {
        EXPECT_EQ(theme::styles::composer_field(dark(), st).border.width, 1.0f);
    }
    // Focus is the one state that thickens the border, from 1 to 1.5.
    EXPECT_EQ(theme::styles::composer_field(dark(), InputStatus::Focused).border.width, 1.5f);
    auto idle = theme::styles::text_field(light(), InputStatus::Active);
    auto disabled = theme::styles::text_field(light(), InputStatus::Disabled);
    // The border does not tell a disabled field from an idle one.
    EXPECT_EQ(idle.border, disabled.border);
    expect_rgb(idle.border.color, 195, 210, 201);
    // The focus colour is a fixed bright blue at 75%, not the light palette's info entry (0, 102,
    // 137).
    expect_rgb(theme::styles::text_field(light(), InputStatus::Focused).border.color, 0, 187, 249,
               0.75f);
    EXPECT_EQ(idle.placeholder, theme::kLightPalette.text_soft);
    EXPECT_EQ(idle.value, theme::kLightPalette.text);
}

TEST(Styles, ChipTables) {
    EXPECT_EQ(theme::status_chip_styles[0].name, "neutral_pill");
    EXPECT_EQ(theme::status_chip_styles[3].name, "danger_box");
    // States 0 to 4 fold onto three styles: both ends are neutral, 1 and 2 share the accent, and 3
    // alone is danger. Renumbering the states would need this mapping changed with them.
    EXPECT_EQ(theme::layer_state_chip_styles(0), theme::neutral_pill);
    EXPECT_EQ(theme::layer_state_chip_styles(4), theme::neutral_pill);
    EXPECT_EQ(theme::layer_state_chip_styles(1), theme::accent_pill);
    EXPECT_EQ(theme::layer_state_chip_styles(2), theme::accent_pill);
    EXPECT_EQ(theme::layer_state_chip_styles(3), theme::danger_box);
}

TEST(Styles, OtherWidgets) {
    auto sw = theme::styles::switch_style(dark(), kit::ToggleStatus::Hovered, false);
    EXPECT_NEAR(sw.track.a, 0.5f, 1e-6);
    expect_rgb(theme::styles::switch_style(light(), kit::ToggleStatus::Active, true).knob, 255, 255,
               255);
    // The handle grows by one while it is dragged.
    EXPECT_EQ(theme::styles::slider_style(dark(), kit::SliderStatus::Dragged).handle_radius, 8);
    EXPECT_EQ(theme::styles::slider_style(dark(), kit::SliderStatus::Active).handle_radius, 7);
    auto sb = theme::styles::thin_scrollbar(dark(), kit::ScrollStatus::Hovered, false);
    EXPECT_NEAR(sb.vertical_rail.scroller.a, 0.35f, 1e-6);
    // The status is the same as above, so the last argument alone raises the alpha from 0.35 to
    // 0.6.
    EXPECT_NEAR(theme::styles::thin_scrollbar(dark(), kit::ScrollStatus::Hovered, true)
                    .vertical_rail.scroller.a,
                0.6f, 1e-6);
    auto bar = theme::styles::progress_gradient_bar(light()).bar;
    const auto& g = std::get<kit::LinearGradient>(bar);
    // A quarter turn in radians, as a rounded literal. EXPECT_FLOAT_EQ allows 4 ULPs, and a
    // full-precision pi/2 is about 30 away, so switching to such a constant would fail here.
    EXPECT_FLOAT_EQ(g.angle(), 1.5708f);
    // Stops the test before stop(1) is read from a gradient that is too short.
    ASSERT_EQ(g.stop_count(), 2);
    expect_rgb(g.stop(1).color, 0, 187, 249);
    expect_rgb(*theme::styles::info_text_style(dark()).color, 130, 211, 255);
}

TEST(Ambient, GrainCounts) {
    // The counts fit an area rule: 1440 * 900 = 1296000, which over 260 gives 4984 on dark,
    // rounded down, and over 150 gives 8640 on light.
    EXPECT_EQ(theme::film_grain_count(1440, 900, true), 4984u);
    EXPECT_EQ(theme::film_grain_count(1440, 900, false), 8640u);
    // By the same rule 3840 * 2160 would give 31901 and 55296, so these two values are the upper
    // limits.
    EXPECT_EQ(theme::film_grain_count(3840, 2160, true), 9000u);
    EXPECT_EQ(theme::film_grain_count(3840, 2160, false), 16000u);
    // The area of 450 would still give 3 grains, so the 0 does not follow from the area alone.
    EXPECT_EQ(theme::film_grain_count(0.5f, 900, false), 0u);
}

TEST(Ambient, LayersAndTheirGeometry) {
    // Light: 3 band rectangles, 3 glows of 26 discs, then the grain.
    kit::Frame light_frame({1440, 900});
    theme::draw_ambient_background(light_frame);
    // Grain is appended after the bands and glows, so it paints over them and its indices start
    // after theirs.
    theme::draw_film_grain(light_frame, false);
    EXPECT_EQ(light_frame.command_count(), 3u + 78u + 8640u);

    // A canvas 0.5 px wide gets bands and glows but no grain.
    theme::AmbientCache narrow;
    EXPECT_EQ(narrow.draw({0.5f, 900}, false)->commands.size(), 3u + 78u);

    // Glow discs shrink to 0.06 R and carry alpha a / 26.
    kit::Frame g({100, 100});
    // Discs go from largest to smallest, so the rim is covered once and the centre by all 26. Each
    // has alpha 0.26 / 26 = 0.01; stacked at the centre they reach about 1 - 0.99^26 = 0.23, a
    // little under the nominal 0.26.
    theme::draw_radial_glow(g, theme::fixed::kMint, 50, 50, 100, 0.26f);
    // front() and back() are undefined on an empty list, so a wrong count has to end the test
    // here.
    ASSERT_EQ(g.command_count(), 26u);
    const auto& first = std::get<kit::canvas_cmd::FillCircle>(g.commands().front());
    const auto& last = std::get<kit::canvas_cmd::FillCircle>(g.commands().back());
    EXPECT_FLOAT_EQ(first.radius, 100);
    EXPECT_FLOAT_EQ(last.radius, 6);
    EXPECT_NEAR(std::get<Color>(first.paint).a, 0.01f, 1e-6);
}

TEST(Ambient, CacheRebuildsOnSizeOrDarknessOnly) {
    theme::AmbientCache cache;
    // This list is read again at the end, after several rebuilds and a clear, so the cache must
    // build new lists and leave handed-out ones untouched.
    auto a = cache.draw({1440, 900}, true);
    auto b = cache.draw({1440, 900}, true);
    // Compares the handles and not the contents: the second call must return the very same list.
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache.fills(), 1u);
    // The dark theme has no bands, only the 78 glow discs, so its grain starts at index 78.
    EXPECT_EQ(a->commands.size(), 78u + 4984u);

    // The same size gives the same grain, square for square.
    theme::AmbientCache other;
    // A separate cache rules out a seed that depends on the instance or on time. Index 100 below
    // is well inside the grain.
    auto c = other.draw({1440, 900}, true);
    ASSERT_EQ(c->commands.size(), a->commands.size());
    const auto& sa = std::get<kit::canvas_cmd::FillRect>(a->commands[100]);
    const auto& sc = std::get<kit::canvas_cmd::FillRect>(c->commands[100]);
    EXPECT_EQ(sa.rect, sc.rect);

    cache.draw({1441, 900}, true);  // one pixel wider
    EXPECT_EQ(cache.fills(), 2u);
    cache.draw({1441, 900}, false);  // theme switched
    // Going back costs another fill, because the cache keeps only the latest size and darkness:
    // the count goes from 2 to 3 to 4.
    cache.draw({1441, 900}, true);   // and back
    EXPECT_EQ(cache.fills(), 4u);
    cache.clear();
    EXPECT_TRUE(cache.is_empty());
    cache.draw({1441, 900}, true);
    // clear() drops the stored list but not the counter, which runs on from 4.
    EXPECT_EQ(cache.fills(), 5u);

    // The first grain square comes from the "TARN" seed.
    uint32_t s = 0x5441524Eu;
    // One xorshift32 step. The shift order and the 32-bit wraparound both matter, and the state
    // must never be 0, since 0 maps to itself.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // The first number drawn sets x, so drawing another value before it would move the grain. The
    // remainder gives 0 to 0.9999, which keeps x below the width of 1440, in steps of 0.144.
    float x = static_cast<float>(s % 10000) / 10000.0f * 1440;
    const auto& sq = std::get<kit::canvas_cmd::FillRect>(a->commands[78]);
    EXPECT_FLOAT_EQ(sq.rect.x, x);
    EXPECT_FLOAT_EQ(sq.rect.width, 1.4f);
}
