// What the host shows after renders and events, measured on the offscreen platform: one
// render per drained batch, texts measured again after a font loads, no shadow left behind
// by a removed widget, focus rings, one accessible object per field, long pastes, canvases
// that animate without renders.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <functional>

#include "support/qt_app.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/canvas.hpp"
#include "ui/kit/element.hpp"
#include "ui/kit/qt/fonts.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

using namespace tarnvik::ui;
using namespace tarnvik::ui::kit;

namespace {

struct Msg {
    int n = 0;
};

class RenderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
    void SetUp() override { host = std::make_unique<qt::Host>(theme::build_app_theme(true)); }
    void show(int w = 600, int h = 400) {
        host->show(w, h);
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    }
    QWidget* root() { return qt::root_widget(*host); }
    // What the window shows now: the offscreen platform keeps the painted pixels.
    QImage on_screen() {
        QWidget* w = root()->window();
        return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // What a full repaint of the same widgets gives.
    QImage repainted() {
        return root()->window()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    std::unique_ptr<qt::Host> host;
};

ContainerAppearance glowing(const Theme&, float) {
    ContainerAppearance a;
    a.background = Color::rgb8(0, 245, 212);
    a.border.radius = 999;
    a.shadow = Shadow{Color::rgb8(0, 245, 212, 0.9f), {0, 0}, 12};
    return a;
}
constexpr ContainerStyle kGlowing{"glowing", glowing, 0};

ContainerAppearance backdrop(const Theme&, float) {
    ContainerAppearance a;
    a.background = Color::rgb8(10, 20, 30);
    return a;
}
constexpr ContainerStyle kBackdrop{"backdrop", backdrop, 0};

// A see-through card with a wide, low shadow (the first-run guide's card).
ContainerAppearance glass(const Theme&, float) {
    ContainerAppearance a;
    a.background = Color::rgb8(28, 43, 60, 0.72f);
    a.border.radius = 24;
    a.shadow = Shadow{Color::rgb8(0, 0, 0, 0.4f), {0, 10}, 36};
    return a;
}
constexpr ContainerStyle kGlass{"glass", glass, 0};

}  // namespace

TEST_F(RenderTest, ABurstOfMessagesIsAppliedWholeThenRenderedOnce) {
    int applied = 0, renders = 0;
    host->set_message_handler([&](AnyMessage m) {
        if (m.get<Msg>()) ++applied;
    });
    host->set_batch_done([&] {
        ++renders;
        host->render(text(std::to_string(applied)));
    });
    host->render(text("0"));
    show();
    auto post = host->poster();
    host->reset_stats();
    for (int i = 0; i < 200; ++i) post(AnyMessage::of(Msg{i}));
    host->flush();
    EXPECT_EQ(applied, 200);
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(host->stats().renders, 1u);
    EXPECT_EQ(host->stats().batches, 1u);
}

// The order a window's first run takes: texts measured with whatever face stands in for a
// family not loaded yet, then the program's fonts load.
TEST_F(RenderTest, TextsAreMeasuredAgainWhenAFontLoads) {
    const std::vector<std::pair<std::string, kit::Font>> labels{
        {"v1.0.8 stable", fonts::font(fonts::EmbeddedFont::JetBrainsMono)},
        {"AI 与密钥", fonts::font(fonts::EmbeddedFont::NotoSansCjkSc)},
        {"INSPECTOR", fonts::font(fonts::EmbeddedFont::HankenGrotesk)},
    };
    std::vector<Element<Never>> texts;
    for (const auto& [t, f] : labels) texts.push_back(text(t).size(13).font(f).wrap(false));
    host->render(column(std::move(texts)).spacing(4));
    show();
    ASSERT_EQ(fonts::load_embedded_fonts(), static_cast<int>(fonts::kAllFonts.size()));
    settle();
    int checked = 0;
    for (auto* w : root()->findChildren<QWidget*>()) {
        auto* t = dynamic_cast<qt::TextWidget*>(w);
        if (!t) continue;
        QFontMetricsF fm(t->text_font());
        const int needed = static_cast<int>(std::ceil(fm.horizontalAdvance(t->text())));
        EXPECT_NEAR(t->sizeHint().width(), needed, 1) << t->text().toStdString();
        EXPECT_GE(t->width() + 1, needed) << t->text().toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

TEST_F(RenderTest, ARemovedWidgetTakesItsShadowWithIt) {
    auto view = [](bool dot) {
        std::vector<Element<Never>> row_items;
        row_items.push_back(text("INÍCIO").size(13));
        row_items.push_back(horizontal_space());
        if (dot)
            row_items.push_back(container(space().width(Fixed(6)).height(Fixed(6)))
                                    .width(Fixed(6))
                                    .height(Fixed(6))
                                    .style(kGlowing));
        row_items.push_back(text(">").size(13));
        return container(column(row(std::move(row_items)).spacing(12).padding(20).width(Fill))
                             .width(Fill)
                             .height(Fill))
            .width(Fill)
            .height(Fill)
            .style(kBackdrop);
    };
    host->render(view(true));
    show();
    host->render(view(false));
    settle();
    EXPECT_EQ(on_screen(), repainted());
}

// The card stays centred while its height changes from step to step: where its shadow lay
// before is repainted, and so is where it lies now.
TEST_F(RenderTest, ACardThatShrinksOrGrowsTakesItsShadowAlong) {
    auto view = [](float h) {
        return container(container(container(space().width(Fixed(200)).height(Fixed(h)))
                                       .width(Fixed(240))
                                       .style(kGlass))
                             .width(Fill)
                             .height(Fill)
                             .align_x(Align::Center)
                             .align_y(Align::Center))
            .width(Fill)
            .height(Fill)
            .style(kBackdrop);
    };
    host->render(view(320));
    show(600, 500);
    for (float h : {120.0f, 260.0f, 90.0f}) {
        host->render(view(h));
        settle();
        EXPECT_EQ(on_screen(), repainted()) << "after the card became " << h << " px high";
    }
}

// A column that fills a scroll area (a wrapping text, a transcript taking the rest, the
// composer's button) gets the viewport's height while its minimum fits, so the button shows
// without scrolling; in a lower window the area scrolls and the button keeps its height.
TEST_F(RenderTest, AScrollAreaGivesAFillingChildTheViewportOrItsMinimum) {
    std::vector<Element<Never>> lines;
    for (int i = 0; i < 60; ++i) lines.push_back(text("linha " + std::to_string(i)));
    host->render(
        scrollable(column(text("Um texto longo que quebra em linhas quando a janela estreita, "
                               "como o cartão de boas-vindas")
                              .width(Fill),
                          // a chat: its own wrapping notice over its transcript
                          column(text("Uma nota que também quebra em linhas").width(Fill),
                                 scrollable(column(std::move(lines))).width(Fill).height(Fill))
                              .width(Fill)
                              .height(Fill),
                          button(text("CONVOCAR CONSELHO").size(12))
                              .padding({12, 20})
                              .on_press(Msg{1})
                              .id("go"))
                       .spacing(8)
                       .width(Fill)
                       .height(Fill))
            .id("outer"));
    show(600, 400);
    auto* outer = dynamic_cast<QScrollArea*>(qt::widget_for_id(*host, "outer"));
    QWidget* go = qt::widget_for_id(*host, "go");
    ASSERT_TRUE(outer && go);
    auto seen = [&] { return QRect(go->mapTo(outer->viewport(), QPoint(0, 0)), go->size()); };
    EXPECT_EQ(outer->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(outer->viewport()->rect().contains(seen()))
        << seen().y() << "+" << seen().height() << " in " << outer->viewport()->height();
    EXPECT_EQ(go->height(), go->sizeHint().height());

    root()->window()->resize(600, 90);
    settle();
    EXPECT_GT(outer->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(go->height(), go->sizeHint().height());
}

// The current row of a list taller than its pane is scrolled into view, when it is named and
// when the pane gets lower.
TEST_F(RenderTest, AScrollAreaKeepsItsNamedElementInView) {
    auto view = [](const std::string& reveal) {
        std::vector<Element<Msg>> rows;
        for (int i = 0; i < 30; ++i) {
            rows.push_back(button(text("item " + std::to_string(i)))
                               .on_press(Msg{i})
                               .width(Fill)
                               .id("row-" + std::to_string(i)));
        }
        return scrollable(column(std::move(rows)).spacing(4).width(Fill)).reveal(reveal).id("list");
    };
    auto list = [&] { return dynamic_cast<QScrollArea*>(qt::widget_for_id(*host, "list")); };
    auto shown = [&](const std::string& id) {
        QWidget* w = qt::widget_for_id(*host, id);
        QRect r(w->mapTo(list()->viewport(), QPoint(0, 0)), w->size());
        return list()->viewport()->rect().contains(r);
    };
    host->render(view("row-25"));
    show(300, 240);
    ASSERT_TRUE(list());
    EXPECT_TRUE(shown("row-25"));
    host->render(view("row-1"));
    settle();
    EXPECT_TRUE(shown("row-1"));
    host->render(view("row-14"));
    settle();
    root()->window()->resize(300, 120);
    settle();
    EXPECT_TRUE(shown("row-14"));
}

// Where no compositor runs a translucent window shows black: the tooltip is then its card
// alone, opaque and cut to the card's shape, with no room for a shadow around it.
TEST_F(RenderTest, WithoutACompositorATooltipIsItsOpaqueCardAlone) {
    host->render(tooltip(button(text("Conselho")).on_press(Msg{1}),
                         "Converse com suas IAs — o roteador escolhe a melhor para cada pergunta",
                         TooltipPosition::Right)
                     .gap(8)
                     .padding(8)
                     .style(theme::raised_card)
                     .id("tip"));
    show();
    auto* tip = dynamic_cast<qt::TooltipWidget*>(qt::widget_for_id(*host, "tip"));
    ASSERT_TRUE(tip);
    auto hover = [&](bool on) {
        QEvent e(on ? QEvent::Enter : QEvent::Leave);
        QApplication::sendEvent(tip, &e);
        settle();
    };
    qt::override_compositing(true);
    hover(true);
    ASSERT_TRUE(tip->tip_window() && tip->tip_window()->isVisible());
    const QSize with_shadow = tip->tip_window()->size();
    EXPECT_TRUE(tip->tip_window()->testAttribute(Qt::WA_TranslucentBackground));
    hover(false);

    qt::override_compositing(false);
    hover(true);
    QWidget* win = tip->tip_window();
    ASSERT_TRUE(win && win->isVisible());
    EXPECT_FALSE(win->testAttribute(Qt::WA_TranslucentBackground));
    // The shadow's room (two blur radii of 32 on each side) is gone.
    EXPECT_LE(win->width(), with_shadow.width() - 128);
    EXPECT_LE(win->height(), with_shadow.height() - 128);
    const QRegion shape = win->mask();
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_EQ(shape.boundingRect(), win->rect());
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));  // a rounded corner
    const QImage img = win->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int see_through = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (shape.contains(QPoint(x, y)) && qAlpha(img.pixel(x, y)) != 255) ++see_through;
        }
    }
    EXPECT_EQ(see_through, 0);
    hover(false);
    qt::override_compositing(std::nullopt);
}

TEST_F(RenderTest, KeyboardFocusDrawsARingAClickDoesNot) {
    auto view = [] {
        return column(
                   button(text("Enviar")).padding(Padding(8, 16)).on_press(Msg{1}).id("send"),
                   pick_list(std::vector<std::string>{"AUTO", "GGUF"},
                             std::optional<std::string>("AUTO"), [](std::string) { return Msg{2}; })
                       .name("IA")
                       .width(Fixed(160))
                       .id("pick"))
            .spacing(12)
            .padding(20);
    };
    host->render(view());
    show();
    for (const char* id : {"send", "pick"}) {
        QWidget* w = qt::widget_for_id(*host, id);
        ASSERT_NE(w, nullptr);
        const QImage idle = w->grab().toImage();
        w->setFocus(Qt::MouseFocusReason);
        settle();
        EXPECT_EQ(w->grab().toImage(), idle) << id << ": a click shows no ring";
        w->clearFocus();
        w->setFocus(Qt::TabFocusReason);
        settle();
        const QImage focused = w->grab().toImage();
        ASSERT_NE(focused, idle) << id;
        // The ring is the theme's primary colour on the control's edge.
        const QColor primary = qt::to_qcolor(host->theme()->palette().primary);
        QColor edge = focused.pixelColor(focused.width() / 2, 1);
        EXPECT_LT(std::abs(edge.green() - primary.green()) + std::abs(edge.blue() - primary.blue()),
                  60)
            << id;
        w->clearFocus();
    }
}

TEST_F(RenderTest, AFieldIsOneAccessibleObjectAndTakesALongPaste) {
    std::string last;
    host->set_message_handler([&](AnyMessage m) {
        if (const auto* s = m.get<std::string>()) last = *s;
    });
    host->render(column(text_input("Pergunte qualquer coisa…", "")
                            .on_input([](std::string t) { return t; })
                            .id("composer"),
                        text_editor("")
                            .placeholder("Notas")
                            .on_input([](std::string t) { return t; })
                            .id("notes"))
                     .spacing(8));
    show();
    QWidget* mounted = qt::widget_for_id(*host, "composer");
    ASSERT_NE(mounted, nullptr);
    // The mounted widget is the field: focus, the name and the text live on one object.
    EXPECT_EQ(qt::focus_target(mounted), mounted);
    int named = 0;
    for (auto* w : root()->findChildren<QWidget*>()) {
        if (w->accessibleName() == QString::fromUtf8("Pergunte qualquer coisa…")) ++named;
    }
    EXPECT_EQ(named, 1);
    for (auto* w : root()->findChildren<QWidget*>()) {
        if (w->accessibleName() == QString("Notas")) {
            EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(w)) << "a frame named Notas";
        }
    }

    // A paste beyond Qt's default limit of 32,767 characters arrives whole.
    const QString big(100000, QChar('x'));
    QApplication::clipboard()->setText(big);
    auto* edit = qobject_cast<QLineEdit*>(qt::focus_target(mounted));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->paste();
    host->flush();
    EXPECT_EQ(edit->text().size(), big.size());
    EXPECT_EQ(last.size(), static_cast<size_t>(big.size()));
    auto* notes =
        qobject_cast<QPlainTextEdit*>(qt::focus_target(qt::widget_for_id(*host, "notes")));
    ASSERT_NE(notes, nullptr);
    notes->setFocus();
    notes->paste();
    host->flush();
    EXPECT_EQ(notes->toPlainText().size(), big.size());
}

namespace {

// A spin: the angle lives in the widget state and advances by itself for `frames` frames.
class Spinner : public CanvasProgram<Msg> {
  public:
    explicit Spinner(int frames) : frames_(frames) {}
    struct State {
        int advanced = 0;
    };
    std::vector<GeometryRef> draw(std::any& state, const Theme&, Rect bounds,
                                  std::optional<Point>) const override {
        if (!state.has_value()) state = State{};
        Frame f(Size{bounds.width, bounds.height});
        float x = static_cast<float>(std::any_cast<State&>(state).advanced % 50);
        f.fill_rect(Rect{x, 0, 10, 10}, Color::rgb8(255, 0, 0));
        return {std::move(f).into_geometry()};
    }
    std::optional<std::chrono::milliseconds> animation_frame(const std::any& state) const override {
        const auto* s = std::any_cast<State>(&state);
        if (s && s->advanced >= frames_) return std::nullopt;
        return std::chrono::milliseconds(5);
    }
    void advance(std::any& state, std::chrono::steady_clock::time_point) const override {
        if (!state.has_value()) state = State{};
        ++std::any_cast<State&>(state).advanced;
    }

  private:
    int frames_;
};

}  // namespace

TEST_F(RenderTest, AnAnimatedCanvasRepaintsWithoutRenders) {
    auto program = std::make_shared<const Spinner>(6);
    host->render(canvas<Msg>(program).width(Fixed(200)).height(Fixed(100)).id("map"));
    show();
    auto* c = dynamic_cast<qt::CanvasWidget*>(qt::widget_for_id(*host, "map"));
    ASSERT_NE(c, nullptr);
    host->reset_stats();
    const uint64_t before = c->rasterisations();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !c->animating(); }, 10000));
    settle();
    // The timer stops once the state advanced six times; the frames drew new geometry (a
    // loaded machine may merge repaints) and no view was rendered for them.
    EXPECT_GE(c->rasterisations() - before, 1u);
    EXPECT_EQ(host->stats().renders, 0u);
}

namespace {

// Draws the given segments in one pen on a black ground.
class SegmentsProgram : public CanvasProgram<Msg> {
  public:
    explicit SegmentsProgram(std::vector<Point> ends) : ends_(std::move(ends)) {}
    std::vector<GeometryRef> draw(std::any&, const Theme&, Rect bounds,
                                  std::optional<Point>) const override {
        Frame f(Size{bounds.width, bounds.height});
        f.fill_rect(Rect{0, 0, bounds.width, bounds.height}, Color::rgb8(0, 0, 0));
        f.stroke_lines(ends_, Stroke{Color::rgb8(255, 0, 0), 1.0f});
        return {std::move(f).into_geometry()};
    }

  private:
    std::vector<Point> ends_;
};

}  // namespace

TEST_F(RenderTest, ManySegmentsInOnePenAreEachStrokedAndNothingJoinsThem) {
    // Two horizontal segments and an odd point: the gap between the first segment's end and
    // the second's start stays dark, and the unpaired point draws nothing.
    Frame probe(Size{10, 10});
    probe.stroke_lines({{0, 0}, {1, 1}, {2, 2}}, Stroke{});
    ASSERT_EQ(probe.command_count(), 1u);
    EXPECT_EQ(std::get<canvas_cmd::Lines>(probe.commands()[0]).ends.size(), 2u);
    Frame none(Size{10, 10});
    none.stroke_lines({{0, 0}}, Stroke{});
    EXPECT_EQ(none.command_count(), 0u);

    auto program = std::make_shared<const SegmentsProgram>(std::vector<Point>{
        {10.5f, 20.5f}, {60.5f, 20.5f}, {120.5f, 60.5f}, {180.5f, 60.5f}, {150.5f, 90.5f}});
    host->render(canvas<Msg>(program).width(Fixed(200)).height(Fixed(100)).id("lines"));
    show();
    QWidget* w = qt::widget_for_id(*host, "lines");
    ASSERT_NE(w, nullptr);
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    auto red = [&](int x, int y) { return img.pixelColor(x, y).red(); };
    EXPECT_GT(red(35, 20), 200);
    EXPECT_GT(red(150, 60), 200);
    // Between the segments and under the unpaired point.
    EXPECT_LT(red(90, 40), 20);
    EXPECT_LT(red(150, 90), 20);
    EXPECT_LT(red(35, 60), 20);
}

namespace {

// Any list of commands on a black ground.
class CommandsProgram : public CanvasProgram<Msg> {
  public:
    explicit CommandsProgram(std::function<void(Frame&)> paint) : paint_(std::move(paint)) {}
    std::vector<GeometryRef> draw(std::any&, const Theme&, Rect bounds,
                                  std::optional<Point>) const override {
        Frame f(Size{bounds.width, bounds.height});
        f.fill_rect(Rect{0, 0, bounds.width, bounds.height}, Color::rgb8(0, 0, 0));
        paint_(f);
        return {std::move(f).into_geometry()};
    }

  private:
    std::function<void(Frame&)> paint_;
};

struct Disc {
    Point centre;
    float radius;
    Color colour;
};

}  // namespace

TEST_F(RenderTest, SmallDiscsMatchQtsAntialiasedEllipsesAndBlendInOrder) {
    // Small solid discs are blended by the kit itself; they must look like Qt's own
    // antialiased ellipses: the same inside, edges within a few levels.
    const std::vector<Disc> discs = {
        {{30.3f, 40.7f}, 2.0f, Color::rgb8(255, 200, 75)},
        {{80.5f, 50.5f}, 7.3f, Color::rgb8(0, 245, 212).alpha(0.6f)},
        {{88.0f, 52.0f}, 11.0f, Color::rgb8(245, 60, 75).alpha(0.5f)},  // over the one before
        {{150.2f, 45.9f}, 19.6f, Color::rgb8(0, 187, 249).alpha(0.25f)},
        {{196.0f, 96.0f}, 9.0f, Color::rgb8(255, 255, 255)},  // cut by the edges
        {{-40.0f, 50.0f}, 9.0f, Color::rgb8(255, 255, 255)},  // wholly off the image
        {{1e30f, -1e30f}, 9.0f, Color::rgb8(255, 255, 255)},
        {{std::nanf(""), 10.0f}, 9.0f, Color::rgb8(255, 255, 255)},
    };
    auto program = std::make_shared<const CommandsProgram>([discs](Frame& f) {
        for (const auto& d : discs) f.fill_circle(d.centre, d.radius, d.colour);
    });
    host->render(canvas<Msg>(program).width(Fixed(200)).height(Fixed(100)).id("discs"));
    show();
    QWidget* w = qt::widget_for_id(*host, "discs");
    ASSERT_NE(w, nullptr);
    const QImage got = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);

    QImage want(200, 100, QImage::Format_ARGB32_Premultiplied);
    want.fill(Qt::black);
    {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        for (const auto& d : discs) {
            if (!std::isfinite(d.centre.x) || std::fabs(d.centre.x) > 1e6f) continue;
            p.setBrush(QColor::fromRgbF(d.colour.r, d.colour.g, d.colour.b, d.colour.a));
            p.drawEllipse(QPointF(d.centre.x, d.centre.y), d.radius, d.radius);
        }
    }
    want = want.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    double total = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const QColor a = got.pixelColor(x, y), b = want.pixelColor(x, y);
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())});
            worst = std::max(worst, d);
            total += d;
        }
    EXPECT_LE(worst, 48) << "an edge pixel far from Qt's";
    EXPECT_LT(total / (200.0 * 100.0), 0.5) << "on average the discs differ";
    // Inside the overlap the later, red disc lies over the teal one at half strength.
    const QColor mid = got.pixelColor(84, 51);
    EXPECT_NEAR(mid.red(), 122, 3);
    EXPECT_NEAR(mid.green(), 103, 3);
    EXPECT_NEAR(mid.blue(), 101, 3);
}

TEST_F(RenderTest, SegmentsFarOffTheImageOrThroughItLeaveNoTraceOrACleanLine) {
    // Ends far outside the image (a node projected behind the viewer) must neither crash
    // nor smear; a segment crossing the image is drawn where it crosses.
    auto program = std::make_shared<const CommandsProgram>([](Frame& f) {
        f.stroke_lines({{-1e30f, -1e30f},
                        {1e30f, 1e30f},
                        {-5000.0f, 50.5f},
                        {5000.0f, 50.5f},
                        {100.5f, -1e9f},
                        {100.5f, -10.0f},
                        {std::nanf(""), 0.0f},
                        {180.0f, 20.0f}},
                       Stroke{Color::rgb8(255, 0, 0).alpha(0.5f), 1.0f});
    });
    host->render(canvas<Msg>(program).width(Fixed(200)).height(Fixed(100)).id("far"));
    show();
    QWidget* w = qt::widget_for_id(*host, "far");
    ASSERT_NE(w, nullptr);
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NEAR(img.pixelColor(10, 50).red(), 128, 3);
    EXPECT_NEAR(img.pixelColor(190, 50).red(), 128, 3);
    EXPECT_LT(img.pixelColor(100, 5).red(), 5);         // the segment that ends above the image
    EXPECT_NEAR(img.pixelColor(30, 30).red(), 128, 3);  // the long diagonal
    EXPECT_LT(img.pixelColor(180, 20).red(), 5);
}
