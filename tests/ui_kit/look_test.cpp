// The demo view rendered offscreen in both themes: pixels show the palettes and styles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "support/qt_app.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/demo/demo.hpp"
#include "ui/kit/qt/fonts.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/widgets.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

using namespace tarnvik::ui;
using kit::Color;

namespace {

struct Px {
    double r, g, b;
};

Px blend(Color top, Px under) {
    double a = top.a;
    return {top.r * 255 * a + under.r * (1 - a), top.g * 255 * a + under.g * (1 - a),
            top.b * 255 * a + under.b * (1 - a)};
}
Px px(Color c) {
    return {c.r * 255, c.g * 255, c.b * 255};
}

// The median of a 5x5 block, so the film grain does not matter.
Px sample(const QImage& img, QPoint at) {
    std::vector<int> r, g, b;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            QColor c = img.pixelColor(at + QPoint(dx, dy));
            r.push_back(c.red());
            g.push_back(c.green());
            b.push_back(c.blue());
        }
    }
    auto med = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + 12, v.end());
        return static_cast<double>(v[12]);
    };
    return {med(r), med(g), med(b)};
}
Px pixel(const QImage& img, QPoint at) {
    QColor c = img.pixelColor(at);
    return {static_cast<double>(c.red()), static_cast<double>(c.green()),
            static_cast<double>(c.blue())};
}

void expect_near(Px got, Px want, double tol, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}

class LookTest : public ::testing::TestWithParam<bool> {
  protected:
    static void SetUpTestSuite() {
        tarnvik::testing::ensure_qt_application();
        fonts::load_embedded_fonts();
    }
};

// Where a mounted element lies in the root's coordinates.
QRect rect_of(kit::qt::Host& host, const char* id) {
    QWidget* w = kit::qt::widget_for_id(host, id);
    if (!w) return {};
    return QRect(w->mapTo(kit::qt::root_widget(host), QPoint(0, 0)), w->size());
}

}  // namespace

// The family whose glyphs draw `text` set in `family` (the fallbacks included), per run.
std::vector<std::string> drawn_by(const QString& family, const QString& text) {
    QTextLayout layout(text, QFont(family, 14));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<std::string> out;
    for (const auto& run : layout.glyphRuns()) {
        const auto glyphs = run.glyphIndexes();
        const bool drawn =
            std::none_of(glyphs.begin(), glyphs.end(), [](quint32 g) { return g == 0; });
        out.push_back(drawn ? run.rawFont().familyName().toStdString() : "<box>");
    }
    return out;
}

TEST(Fonts, TheEmbeddedFontsLoad) {
    tarnvik::testing::ensure_qt_application();
    for (auto f : fonts::kAllFonts) {
        // The symbol subset holds a handful of glyphs; the others are whole faces.
        const size_t least = f == fonts::EmbeddedFont::Symbola ? 1000u : 50000u;
        EXPECT_GT(fonts::font_bytes(f).size(), least) << fonts::family_name(f);
    }
    EXPECT_EQ(fonts::load_embedded_fonts(), static_cast<int>(fonts::kAllFonts.size()));
    // The emoji and symbols of the texts come from the carried subset, in Latin and Chinese
    // texts alike, where the system has no font for them.
    for (auto family : {"Hanken Grotesk", "Inter", "Noto Sans CJK SC"}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(drawn_by(family, QString::fromUtf8("🧠")), std::vector<std::string>{"Symbola"});
        EXPECT_EQ(drawn_by(family, QString::fromUtf8("✕")), std::vector<std::string>{"Symbola"});
    }
    EXPECT_EQ(drawn_by("Hanken Grotesk", "MEMORIAS"), std::vector<std::string>{"Hanken Grotesk"});
    auto bad = kit::load_font(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("not a font"), 10));
    EXPECT_FALSE(bad.ok());
}

TEST_P(LookTest, DemoShowsThePaletteAndStyles) {
    bool dark = GetParam();
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    auto t = theme::build_app_theme(dark);
    kit::qt::Host host(t);
    auto state = kit::demo::demo_state(kit::demo::Lang::Pt, dark);
    host.render(kit::demo::demo_view(state));
    QImage img = kit::qt::grab(host, 1440, 900);
    ASSERT_EQ(img.width(), 1440);

    // Window corner: the sidebar surface over the start colour of app_background (and the
    // light theme's band layer).
    Px ground = dark ? Px{1, 15, 31} : Px{242, 246, 243};
    if (!dark) {
        ground = blend(Color{0, 0.42f, 0.38f, 0.07f}, ground);
        ground = blend(theme::fixed::kMint.alpha(0.03f), ground);
    }
    auto side = theme::styles::sidebar_surface(*t);
    expect_near(sample(img, {6, 120}), blend(std::get<Color>(side.background), ground), 3,
                "window corner");

    // The send button is filled with the accent.
    QRect send = rect_of(host, "demo-send");
    ASSERT_FALSE(send.isEmpty());
    expect_near(pixel(img, {send.left() + 4, send.center().y()}), px(pal.accent), 2,
                "primary button");

    // The switch is on: accent track, knob in the theme's knob colour.
    QRect sw = rect_of(host, "demo-switch");
    ASSERT_FALSE(sw.isEmpty());
    int track_h = 20;
    QPoint track_left(sw.right() - 2 * track_h + 4, sw.center().y());
    expect_near(pixel(img, track_left), px(pal.accent), 2, "switch track");
    QPoint knob(sw.right() - track_h / 2, sw.center().y());
    expect_near(pixel(img, knob), dark ? Px{5, 20, 36} : Px{255, 255, 255}, 2, "switch knob");

    // The text field's border over what lies just inside it.
    QRect field = rect_of(host, "demo-field");
    ASSERT_FALSE(field.isEmpty());
    auto look = theme::styles::text_field(*t, kit::InputStatus::Active);
    Px inside = pixel(img, {field.left() + 3, field.center().y()});
    expect_near(pixel(img, {field.left(), field.center().y()}), blend(look.border.color, inside), 3,
                "text field border");
    if (!dark)
        expect_near(pixel(img, {field.left(), field.center().y()}), Px{195, 210, 201}, 2,
                    "light border colour");
}

INSTANTIATE_TEST_SUITE_P(Themes, LookTest, ::testing::Values(true, false),
                         [](const auto& param_info) {
                             return param_info.param ? "HiperMenta" : "HyperMint";
                         });

TEST(LookCache, AmbientCanvasIsRasterisedOnceUntilTheSizeOrThemeChanges) {
    tarnvik::testing::ensure_qt_application();
    kit::qt::Host host(theme::build_app_theme(true));
    theme::AmbientCache cache;
    auto view = [&] {
        return kit::stack(theme::ambient_background(cache).id("ambient"), kit::text("x"));
    };
    host.render(view());
    kit::qt::grab(host, 640, 400);
    auto* canvas = dynamic_cast<kit::qt::CanvasWidget*>(kit::qt::widget_for_id(host, "ambient"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->rasterisations(), 1u);
    for (int i = 0; i < 5; ++i) host.render(view());
    kit::qt::grab(host, 640, 400);
    EXPECT_EQ(canvas->rasterisations(), 1u);
    EXPECT_EQ(cache.fills(), 1u);
    kit::qt::grab(host, 641, 400);
    EXPECT_EQ(cache.fills(), 2u);
    cache.clear();  // the theme toggle does this
    host.set_theme(theme::build_app_theme(false));
    host.render(view());
    kit::qt::grab(host, 641, 400);
    EXPECT_EQ(cache.fills(), 3u);
    EXPECT_EQ(canvas->rasterisations(), 3u);
}
