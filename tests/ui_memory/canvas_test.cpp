// The map canvas painted offscreen into an image, its geometry, and its mouse handling and
// cursor shapes.
#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>

#include <cmath>

#include <gtest/gtest.h>

#include "db/zuvezas/vectors.hpp"
#include "support/qt_app.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/paint.hpp"
#include "ui/screens/memory/graph_canvas.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::memory {
namespace {

namespace zm = memory::zuveza_msg;
using kit::CanvasEvent;
using kit::Point;
using Type = kit::CanvasEvent::Type;

// An id whose pulse is at its top at spin time 0, so its disc is opaque.
std::string full_pulse_id(int skip) {
    // The loop has no upper bound and ends only on a find, so skip must be zero or more.
    for (int i = 0;; ++i) {
        const std::string id = "node-" + std::to_string(i);
        // The && short-circuits, so skip counts down on matching ids alone: 0 returns the first
        // match, 1 the second, which gives two distinct ids with the same pulse. 628 and 157 are
        // close to 100 × 2π and 100 × π/2, a full turn and the top of a sine.
        if (db::zuvezas::fx_hash(id) % 628 == 157 && skip-- == 0) return id;
    }
}

// Builds a node whose fixed fields reappear in the hover card: kind Fact and confidence 0.9 read
// there as "fact · 90% confidence", and an importance of 0.2 as "mass 20%". Tests vary the
// position and importance, which decide where the node lands and whether it counts as dense.
common::ZuvezaNodeView at(std::string id, std::array<float, 3> pos, float importance) {
    common::ZuvezaNodeView n;
    n.id = std::move(id);
    n.session_id = "s";
    n.content = "conteúdo do nó";
    n.position = pos;
    n.importance = importance;
    n.kind = common::MemoryKind::Fact;
    n.confidence = 0.9;
    return n;
}

// Straight on: no tilt, no turn, no spin, so depth is z and the screen x is scale × x.
ZuvezaGraphProgram flat(std::vector<common::ZuvezaNodeView> nodes) {
    ZuvezaGraphProgram p;
    p.nodes = std::make_shared<const std::vector<common::ZuvezaNodeView>>(std::move(nodes));
    // The edge list is empty but not null, so no test here has links between nodes among its draw
    // commands.
    p.edges = std::make_shared<const std::vector<common::ZuvezaEdgeView>>();
    p.rotate_x = 0;
    p.rotate_y = 0;
    p.zoom = 1;
    p.spin_time = 0;
    return p;
}

// Shared ground for the tests. Some paint real pixels through a Qt host, others call the draw,
// update and interaction functions directly and inspect what they return.
class MapCanvasTest : public ::testing::Test {
  protected:
    // Hosts, fonts and font metrics need a QApplication, so it must exist before the first test
    // body runs.
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
    // The interface language outlives a test, and the tests here expect Portuguese texts until
    // they switch it themselves.
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    // Each call renders into a fresh host, so nothing painted earlier can show in the next image.
    // At 600 × 420 the map's centre is pixel (300, 210), the origin of the positions worked out in
    // the tests.
    QImage paint(const ZuvezaGraphProgram& p) {
        kit::qt::Host host(theme::build_app_theme(true));
        host.render(zuveza_graph_canvas(p).width(kit::Fill).height(kit::Fill));
        return kit::qt::grab(host, 600, 420);
    }
    // Each channel may stray by up to 11 from (245, 200, 75), which leaves room for blending: red
    // 234 passes, red 233 does not.
    static bool gold(QColor c) {
        return std::abs(c.red() - 245) < 12 && std::abs(c.green() - 200) < 12 &&
               std::abs(c.blue() - 75) < 12;
    }
};

TEST_F(MapCanvasTest, NearerNodesArePaintedOverFartherOnesAndOverTheCore) {
    // Near (z = 300, scale 1.5) at x = 100 and far (z = -300, scale 0.5) at x = 300 meet at
    // screen x = 450. The near one is fully golden; the far one is teal-tinted.
    const auto near = at(full_pulse_id(0), {100, 0, 300}, 1.0f);
    const auto far = at(full_pulse_id(1), {300, 0, -300}, 0.45f);
    // Both list orders must give the same picture, which shows that depth decides what is on top
    // and not the position in the vector.
    for (const auto& order : {std::vector{near, far}, std::vector{far, near}}) {
        QImage img = paint(flat(order));
        EXPECT_TRUE(gold(img.pixelColor(450, 210)))
            << img.pixelColor(450, 210).name().toStdString();
    }
    // The control for the loop above: the far node alone covers the same pixel without being
    // golden, so the gold seen there can only come from the near one.
    QImage far_only = paint(flat({far}));
    EXPECT_FALSE(gold(far_only.pixelColor(450, 210)));

    // In front of the core a node shows over the event horizon; behind it, it is hidden.
    QImage front = paint(flat({at(full_pulse_id(0), {0, 0, 300}, 1.0f)}));
    EXPECT_TRUE(gold(front.pixelColor(300, 210)))
        << front.pixelColor(300, 210).name().toStdString();
    QImage behind = paint(flat({at(full_pulse_id(0), {0, 0, -300}, 1.0f)}));
    // The node is at the same screen point as before, with only the sign of z changed. A channel
    // sum under 60 out of 765 is nearly black, so no gold shines through the hole.
    const QColor hole = behind.pixelColor(300, 210);
    EXPECT_LT(hole.red() + hole.green() + hole.blue(), 60) << hole.name().toStdString();
}

// A screen reader finds the map by what it shows: the empty-galaxy text, else its counts, in
// the interface language, and the name follows the nodes from one render to the next.
TEST_F(MapCanvasTest, TheMapTellsAssistiveTechnologyWhatItShows) {
    // One host serves all four renders, so a name left over from the previous render would be
    // caught. A new host for each would hide that.
    kit::qt::Host host(theme::build_app_theme(true));
    auto name_of = [&](const ZuvezaGraphProgram& p) {
        host.render(zuveza_graph_canvas(p).id("map").width(kit::Fill).height(kit::Fill));
        (void)kit::qt::grab(host, 600, 420);
        QAccessibleInterface* iface =
            QAccessible::queryAccessibleInterface(kit::qt::widget_for_id(host, "map"));
        // A missing interface turns into a text that matches no expected name, so the comparison
        // fails instead of dereferencing null.
        return iface ? iface->text(QAccessible::Name).toStdString() : std::string("(none)");
    };
    // Only "a", at 0.9, counts as being in the core; "b", at 0.2, adds to the total alone. Hence 2
    // memories and 1 in the core.
    const auto two = flat({at("a", {0, 0, 0}, 0.9f), at("b", {150, 0, 0}, 0.2f)});
    EXPECT_EQ(name_of(flat({})), "GALÁXIA VAZIA — converse no chat para semear memórias");
    EXPECT_EQ(name_of(two), "2 MEMÓRIAS · 1 NO NÚCLEO");
    // The program stays the same and only the language changes, so the next render has to build
    // the name anew.
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_EQ(name_of(two), "2 MEMORIES · 1 IN THE CORE");
    EXPECT_EQ(name_of(flat({})), "EMPTY GALAXY — chat to seed memories");
}

TEST_F(MapCanvasTest, TheEmptyGalaxyAndTheCaption) {
    // Collects the texts in the order they are drawn, so the checks by index below also fix that
    // order.
    auto texts = [](const kit::GeometryRef& g) {
        std::vector<std::string> out;
        for (const auto& c : g->commands) {
            if (const auto* t = std::get_if<kit::canvas_cmd::Text>(&c))
                out.push_back(t->text.content);
        }
        return out;
    };
    const ZuvezaGraphProgram empty = flat({});
    auto g = zuveza_graph_draw(empty, {}, true, {0, 0, 600, 420}, std::nullopt);
    auto shown = texts(g);
    // Exactly two texts: the empty-galaxy line and the caption. They are the final 2 in the
    // command count below, which adds up to 254. The size is asserted first because both entries
    // are then read by index.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "GALÁXIA VAZIA — converse no chat para semear memórias");
    EXPECT_EQ(shown[1],
              "0 MEMÓRIAS · 0 NO NÚCLEO · CLIQUE numa estrela ou no buraco negro · arraste gira "
              "· roda = zoom");
    // 110 stars, 3 glows, 128 motes, 4 core discs, 3 rings, horizon (2), photon ring, arc.
    EXPECT_EQ(g->commands.size(), 110u + 3 + 128 + 4 + 3 + 2 + 1 + 1 + 2);

    common::set_ui_language(common::UiLanguage::En);
    auto p = flat({at("a", {0, 0, 0}, 0.9f), at("b", {150, 0, 0}, 0.2f)});
    // Hovering the core names its dense count; hovering a node shows its tooltip.
    shown =
        texts(zuveza_graph_draw(p, {}, false, {0, 0, 600, 420}, Point{300 + 0.6f * 24 + 2, 210}));
    // The pointer is at x = 300 + 14.4 + 2 = 316.4, to the right of the centre where "a" projects
    // but still over the core. The count is 1 because "b" is too light to be dense.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "CORE · 1 dense memories · click to open"),
              shown.end());
    // "b" has z = 0 and so scale 1, which puts it at 300 + 150 = 450, right under this pointer.
    shown = texts(zuveza_graph_draw(p, {}, false, {0, 0, 600, 420}, Point{450, 210}));
    EXPECT_NE(std::find(shown.begin(), shown.end(), "fact · 90% confidence · mass 20%"),
              shown.end());
    // The ellipsis follows even a content this short, and the memory's own text stays in its
    // language while the hint after it is translated.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "conteúdo do nó… · click to open"),
              shown.end());
}

// The card draws a memory's text on one line: each run of line breaks reads as one space.
TEST_F(MapCanvasTest, TheHoverCardTurnsLineBreaksIntoSpaces) {
    struct Case {
        const char* content;
        const char* shown;
    };
    // The cases cover a lone \n, the pair \r\n, a mixed run of three breaks that must still give a
    // single space, and a text without breaks that must come through unchanged.
    for (const Case& c :
         {Case{"operador\n**Brief:** revisar", "operador **Brief:** revisar"},
          Case{"linha um\r\nlinha dois", "linha um linha dois"},
          Case{"antes\n\n\rdepois", "antes depois"}, Case{"sem quebra", "sem quebra"}}) {
        auto node = at("b", {150, 0, 0}, 0.2f);
        node.content = c.content;
        auto g = zuveza_graph_draw(flat({at("a", {0, 0, 0}, 0.9f), node}), {}, false,
                                   {0, 0, 600, 420}, Point{450, 210});
        std::vector<std::string> shown;
        for (const auto& cmd : g->commands) {
            if (const auto* t = std::get_if<kit::canvas_cmd::Text>(&cmd))
                shown.push_back(t->text.content);
        }
        const std::string want = std::string(c.shown) + "… · clique para abrir";
        EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end())
            << ::testing::PrintToString(shown);
    }
}

// The card over a hovered star holds both of its lines, measured in the faces that draw them,
// whatever the language and however long the memory.
TEST_F(MapCanvasTest, TheHoverCardHoldsItsTexts) {
    // Without the embedded faces Qt would substitute others, and the widths measured below would
    // not be those of the fonts the card is meant for.
    fonts::load_embedded_fonts();
    struct Case {
        common::UiLanguage lang;
        std::string content;
        // The width of the canvas, not of the card. The 260 case checks that the card also fits a
        // narrow map.
        float width;
    };
    for (const Case& c :
         {Case{common::UiLanguage::Pt,
               "O deploy do Kestrel roda às sextas depois da revisão de segurança do time", 600},
          Case{common::UiLanguage::En,
               "The Kestrel deploy runs on Fridays after the team's security review is done", 600},
          Case{common::UiLanguage::Zh,
               "部署在每周五进行，安全审查之后由团队完成并记录在案，不得提前执行任何步骤", 600},
          Case{common::UiLanguage::Pt, "Uma memória curta", 260}}) {
        common::set_ui_language(c.lang);
        // Straight on, the star lies its x to the right of the centre.
        auto node = at("b", {c.width / 4, 0, 0}, 0.2f);
        node.content = c.content;
        auto p = flat({at("a", {0, 0, 0}, 0.9f), node});
        // At scale 1 the star's screen x is the centre plus its own x: 300 + 150 = 450 on a 600
        // canvas, 130 + 65 = 195 on a 260 one.
        const float cx = c.width / 2 + c.width / 4;
        auto g = zuveza_graph_draw(p, {}, false, {0, 0, c.width, 420}, Point{cx, 210});
        const kit::canvas_cmd::FillRect* card = nullptr;
        // The card is recognised by its height of exactly 40, the last such rectangle winning. If
        // the card's height changes, this search has to change with it, or the assertion below
        // stops the test.
        for (const auto& cmd : g->commands) {
            if (const auto* r = std::get_if<kit::canvas_cmd::FillRect>(&cmd);
                r && r->rect.height == 40.0f)
                card = r;
        }
        ASSERT_TRUE(card) << c.content;
        int inside = 0;
        for (const auto& cmd : g->commands) {
            const auto* t = std::get_if<kit::canvas_cmd::Text>(&cmd);
            // Texts are picked by their vertical position alone. One that sticks out sideways is
            // therefore still examined and fails the checks on x, rather than being skipped.
            if (!t || t->text.position.y < card->rect.y ||
                t->text.position.y > card->rect.y + card->rect.height)
                continue;
            const QFont f = kit::qt::to_qfont(t->text.font, t->text.size, QApplication::font());
            // The text starts at position.x, so its right edge is that plus the advance measured
            // in the font the command names.
            const double right = t->text.position.x + QFontMetricsF(f).horizontalAdvance(
                                                          QString::fromStdString(t->text.content));
            EXPECT_GE(t->text.position.x, card->rect.x) << t->text.content;
            EXPECT_LE(right, card->rect.x + card->rect.width) << t->text.content;
            ++inside;
        }
        // Both lines must have been measured; without this count the loop could pass by finding no
        // text at all.
        EXPECT_EQ(inside, 2) << c.content;
        EXPECT_LE(card->rect.x + card->rect.width, c.width) << c.content;
    }
}

TEST_F(MapCanvasTest, PressMoveReleaseAndWheel) {
    // "b" lies on screen at (450, 210); the core is at the centre (300, 210).
    const auto p =
        flat({at("a", {150, 0, 0}, 0.2f), at("b", {150, 0, 0}, 0.2f), at("c", {-150, 0, 0}, 0.2f)});
    const kit::Rect bounds{0, 0, 600, 420};
    // One mouse event; the defaults make it a left-button event without wheel movement, so clicks
    // and drags need only a type and a point.
    struct Step {
        Type type;
        Point at;
        kit::MouseButton button = kit::MouseButton::Left;
        kit::WheelDelta wheel = {};
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Empty means that the last step must give no message.
        std::optional<memory::ZuvezaPanelMessage> last;  // the message of the last step
        // Whether the canvas takes the last event for itself. It stays true even for a release
        // that ends a drag and says nothing, and is false for events the canvas leaves alone.
        bool captured = true;
    };
    // Nodes "a" and "b" share (450, 210), so index 0 wins there, and "c" is at 300 - 150 = 150
    // with index 2. A movement of 3 + 1 = 4 px is still a click, while 3 + 2 = 5 px is a drag,
    // whose first message carries all of (3, 2) so the map does not lag behind the pointer. The
    // wheel cases expect 2 × 0.12 = 0.24 for lines and 100 × 0.003 = 0.3 for pixels.
    const std::vector<Case> cases = {
        {"click on two overlapping nodes takes the lower index",
         {{Type::Pressed, {450, 210}}, {Type::Released, {450, 210}}},
         zm::NodeClicked{0}},
        {"a 3 + 1 px wobble is still a click",
         {{Type::Pressed, {150, 210}}, {Type::Moved, {153, 211}}, {Type::Released, {153, 211}}},
         zm::NodeClicked{2}},
        {"3 + 2 px starts a drag with the whole movement",
         {{Type::Pressed, {100, 100}}, {Type::Moved, {103, 102}}},
         zm::GraphDragged{3, 2}},
        {"releasing after a drag says nothing",
         {{Type::Pressed, {100, 100}}, {Type::Moved, {110, 100}}, {Type::Released, {110, 100}}},
         std::nullopt},
        {"inside the core",
         {{Type::Pressed, {305, 212}}, {Type::Released, {305, 212}}},
         zm::CoreClicked{}},
        {"empty space",
         {{Type::Pressed, {40, 380}}, {Type::Released, {40, 380}}},
         zm::ClearSelection{}},
        {"two wheel lines",
         {{Type::Wheel, {40, 40}, kit::MouseButton::Other, {kit::WheelDelta::Unit::Lines, 0, 2}}},
         zm::GraphZoomed{2 * 0.12f}},
        {"100 wheel pixels",
         {{Type::Wheel,
           {40, 40},
           kit::MouseButton::Other,
           {kit::WheelDelta::Unit::Pixels, 0, 100}}},
         zm::GraphZoomed{100 * 0.003f}},
        {"outside the canvas",
         {{Type::Wheel, {700, 40}, kit::MouseButton::Other, {kit::WheelDelta::Unit::Lines, 0, 1}}},
         std::nullopt,
         false},
        {"a right press is ignored",
         {{Type::Pressed, {450, 210}, kit::MouseButton::Right}},
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        // A new state for each case, since a press is remembered until later events and would
        // otherwise reach into the next case.
        ZuvezaGraphState st;
        kit::CanvasStatus<memory::ZuvezaPanelMessage> out;
        for (const auto& s : c.steps) {
            CanvasEvent ev{s.type, s.button, s.at, s.wheel};
            // Each step overwrites the result, so what is checked afterwards is the answer to the
            // last one.
            out = zuveza_graph_update(p, st, ev, bounds, s.at);
        }
        EXPECT_EQ(out.captured, c.captured) << c.what;
        // Asserted, not just expected, because the lines below dereference both messages.
        ASSERT_EQ(out.message.has_value(), c.last.has_value()) << c.what;
        if (!c.last) continue;
        // The variant index compares the kind of message; the blocks below then compare the values
        // of those kinds that carry some.
        EXPECT_EQ(out.message->v.index(), c.last->v.index()) << c.what;
        if (const auto* n = std::get_if<zm::NodeClicked>(&c.last->v)) {
            EXPECT_EQ(std::get<zm::NodeClicked>(out.message->v).index, n->index) << c.what;
        }
        if (const auto* d = std::get_if<zm::GraphDragged>(&c.last->v)) {
            EXPECT_FLOAT_EQ(std::get<zm::GraphDragged>(out.message->v).dx, d->dx) << c.what;
            EXPECT_FLOAT_EQ(std::get<zm::GraphDragged>(out.message->v).dy, d->dy) << c.what;
        }
        if (const auto* z = std::get_if<zm::GraphZoomed>(&c.last->v)) {
            EXPECT_FLOAT_EQ(std::get<zm::GraphZoomed>(out.message->v).delta, z->delta) << c.what;
        }
    }

    // Cursor shapes.
    ZuvezaGraphState st;
    EXPECT_EQ(zuveza_graph_interaction(p, st, bounds, std::nullopt), kit::Interaction::Idle);
    // x = 650 is past the right edge at 600, so a pointer outside the map counts the same as no
    // pointer.
    EXPECT_EQ(zuveza_graph_interaction(p, st, bounds, Point{650, 10}), kit::Interaction::Idle);
    EXPECT_EQ(zuveza_graph_interaction(p, st, bounds, Point{450, 212}), kit::Interaction::Pointer);
    EXPECT_EQ(zuveza_graph_interaction(p, st, bounds, Point{300, 210}), kit::Interaction::Pointer);
    EXPECT_EQ(zuveza_graph_interaction(p, st, bounds, Point{40, 380}), kit::Interaction::Grab);
    // The press alone, with no movement yet, must turn the open hand into a closed one. It works
    // through st, which is why the same state is passed to the check that follows.
    zuveza_graph_update(p, st, CanvasEvent{Type::Pressed, kit::MouseButton::Left, {40, 380}, {}},
                        bounds, Point{40, 380});
    EXPECT_EQ(zuveza_graph_interaction(p, st, bounds, Point{40, 380}), kit::Interaction::Grabbing);

    // The core stops growing past 30 dense nodes; at zoom 3 its base is 24 × 2.2.
    EXPECT_FLOAT_EQ(core_radius(1.0f, 30), core_radius(1.0f, 45));
    // That is 52.8 rather than the 72 a plain 24 × 3 would give, so the core grows less than the
    // zoom does.
    EXPECT_FLOAT_EQ(core_base(3.0f), 24.0f * 2.2f);
}

}  // namespace
}  // namespace tarnvik::ui::memory
