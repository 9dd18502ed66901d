// The Qt host under the offscreen platform: reconciling keeps widgets and their state,
// messages reach the handler mapped, accessible names, subscriptions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <thread>

#include "support/qt_app.hpp"
#include "ui/kit/element.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

using namespace tarnvik::ui;
using namespace tarnvik::ui::kit;

namespace {

struct Msg {
    std::string what;
    std::string text;
    bool operator==(const Msg&) const = default;
};

class HostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
    void SetUp() override {
        host = std::make_unique<qt::Host>(theme::build_app_theme(true));
        host->set_message_handler([this](AnyMessage m) {
            if (const Msg* p = m.get<Msg>()) got.push_back(*p);
        });
    }
    void show() {
        host->show(800, 600);
        QWidget* root = qt::root_widget(*host);
        root->activateWindow();
        QApplication::setActiveWindow(root);
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        host->flush();
    }
    // Waits (generously) until `n` messages arrived.
    void wait_for(size_t n) {
        for (int i = 0; i < 500 && got.size() < n; ++i) {
            QTest::qWait(10);
            host->flush();
        }
    }
    std::unique_ptr<qt::Host> host;
    std::vector<Msg> got;
};

Element<Msg> composer(const std::string& value) {
    return text_input("Pergunte", value)
        .on_input([](std::string t) {
            return Msg{"input", std::move(t)};
        })
        .on_submit(Msg{"send", {}})
        .id("composer");
}

QLineEdit* edit_of(qt::Host& h, const char* id) {
    return qobject_cast<QLineEdit*>(qt::focus_target(qt::widget_for_id(h, id)));
}

}  // namespace

TEST_F(HostTest, ReconcileKeepsTheInputsTextCursorAndFocusWhileTheTreeAroundItChanges) {
    host->render(column(text("Transcrição"), composer("")));
    show();
    QLineEdit* edit = edit_of(*host, "composer");
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, "ola mundo");
    settle();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (Msg{"input", "ola mundo"}));
    edit->setCursorPosition(3);
    edit->setSelection(3, 2);

    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(edit_of(*host, "composer"), edit);
        EXPECT_EQ(edit->text(), QString::fromUtf8("ola mundo"));
        EXPECT_EQ(edit->selectionStart(), 3);
        EXPECT_EQ(edit->selectedText(), QString::fromUtf8(" m"));
        EXPECT_EQ(QApplication::focusWidget(), edit);
    };
    // The same text comes back from the state: nothing is set.
    host->render(column(text("Transcrição"), composer("ola mundo")));
    check("same tree");
    // Siblings inserted before it.
    host->render(column(text("Aviso"), text("Transcrição"),
                        button("Parar").on_press(Msg{"stop", {}}), composer("ola mundo")));
    check("siblings before");
    // Its parent changes kind and it moves one level down.
    host->render(row(container(composer("ola mundo")).padding(8), text("x")));
    check("new parent kind");
    // And back to the top level of a different tree.
    host->render(column(composer("ola mundo"), text("fim")));
    check("moved back");

    // A value the state changes is set, keeping the cursor where it fits.
    host->render(column(composer("ola"), text("fim")));
    EXPECT_EQ(edit->text(), QString::fromUtf8("ola"));
    EXPECT_LE(edit->cursorPosition(), 3);
    settle();
    // Setting it is not input: no message for it.
    EXPECT_NE(got.back(), (Msg{"input", "ola"}));
}

// The names of the controls Tab visits from the focused one, `n` presses.
static std::vector<std::string> tab_walk(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at) break;
        QTest::keyClick(at, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        out.push_back(now ? now->accessibleName().toStdString() : std::string());
    }
    return out;
}

// Tab follows the tree (top to bottom, left to right), also through controls made after the
// ones around them; a control that asks for the focus takes it when it appears, only then.
TEST_F(HostTest, TabFollowsTheTreeAndANewFieldCanTakeTheFocus) {
    auto tree = [](bool extra, bool field) {
        std::vector<Element<Msg>> items;
        items.push_back(button("Topo").on_press(Msg{"top", {}}));
        if (extra)
            items.push_back(scrollable(row(button("Esquerda").on_press(Msg{"l", {}}),
                                           button("Direita").on_press(Msg{"r", {}})))
                                .name("Lista"));
        if (field)
            items.push_back(
                text_input("Nova", "").id("nova").focus_on_mount(true).on_input([](std::string t) {
                    return Msg{"input", std::move(t)};
                }));
        items.push_back(button("Fim").on_press(Msg{"end", {}}));
        return column(std::move(items));
    };
    host->render(tree(false, false));
    show();
    QWidget* root = qt::root_widget(*host);
    auto named = [&](const char* name) {
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->accessibleName() == QString::fromUtf8(name)) return static_cast<QWidget*>(b);
        return static_cast<QWidget*>(nullptr);
    };
    // The scrolled row comes between two buttons made before it.
    host->render(tree(true, false));
    settle();
    named("Topo")->setFocus();
    settle();
    EXPECT_EQ(tab_walk(4), (std::vector<std::string>{"Lista", "Esquerda", "Direita", "Fim"}));

    // The field appears and takes the focus; Tab goes on from it to what follows it.
    host->render(tree(true, true));
    settle();
    QLineEdit* edit = edit_of(*host, "nova");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(tab_walk(1), (std::vector<std::string>{"Fim"}));
    // Kept, it asks for nothing more.
    named("Topo")->setFocus();
    host->render(tree(true, true));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), named("Topo"));
}

// The accessible name of the focused widget.
static std::string focused_name() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->accessibleName().toStdString() : std::string("(none)");
}

// A focused control that goes (removed, or disabled by the render its press caused) hands
// the focus to the nearest control of its scroll area: the next in Tab order, else the one
// before it, not the next control of the window.
TEST_F(HostTest, FocusMovesOnInTheSameAreaWhenTheFocusedControlGoes) {
    struct Screen {
        bool b = true, c = true;                  // shown
        bool b_enabled = true, c_enabled = true;  // with a message
        bool rebuilt = false;                     // only a new control in another row
    };
    auto control = [](const char* name, bool enabled) -> Element<Msg> {
        if (!enabled) return button(name);
        return button(name).on_press(Msg{name, {}});
    };
    auto tree = [&](const Screen& s) {
        std::vector<Element<Msg>> screen;
        if (s.rebuilt)
            screen.push_back(row(control("Novo", true)));
        else
            screen.push_back(control("A", true));
        if (s.b) screen.push_back(control("B", s.b_enabled));
        if (s.c) screen.push_back(control("C", s.c_enabled));
        return row(
            scrollable(column(control("Menu", true), control("Recolher", true))).name("Barra"),
            scrollable(column(std::move(screen))).name("Tela"), control("Rodapé", true));
    };
    struct Case {
        const char* what;
        const char* focused;
        Screen next;
        const char* expected;
    };
    const Case cases[] = {
        {"disabled in the middle", "B", {.b_enabled = false}, "C"},
        {"removed in the middle", "B", {.b = false}, "C"},
        {"the last one disabled", "C", {.c_enabled = false}, "B"},
        {"the last one removed", "C", {.c = false}, "B"},
        {"the last two removed", "C", {.b = false, .c = false}, "A"},
        {"all replaced by a new control", "B", {.b = false, .c = false, .rebuilt = true}, "Novo"},
    };
    host->render(tree(Screen{}));
    show();
    QWidget* root = qt::root_widget(*host);
    auto named = [&](const char* name) -> QWidget* {
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->accessibleName() == QString::fromUtf8(name)) return b;
        return nullptr;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->render(tree(Screen{}));
        settle();
        ASSERT_NE(named(c.focused), nullptr);
        named(c.focused)->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused_name(), c.focused);
        host->render(tree(c.next));
        settle();
        EXPECT_EQ(focused_name(), c.expected);
    }
}

// A control that names where its focus goes sends it there when it is disabled or removed,
// rather than to the next button; with that element gone or unusable, the neighbour takes it.
TEST_F(HostTest, AControlThatPassesItsFocusOnSendsItWhereItSays) {
    struct Screen {
        bool start_enabled = true;
        bool start_shown = true;
        bool log_shown = true;
        bool passes = true;
    };
    auto tree = [](const Screen& s) {
        std::vector<Element<Msg>> controls;
        if (s.log_shown)
            controls.push_back(scrollable(column(text("linha"))).name("Registro").id("log"));
        controls.push_back(button("Pergunta").on_press(Msg{"ask", {}}));
        if (s.start_shown) {
            auto start =
                button("Iniciar").on_press_if(s.start_enabled, Msg{"start", {}}).id("start");
            if (s.passes) start = std::move(start).pass_focus_to("log");
            controls.push_back(std::move(start));
        }
        controls.push_back(button("Repetir").on_press(Msg{"again", {}}));
        return scrollable(column(std::move(controls))).name("Tela");
    };
    struct Case {
        const char* what;
        Screen next;
        const char* expected;
    };
    const Case cases[] = {
        {"disabled", {.start_enabled = false}, "Registro"},
        {"removed", {.start_shown = false}, "Registro"},
        {"disabled, passing to nothing there",
         {.start_enabled = false, .log_shown = false},
         "Repetir"},
        {"disabled, naming no element", {.start_enabled = false, .passes = false}, "Repetir"},
    };
    host->render(tree(Screen{}));
    show();
    QWidget* root = qt::root_widget(*host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen before;
        before.log_shown = c.next.log_shown;
        before.passes = c.next.passes;
        host->render(tree(before));
        settle();
        QAbstractButton* start = nullptr;
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->accessibleName() == "Iniciar") start = b;
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused_name(), "Iniciar");
        host->render(tree(c.next));
        settle();
        EXPECT_EQ(focused_name(), c.expected);
    }
}

// A form whose first field took the focus on appearing gives it back, when it closes, to the
// control that opened it, whichever of its controls had it then.
TEST_F(HostTest, AFormThatTookTheFocusReturnsItToItsOpenerWhenItCloses) {
    auto tree = [](bool form) {
        std::vector<Element<Msg>> items;
        items.push_back(button("Buscar").on_press(Msg{"search", {}}));
        items.push_back(button("Abrir").on_press(Msg{"open", {}}));
        if (form)
            items.push_back(container(column(text_input("Campo", "")
                                                 .on_input([](std::string t) {
                                                     return Msg{"input", std::move(t)};
                                                 })
                                                 .on_submit(Msg{"save", {}})
                                                 .focus_on_mount(true)
                                                 .id("campo"),
                                             button("Salvar").on_press(Msg{"save", {}}))));
        items.push_back(button("Depois").on_press(Msg{"later", {}}));
        return scrollable(column(std::move(items))).name("Tela");
    };
    host->render(tree(false));
    show();
    QWidget* root = qt::root_widget(*host);
    auto named = [&](const char* name) -> QWidget* {
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->accessibleName() == QString::fromUtf8(name)) return b;
        return nullptr;
    };
    for (const char* last : {"Campo", "Salvar"}) {
        SCOPED_TRACE(last);
        named("Abrir")->setFocus(Qt::TabFocusReason);
        host->render(tree(true));
        settle();
        ASSERT_EQ(QApplication::focusWidget(), edit_of(*host, "campo"));
        if (std::string_view(last) == "Salvar") named("Salvar")->setFocus(Qt::TabFocusReason);
        host->render(tree(false));
        settle();
        EXPECT_EQ(focused_name(), "Abrir");
    }
}

// A view that changed what it shows names the control that takes the focus: the render that
// brings a new turn moves it there, from a control that went with the old view (which would
// else hand it to its neighbour) or from one still there; a render with the same turn, a
// carrier that only appears, or a target that is not there leave the focus where it is.
TEST_F(HostTest, AViewHandsTheFocusToTheControlItNamesOncePerTurn) {
    struct Screen {
        bool first_page = true;
        FocusRequest request;
        bool late_carrier = false;  // a block that appears carrying a request of its own
    };
    auto tree = [](const Screen& s) {
        std::vector<Element<Msg>> page;
        if (s.first_page) {
            page.push_back(button("Abrir").on_press(Msg{"open", {}}).id("abrir"));
        } else {
            page.push_back(scrollable(column(text("linha"))).name("Conversa").id("conversa"));
            page.push_back(text_input("Pergunte", "")
                               .on_input([](std::string t) {
                                   return Msg{"input", std::move(t)};
                               })
                               .id("pergunte"));
        }
        if (s.late_carrier) page.push_back(container(text("bloco")).focus_to({99, "iniciar"}));
        return column(button("Iniciar").on_press(Msg{"start", {}}).id("iniciar"),
                      scrollable(column(std::move(page))).name("Tela").id("tela"))
            .focus_to(s.request);
    };
    host->render(tree({}));
    show();
    qt::widget_for_id(*host, "abrir")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused_name(), "Abrir");
    struct Step {
        const char* what;
        Screen screen;
        const char* focused_before;  // moved there by hand first, or null
        const char* expected;
    };
    const Step steps[] = {
        {"the pressed control goes with its page", {false, {1, "pergunte"}}, nullptr, "Pergunte"},
        {"the same turn again", {false, {1, "pergunte"}}, "Iniciar", "Iniciar"},
        {"a new turn from a control that stays", {false, {2, "conversa"}}, nullptr, "Conversa"},
        {"a carrier that appears", {false, {2, "conversa"}, true}, "Pergunte", "Pergunte"},
        {"a target that is not there", {true, {3, "pergunte"}}, "Iniciar", "Iniciar"},
        {"a scroll area takes it", {true, {4, "tela"}}, nullptr, "Tela"},
    };
    // The controls the focus went to during each render: only the named one (a deleted
    // control leaves the focus nowhere first).
    std::vector<std::string> moves;
    QObject::connect(qApp, &QApplication::focusChanged, qt::root_widget(*host),
                     [&](QWidget*, QWidget* now) {
                         if (now) moves.push_back(now->accessibleName().toStdString());
                     });
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.focused_before) {
            for (auto* w : qt::root_widget(*host)->findChildren<QWidget*>())
                if (w->accessibleName() == QString::fromUtf8(step.focused_before) &&
                    (w->focusPolicy() & Qt::TabFocus))
                    w->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(focused_name(), step.focused_before);
        }
        moves.clear();
        host->render(tree(step.screen));
        settle();
        EXPECT_EQ(focused_name(), step.expected);
        if (step.focused_before == nullptr) {
            EXPECT_EQ(moves, std::vector<std::string>{step.expected});
        }
    }
}

// A field the host hands the focus to (a view's request, or a form's first field appearing)
// takes what is typed after the text it holds, not before it.
TEST_F(HostTest, AFieldHandedTheFocusTakesTypingAfterItsText) {
    const std::string query = "Compare post-training ternarization approaches.";
    const std::string notes = "linha um\nlinha dois";
    enum class Field { Line, Editor };
    enum class How { Request, Mount };
    auto field = [&](Field f, How how) {
        auto on = [](std::string t) { return Msg{"input", std::move(t)}; };
        Element<Msg> e = f == Field::Line ? Element<Msg>(text_input("Pesquisa", query).on_input(on))
                                          : Element<Msg>(text_editor(notes).on_input(on));
        return std::move(e).id("campo").focus_on_mount(how == How::Mount);
    };
    struct Case {
        const char* what;
        Field field;
        How how;
        std::string expected;
    };
    const Case cases[] = {
        {"a one-line field a view names", Field::Line, How::Request, query + " "},
        {"an editor a view names", Field::Editor, How::Request, notes + " "},
        {"a one-line field that appears asking for it", Field::Line, How::Mount, query + " "},
    };
    uint64_t turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->render(column(button("Pesquisa").on_press(Msg{"tab", {}}).id("aba")));
        show();
        qt::widget_for_id(*host, "aba")->setFocus(Qt::TabFocusReason);
        ++turn;
        const FocusRequest request =
            c.how == How::Request ? FocusRequest{turn, "campo"} : FocusRequest{};
        host->render(column(text("Pesquisa"), field(c.field, c.how)).focus_to(request));
        settle();
        QWidget* target = qt::focus_target(qt::widget_for_id(*host, "campo"));
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), target);
        got.clear();
        QTest::keyClick(target, Qt::Key_Space);
        settle();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().what, "input");
        EXPECT_EQ(got.back().text, c.expected);
    }
}

// Options of a choice are toggles on the accessibility bus, the chosen one checked. A press
// (a click, Space, or assistive technology's Toggle) asks the view, which says what is
// checked: the widget never flips on its own.
TEST_F(HostTest, OptionsOfAChoiceAreTogglesThatShowTheViewsChoice) {
    auto view = [](int chosen) {
        std::vector<Element<Msg>> options;
        for (int i = 0; i < 3; ++i) {
            const std::string name = "opção " + std::to_string(i);
            options.push_back(button(text(name))
                                  .on_press(Msg{"pick", name})
                                  .name(name)
                                  .checked(i == chosen)
                                  .id("o" + std::to_string(i)));
        }
        options.push_back(button("Salvar").on_press(Msg{"save", {}}).id("plain"));
        return row(std::move(options));
    };
    host->render(view(1));
    show();
    auto iface = [&](const char* id) {
        return QAccessible::queryAccessibleInterface(qt::widget_for_id(*host, id));
    };
    for (const char* id : {"o0", "o1", "o2"}) {
        ASSERT_NE(iface(id), nullptr) << id;
        EXPECT_EQ(iface(id)->role(), QAccessible::CheckBox) << id;
        EXPECT_TRUE(iface(id)->state().checkable) << id;
        EXPECT_EQ(iface(id)->state().checked, std::string_view(id) == "o1") << id;
    }
    EXPECT_EQ(iface("plain")->role(), QAccessible::Button);
    EXPECT_FALSE(iface("plain")->state().checkable);

    got.clear();
    ASSERT_NE(iface("o2")->actionInterface(), nullptr);
    iface("o2")->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Msg{"pick", "opção 2"}));
    EXPECT_FALSE(iface("o2")->state().checked);  // until the view says so
    auto* chosen = qobject_cast<QAbstractButton*>(qt::widget_for_id(*host, "o1"));
    ASSERT_NE(chosen, nullptr);
    chosen->click();
    settle();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (Msg{"pick", "opção 1"}));
    EXPECT_TRUE(chosen->isChecked());

    host->render(view(2));
    settle();
    EXPECT_FALSE(iface("o1")->state().checked);
    EXPECT_TRUE(iface("o2")->state().checked);
    EXPECT_EQ(got.size(), 2u);
}

// A part that appears below the fold with a field asking for the focus is scrolled into view.
TEST_F(HostTest, AFieldThatTakesTheFocusOnAppearingIsScrolledIntoView) {
    auto tree = [](bool form) {
        std::vector<Element<Msg>> items;
        items.push_back(button("Adicionar").on_press(Msg{"add", {}}));
        items.push_back(space().height(Fixed(1500)));
        if (form)
            items.push_back(container(column(text_input("Nome", "")
                                                 .on_input([](std::string t) {
                                                     return Msg{"input", std::move(t)};
                                                 })
                                                 .focus_on_mount(true)
                                                 .id("nome"),
                                             button("Salvar").on_press(Msg{"save", {}}))
                                          .spacing(8))
                                .id("form"));
        return scrollable(column(std::move(items))).name("Tela").id("tela").height(Fill);
    };
    host->render(tree(false));
    show();
    host->render(tree(true));
    settle();
    QLineEdit* field = edit_of(*host, "nome");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), field);
    auto* area = qobject_cast<QScrollArea*>(qt::widget_for_id(*host, "tela"));
    ASSERT_NE(area, nullptr);
    const QRect shown = area->viewport()->rect();
    QWidget* form = qt::widget_for_id(*host, "form");
    ASSERT_NE(form, nullptr);
    // The whole form, which fits the window.
    EXPECT_TRUE(shown.contains(QRect(form->mapTo(area->viewport(), QPoint(0, 0)), form->size())))
        << "form at " << form->mapTo(area->viewport(), QPoint(0, 0)).y() << ", viewport "
        << shown.height();
}

// Enter and keypad Enter press a focused button or switch as Space does; in a multi-line
// field Enter is still a new line.
TEST_F(HostTest, EnterPressesTheFocusedButtonOrSwitchButNotInAMultiLineField) {
    auto view = [] {
        return column(button("Enviar").on_press(Msg{"send", {}}).id("send"),
                      toggler(false)
                          .on_toggle([](bool on) {
                              return Msg{"toggle", on ? "on" : "off"};
                          })
                          .label("Memória")
                          .id("sw"),
                      text_editor("")
                          .on_input([](std::string t) {
                              return Msg{"notes", std::move(t)};
                          })
                          .id("notes"));
    };
    host->render(view());
    show();
    struct Case {
        const char* id;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Msg expected;
    };
    const Case cases[] = {
        {"send", Qt::Key_Return, Qt::NoModifier, {"send", {}}},
        {"send", Qt::Key_Enter, Qt::KeypadModifier, {"send", {}}},
        {"send", Qt::Key_Space, Qt::NoModifier, {"send", {}}},
        {"sw", Qt::Key_Return, Qt::NoModifier, {"toggle", "on"}},
        {"sw", Qt::Key_Enter, Qt::KeypadModifier, {"toggle", "on"}},
        {"notes", Qt::Key_Return, Qt::NoModifier, {"notes", "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.key));
        got.clear();
        QWidget* target = qt::focus_target(qt::widget_for_id(*host, c.id));
        ASSERT_NE(target, nullptr);
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(target, c.key, c.modifiers);
        settle();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.expected);
        for (const auto& m : got) EXPECT_EQ(m.what, c.expected.what);
        // The view did not take the input: the next render puts every control back.
        host->render(view());
    }
}

// A label given its own colour inside a disabled button is drawn in the button's disabled
// text colour, so a disabled control reads the same whatever its label asked for.
TEST_F(HostTest, ADisabledButtonsLabelTakesTheDisabledTextColour) {
    const Color red = Color::rgb8(255, 0, 0);
    auto tree = [&](bool enabled) {
        return column(button(text("MMMMMMMM").size(40).color(red))
                          .style(theme::primary_button)
                          .on_press_if(enabled, Msg{"go", {}}));
    };
    auto reddish = [&](bool enabled) {
        host->render(tree(enabled));
        QImage img = qt::grab(*host, 400, 120, 1.0);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                QColor c = img.pixelColor(x, y);
                n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return n;
    };
    EXPECT_GT(reddish(true), 50);
    EXPECT_EQ(reddish(false), 0);
}

TEST_F(HostTest, OnlyWhatChangedIsTouched) {
    auto tree = [](int changed) {
        std::vector<Element<Msg>> rows;
        for (int i = 0; i < 100; ++i) {
            rows.push_back(
                container(text(i == changed ? "mudou" : "linha " + std::to_string(i))).padding(4));
        }
        return column(std::move(rows));
    };
    host->render(tree(-1));
    auto first = host->stats();
    EXPECT_EQ(first.created, 201u);
    host->reset_stats();
    host->render(tree(42));
    auto second = host->stats();
    EXPECT_EQ(second.created, 0u);
    EXPECT_EQ(second.removed, 0u);
    EXPECT_EQ(second.changed, 1u);

    // Another kind at a place rebuilds that subtree only.
    host->reset_stats();
    auto swapped = column(text("a"), button("b").on_press(Msg{"b", {}}), text("c"));
    host->render(column(text("a"), text("b"), text("c")));
    host->reset_stats();
    host->render(swapped);
    EXPECT_EQ(host->stats().created, 2u);  // the button and its label
    EXPECT_EQ(host->stats().removed, 1u);
}

TEST_F(HostTest, WidgetActionsArriveAsMappedMessages) {
    struct App {
        int screen;
        Msg inner;
    };
    std::vector<App> app_msgs;
    host->set_message_handler([&](AnyMessage m) {
        if (const App* a = m.get<App>()) app_msgs.push_back(*a);
    });
    auto view = [] {
        return column(button("Enviar").on_press(Msg{"send", {}}).id("send"),
                      button("Inerte").id("inert"),
                      text_input("Chave", "")
                          .on_input([](std::string t) {
                              return Msg{"key", t};
                          })
                          .secure(true)
                          .id("key"),
                      pick_list({"AUTO", "GGUF"}, std::string("AUTO"),
                                [](std::string s) {
                                    return Msg{"pick", s};
                                })
                          .placeholder("Cérebro")
                          .id("pick"),
                      toggler(false)
                          .on_toggle([](bool on) {
                              return Msg{"toggle", on ? "on" : "off"};
                          })
                          .label("Memória")
                          .id("sw"))
            .map([](Msg m) {
                return App{7, std::move(m)};
            });
    };
    host->render(view());
    show();

    auto* send = qobject_cast<QAbstractButton*>(qt::widget_for_id(*host, "send"));
    auto* inert = qobject_cast<QAbstractButton*>(qt::widget_for_id(*host, "inert"));
    ASSERT_TRUE(send && inert);
    EXPECT_FALSE(inert->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    QTest::mouseClick(inert, Qt::LeftButton);
    settle();
    ASSERT_EQ(app_msgs.size(), 1u);
    EXPECT_EQ(app_msgs[0].screen, 7);
    EXPECT_EQ(app_msgs[0].inner, (Msg{"send", {}}));

    // Text set through assistive technology reaches on_input like typed text.
    QLineEdit* key = edit_of(*host, "key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(key);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QString("Chave"));
    iface->setText(QAccessible::Value, "sk-123");
    if (auto* et = iface->editableTextInterface()) et->insertText(6, "4");
    settle();
    ASSERT_GE(app_msgs.size(), 3u);
    EXPECT_EQ(app_msgs[1].inner, (Msg{"key", "sk-123"}));
    EXPECT_EQ(app_msgs[2].inner, (Msg{"key", "sk-1234"}));

    auto* pick = qobject_cast<QComboBox*>(qt::widget_for_id(*host, "pick"));
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->accessibleName(), QString::fromUtf8("Cérebro"));
    emit pick->activated(1);
    auto* sw = qobject_cast<QAbstractButton*>(qt::widget_for_id(*host, "sw"));
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->accessibleName(), QString::fromUtf8("Memória"));
    QTest::mouseClick(sw, Qt::LeftButton);
    settle();
    ASSERT_EQ(app_msgs.size(), 5u);
    EXPECT_EQ(app_msgs[3].inner, (Msg{"pick", "GGUF"}));
    EXPECT_EQ(app_msgs[4].inner, (Msg{"toggle", "on"}));
    // The state did not change: the next render puts the switch back.
    host->render(view());
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(pick->currentText(), QString("AUTO"));
}

TEST_F(HostTest, InteractiveWidgetsGetAccessibleNames) {
    host->render(column(
        button("Enviar").on_press(Msg{}).id("a"),
        button(svg("<svg xmlns='http://www.w3.org/2000/svg'/>"))
            .on_press(Msg{})
            .name("Anexar")
            .id("b"),
        tooltip(button(svg("<svg xmlns='http://www.w3.org/2000/svg'/>")).on_press(Msg{}).id("c"),
                "Copiar", TooltipPosition::Top),
        text_input("Pergunte qualquer coisa", "")
            .on_input([](std::string) { return Msg{}; })
            .id("d"),
        slider(0, 1, 0.5f, [](float) { return Msg{}; }).name("Temperatura").id("e")));
    EXPECT_EQ(qt::widget_for_id(*host, "a")->accessibleName(), QString("Enviar"));
    EXPECT_EQ(qt::widget_for_id(*host, "b")->accessibleName(), QString("Anexar"));
    EXPECT_EQ(qt::widget_for_id(*host, "c")->accessibleName(), QString("Copiar"));
    EXPECT_EQ(qt::focus_target(qt::widget_for_id(*host, "d"))->accessibleName(),
              QString("Pergunte qualquer coisa"));
    EXPECT_EQ(qt::widget_for_id(*host, "e")->accessibleName(), QString("Temperatura"));
    auto* iface = QAccessible::queryAccessibleInterface(qt::widget_for_id(*host, "a"));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
}

// What a screen reader reads: the name the view gave, never the current value in its place;
// the value stays available beside it.
TEST_F(HostTest, AssistiveTechnologyReadsTheGivenNameAndTheCurrentValue) {
    auto pick = [](std::string s) { return Msg{"pick", std::move(s)}; };
    host->render(column(
        pick_list({"Alfa · model-a", "Beta · model-b"}, std::string("Beta · model-b"), pick)
            .name("Arquiteto")
            .id("named-pick"),
        pick_list({"AUTO", "GGUF"}, std::string("GGUF"), pick).placeholder("Cérebro").id("pick"),
        text_input("Objetivo", "Migrar o banco")
            .on_input([](std::string) { return Msg{}; })
            .id("field"),
        slider(0, 2, 0.5f, [](float) { return Msg{}; }).name("Temperatura").id("slider"),
        toggler(true).on_toggle([](bool) { return Msg{}; }).label("Memória").id("switch")));
    show();
    struct Case {
        const char* id;
        QAccessible::Role role;
        QString name;
        QString value;
    };
    const Case cases[] = {
        {"named-pick", QAccessible::ComboBox, "Arquiteto", QString::fromUtf8("Beta · model-b")},
        {"pick", QAccessible::ComboBox, QString::fromUtf8("Cérebro"), "GGUF"},
        {"field", QAccessible::EditableText, "Objetivo", "Migrar o banco"},
        {"slider", QAccessible::Slider, "Temperatura", "0.5"},
        {"switch", QAccessible::CheckBox, QString::fromUtf8("Memória"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = qt::focus_target(qt::widget_for_id(*host, c.id));
        ASSERT_NE(w, nullptr);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        if (!c.value.isEmpty()) {
            const bool has_value = iface->text(QAccessible::Value) == c.value ||
                                   iface->text(QAccessible::Description) == c.value;
            EXPECT_TRUE(has_value) << iface->text(QAccessible::Value).toStdString() << " / "
                                   << iface->text(QAccessible::Description).toStdString();
        }
    }
    // A value set through assistive technology reaches on_change in the view's units.
    auto* slider_iface =
        QAccessible::queryAccessibleInterface(qt::widget_for_id(*host, "slider"))->valueInterface();
    ASSERT_NE(slider_iface, nullptr);
    EXPECT_DOUBLE_EQ(slider_iface->maximumValue().toDouble(), 2.0);
    got.clear();
    slider_iface->setCurrentValue(1.5);
    settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(slider_iface->currentValue().toDouble(), 1.5);
    // The switch tells its state; a new choice reaches the pick list's value.
    auto* sw = QAccessible::queryAccessibleInterface(qt::widget_for_id(*host, "switch"));
    EXPECT_TRUE(sw->state().checked);
    host->render(
        column(pick_list({"Alfa · model-a", "Beta · model-b"}, std::string("Alfa · model-a"), pick)
                   .name("Arquiteto")
                   .id("named-pick")));
    settle();
    auto* named = QAccessible::queryAccessibleInterface(qt::widget_for_id(*host, "named-pick"));
    EXPECT_EQ(named->text(QAccessible::Name), QString("Arquiteto"));
    EXPECT_EQ(named->text(QAccessible::Value), QString::fromUtf8("Alfa · model-a"));

    // The options are its children; pressing one chooses it as a click in the open list
    // does, and the shown choice waits for the view.
    ASSERT_EQ(named->childCount(), 2);
    QAccessibleInterface* beta = named->child(1);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(named->indexOfChild(beta), 1);
    EXPECT_EQ(beta->parent(), named);
    EXPECT_EQ(beta->role(), QAccessible::ListItem);
    EXPECT_EQ(beta->text(QAccessible::Name), QString::fromUtf8("Beta · model-b"));
    EXPECT_FALSE(beta->state().selected);
    EXPECT_TRUE(named->child(0)->state().selected);
    got.clear();
    ASSERT_NE(beta->actionInterface(), nullptr);
    beta->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Msg{"pick", "Beta · model-b"}));
    EXPECT_EQ(named->text(QAccessible::Value), QString::fromUtf8("Alfa · model-a"));
    // Fewer options: the extra child is gone.
    host->render(column(pick_list({"Alfa · model-a"}, std::string("Alfa · model-a"), pick)
                            .name("Arquiteto")
                            .id("named-pick")));
    settle();
    EXPECT_EQ(named->childCount(), 1);
    EXPECT_EQ(named->child(1), nullptr);
    EXPECT_FALSE(beta->isValid());
}

// A switch toggled through assistive technology (its "Toggle" action, which flips the button
// without a click) asks the view for the other state like a click does, and shows the view's
// state until the view changes it: in both directions, a state the view refuses stays shown.
TEST_F(HostTest, AssistiveToggleAsksTheViewForTheOtherState) {
    auto view = [](bool on) {
        return column(toggler(on)
                          .on_toggle([](bool next) {
                              return Msg{"toggle", next ? "on" : "off"};
                          })
                          .label("Memória")
                          .id("sw"));
    };
    struct Case {
        bool shown;
        const char* asked;
    };
    for (const Case c : {Case{false, "on"}, Case{true, "off"}}) {
        SCOPED_TRACE(c.asked);
        host->render(view(c.shown));
        show();
        got.clear();
        auto* iface = QAccessible::queryAccessibleInterface(qt::widget_for_id(*host, "sw"));
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        ASSERT_TRUE(iface->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (Msg{"toggle", c.asked}));
        // The view did not take it (yet): the switch still shows the view's state.
        EXPECT_EQ(iface->state().checked, c.shown);
        host->render(view(!c.shown));
        settle();
        EXPECT_EQ(iface->state().checked, !c.shown);
        EXPECT_EQ(got.size(), 1u);
    }
}

namespace {
std::optional<Msg> listen(const Event& e) {
    if (const auto* k = std::get_if<KeyPressed>(&e); k && k->key == Key::Escape)
        return Msg{"escape", {}};
    if (const auto* k = std::get_if<KeyPressed>(&e); k && k->modifiers.ctrl && k->text == "k")
        return Msg{"ctrl-k", {}};
    return std::nullopt;
}
}  // namespace

TEST_F(HostTest, SubscriptionsStartKeepAndStopByIdentity) {
    host->render(column(composer("")));
    show();
    tarnvik::runtime::Sender<Msg> tx;
    int starts = 0;
    auto subs = [&](bool with_timer) {
        std::vector<Subscription<Msg>> v;
        v.push_back(
            Subscription<Msg>::channel("ai-stream", 128, [&](tarnvik::runtime::Sender<Msg> s) {
                ++starts;
                tx = std::move(s);
            }));
        v.push_back(Subscription<Msg>::events(&listen));
        if (with_timer)
            v.push_back(Subscription<Msg>::every(std::chrono::milliseconds(10), [](auto) {
                return Msg{"tick", {}};
            }));
        return std::move(Subscription<Msg>::batch(std::move(v))).take_items();
    };
    host->set_subscriptions(subs(false));
    host->set_subscriptions(subs(false));
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(tx);
    EXPECT_EQ(host->running_subscriptions().size(), 2u);

    // Items sent from another thread arrive in order.
    std::thread producer([&] {
        for (int i = 0; i < 300; ++i) tx.send(Msg{"token", std::to_string(i)});
    });
    wait_for(300);
    producer.join();
    wait_for(300);
    ASSERT_EQ(got.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].text, std::to_string(i));
    got.clear();

    // The listener sees keys a focused field used too.
    QLineEdit* edit = edit_of(*host, "composer");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_K);
    settle();
    std::erase_if(got, [](const Msg& m) { return m.what == "input"; });  // the field's own typing
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].what, "escape");
    EXPECT_EQ(got[1].what, "ctrl-k");
    got.clear();

    host->set_subscriptions(subs(true));
    wait_for(2);
    EXPECT_GE(got.size(), 2u);
    // Dropping the timer stops it; the channel keeps running.
    host->set_subscriptions(subs(false));
    EXPECT_EQ(host->running_subscriptions().size(), 2u);
    host->flush();
    got.clear();
    QTest::qWait(60);
    host->flush();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(starts, 1);
    // Stopping the channel closes it.
    host->set_subscriptions({});
    EXPECT_TRUE(tx.is_closed());
}

namespace {
// Counts the layout requests Qt delivers while it is installed.
struct LayoutRequests : QObject {
    int count = 0;
    LayoutRequests() { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};
}  // namespace

TEST_F(HostTest, AFreshButEqualTreeLeavesEveryWidgetAlone) {
    auto tree = [](const std::string& label, const std::string& tip) {
        std::vector<Element<Msg>> rows;
        for (int i = 0; i < 40; ++i) {
            rows.push_back(
                container(
                    row(text("linha " + std::to_string(i)).size(13), horizontal_space(),
                        button(text("Copiar").size(11)).on_press(Msg{"copy", std::to_string(i)})))
                    .padding(6)
                    .style(theme::answer_bubble));
        }
        return column(
            scrollable(column(std::move(rows)).spacing(8)).style(theme::thin_scrollbar),
            button(text(label)).on_press(Msg{"send", {}}).id("send"),
            tooltip(
                button(svg("<svg xmlns='http://www.w3.org/2000/svg'/>")).on_press(Msg{}).id("icon"),
                tip, TooltipPosition::Top),
            composer(""));
    };
    host->render(tree("Enviar", "Copiar"));
    show();
    host->reset_stats();
    {
        LayoutRequests requests;
        host->render(tree("Enviar", "Copiar"));
        settle();
        EXPECT_EQ(host->stats().created, 0u);
        EXPECT_EQ(host->stats().changed, 0u);
        EXPECT_EQ(requests.count, 0);
    }
    // What a button's name comes from lies below it (its label) or above it (a tooltip).
    host->render(tree("Enviando", "Copiado"));
    EXPECT_EQ(qt::widget_for_id(*host, "send")->accessibleName(), QString("Enviando"));
    EXPECT_EQ(qt::widget_for_id(*host, "icon")->accessibleName(), QString("Copiado"));

    // A field shows the view's value again when the operator's typing did not change it.
    QLineEdit* edit = edit_of(*host, "composer");
    edit->setFocus();
    QTest::keyClicks(edit, "abc");
    host->render(tree("Enviando", "Copiado"));
    EXPECT_EQ(edit->text(), QString());
}

TEST_F(HostTest, LazyEntriesKeepTheirWidgetsUntilTheirKeyChanges) {
    struct App {
        int render;
        Msg inner;
    };
    std::vector<App> app_msgs;
    host->set_message_handler([&](AnyMessage m) {
        if (const App* a = m.get<App>()) app_msgs.push_back(*a);
    });
    struct Key {
        int index;
        std::string text;
        bool operator==(const Key&) const = default;
    };
    int builds = 0;
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) texts.push_back("entrada " + std::to_string(i));
    auto view = [&](int render) {
        std::vector<Element<App>> rows;
        for (int i = 0; i < 30; ++i) {
            rows.push_back(
                lazy(Key{i, texts[static_cast<size_t>(i)]}, [&builds](const Key& k) {
                    ++builds;
                    std::string n = std::to_string(k.index);
                    return container(
                               row(text(k.text).id("text-" + n),
                                   button("Copiar").on_press(Msg{"copy", k.text}).id("copy-" + n)))
                        .padding(4);
                }).map([render](Msg m) {
                    return App{render, std::move(m)};
                }));
        }
        return column(std::move(rows));
    };
    host->render(view(1));
    show();
    EXPECT_EQ(builds, 30);
    QWidget* text7 = qt::widget_for_id(*host, "text-7");
    QWidget* text8 = qt::widget_for_id(*host, "text-8");
    ASSERT_TRUE(text7 && text8);

    // Equal keys: nothing is built, nothing touched.
    host->reset_stats();
    host->render(view(2));
    EXPECT_EQ(builds, 30);
    EXPECT_EQ(host->stats().created, 0u);
    EXPECT_EQ(host->stats().changed, 0u);

    // One key changes: that entry alone is built and only its changed text applied.
    texts[7] = "entrada sete, mudada";
    host->reset_stats();
    host->render(view(3));
    EXPECT_EQ(builds, 31);
    EXPECT_EQ(host->stats().created, 0u);
    EXPECT_EQ(host->stats().removed, 0u);
    EXPECT_EQ(host->stats().changed, 1u);
    EXPECT_EQ(qt::widget_for_id(*host, "text-7"), text7);
    EXPECT_EQ(text7->accessibleName(), QString::fromUtf8("entrada sete, mudada"));
    EXPECT_EQ(qt::widget_for_id(*host, "text-8"), text8);

    // A kept entry's button sends its message through the newest mapper above it.
    QTest::mouseClick(qt::widget_for_id(*host, "copy-3"), Qt::LeftButton);
    QTest::mouseClick(qt::widget_for_id(*host, "copy-7"), Qt::LeftButton);
    settle();
    ASSERT_EQ(app_msgs.size(), 2u);
    EXPECT_EQ(app_msgs[0].render, 3);
    EXPECT_EQ(app_msgs[0].inner, (Msg{"copy", "entrada 3"}));
    EXPECT_EQ(app_msgs[1].inner, (Msg{"copy", "entrada sete, mudada"}));

    // Dropping the lazy wrapper keeps the widgets too (it reconciles as usual).
    host->reset_stats();
    std::vector<Element<Msg>> plain;
    for (int i = 0; i < 30; ++i) {
        plain.push_back(
            container(
                row(text(texts[static_cast<size_t>(i)]).id("text-" + std::to_string(i)),
                    button("Copiar").on_press(Msg{"copy", {}}).id("copy-" + std::to_string(i))))
                .padding(4));
    }
    host->render(column(std::move(plain)));
    EXPECT_EQ(host->stats().created, 0u);
    EXPECT_EQ(qt::widget_for_id(*host, "text-8"), text8);

    // A kept lazy element built from another lazy element keeps the inner one's mapper.
    struct Inner {
        Msg msg;
    };
    auto nested = [](int render) {
        return lazy(0,
                    [](const int&) {
                        return lazy(0,
                                    [](const int&) {
                                        return button("Ir").on_press(Inner{Msg{"go", {}}}).id("go");
                                    })
                            .map([](Inner i) { return i.msg; });
                    })
            .map([render](Msg m) {
                return App{render, std::move(m)};
            });
    };
    host->render(column(nested(4)));
    host->reset_stats();
    host->render(column(nested(5)));
    EXPECT_EQ(host->stats().created, 0u);
    app_msgs.clear();
    QTest::mouseClick(qt::widget_for_id(*host, "go"), Qt::LeftButton);
    settle();
    ASSERT_EQ(app_msgs.size(), 1u);
    EXPECT_EQ(app_msgs[0].render, 5);
    EXPECT_EQ(app_msgs[0].inner, (Msg{"go", {}}));
}

TEST_F(HostTest, AKeyedWidgetTakenOutOfAReusedSubtreeLeavesThatSubtreeWhole) {
    // A view may hand the same subtree again; here a keyed button inside it is also named
    // (by mistake) by a new button before it. The new one takes the widget; the subtree gets
    // a new one instead of a hole.
    Element<Msg> kept =
        column(text("guardado"), button("Dentro").on_press(Msg{"in", {}}).id("dup"));
    auto buttons = [&] {
        QStringList names;
        for (auto* b : qt::root_widget(*host)->findChildren<QAbstractButton*>())
            names << b->accessibleName();
        names.sort();
        return names;
    };
    host->render(column(text("a"), kept));
    host->render(column(button("Fora").on_press(Msg{"out", {}}).id("dup"), kept));
    EXPECT_EQ(buttons(), (QStringList{"Dentro", "Fora"}));
    host->render(column(button("Fora").on_press(Msg{"out", {}}).id("dup"), kept));
    host->render(column(text("a"), kept));
    EXPECT_EQ(buttons(), (QStringList{"Dentro"}));
    // The same through a lazy element whose key stays.
    auto lazy_kept = [] {
        return lazy(1, [](const int&) {
            return column(text("guardado"), button("Dentro").on_press(Msg{"in", {}}).id("dup2"));
        });
    };
    host->render(column(text("a"), lazy_kept()));
    host->render(column(button("Fora").on_press(Msg{"out", {}}).id("dup2"), lazy_kept()));
    EXPECT_EQ(buttons(), (QStringList{"Dentro", "Fora"}));
    host->render(column(text("a"), lazy_kept()));
    EXPECT_EQ(buttons(), (QStringList{"Dentro"}));
}

TEST_F(HostTest, AColumnOfWrappedTextsFollowsAChangedEntry) {
    std::vector<std::string> texts(30, "curto");
    auto view = [&] {
        std::vector<Element<Msg>> rows;
        for (size_t i = 0; i < texts.size(); ++i) {
            rows.push_back(container(text(texts[i]).size(14))
                               .padding(6)
                               .width(Fill)
                               .id("entry-" + std::to_string(i)));
        }
        return scrollable(column(std::move(rows)).spacing(4)).id("scroll");
    };
    host->render(view());
    host->show(300, 400);
    settle();
    QWidget* five = qt::widget_for_id(*host, "entry-5");
    QWidget* six = qt::widget_for_id(*host, "entry-6");
    ASSERT_TRUE(five && six);
    int short_height = five->height();
    int gap = six->y() - five->y() - five->height();

    texts[5] =
        "um texto bem mais longo que quebra em várias linhas nesta largura estreita de trezentos "
        "pixels";
    host->render(view());
    settle();
    EXPECT_GT(five->height(), 2 * short_height);
    EXPECT_EQ(six->y(), five->y() + five->height() + gap);
    // And back.
    texts[5] = "curto";
    host->render(view());
    settle();
    EXPECT_EQ(five->height(), short_height);
    EXPECT_EQ(six->y(), five->y() + five->height() + gap);
}
