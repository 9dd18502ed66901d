// The selectable text: word and line selection, dragging, keys, both clipboard kinds, and
// what a new render keeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTest>

#include "support/qt_app.hpp"
#include "ui/kit/qt/clipboard.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/selectable_text/paragraph_blocks.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"
#include "ui/kit/selectable_text/selectable_text_widget.hpp"
#include "ui/theme/palette.hpp"

using namespace tarnvik::ui;
using kit::ClipboardKind;
using kit::selectable_text::SelectableTextWidget;

namespace {

class SelectableTextTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tarnvik::testing::ensure_qt_application();
        // Generous, so a loaded machine still sees repeated clicks as one gesture.
        QApplication::setDoubleClickInterval(3000);
    }
    void SetUp() override {
        kit::selectable_text::SelectableText st;
        st.size = 14;
        st.font = kit::Font{"DejaVu Sans"};
        w.set_look(st);
        w.set_content("hello world foo\nsecond line here");
        w.resize(500, 100);
        w.show();
        QApplication::processEvents();
        kit::write_clipboard(ClipboardKind::Standard, "before");
        kit::write_clipboard(ClipboardKind::Primary, "before");
    }
    // A point on the first line inside the n-th character.
    QPoint at(int n) const {
        QFont f("DejaVu Sans");
        f.setPixelSize(14);
        QFontMetricsF fm(f);
        QString line = "hello world foo";
        return QPoint(static_cast<int>(fm.horizontalAdvance(line.left(n)) + 2), 8);
    }
    SelectableTextWidget w;
};

}  // namespace

// A real double click arrives as press, release, double-click, release; QTest's mouseDClick
// sends only the second half, so each gesture here starts with a plain click.
TEST_F(SelectableTextTest, DoubleClickSelectsAWordAndPutsItInThePrimarySelection) {
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at(7));
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, at(7));
    EXPECT_EQ(w.selected_text(), QString("world"));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, at(7));
    EXPECT_EQ(kit::read_clipboard(ClipboardKind::Primary), "world");
    EXPECT_EQ(kit::read_clipboard(ClipboardKind::Standard), "before");
    EXPECT_TRUE(w.focused());

    // Moving between the press and the release of a double click keeps the word.
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, at(1));
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, at(1));
    EXPECT_EQ(w.drag(), kit::selectable_text::DragKind::Double);
    QMouseEvent move(QEvent::MouseMove, QPointF(at(13)), w.mapToGlobal(QPointF(at(13))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    EXPECT_EQ(w.selected_text(), QString("hello"));
}

TEST_F(SelectableTextTest, TripleClickSelectsTheLine) {
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at(2));
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, at(2));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, at(2));
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at(2));
    EXPECT_EQ(w.selected_text(), QString("hello world foo"));
    EXPECT_EQ(kit::read_clipboard(ClipboardKind::Primary), "hello world foo");
}

TEST_F(SelectableTextTest, DragSelectsARangeAndStopsAtTheBounds) {
    QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, at(0));
    QTest::mouseMove(&w, at(5));
    EXPECT_EQ(w.selected_text(), QString("hello"));
    // Outside the widget the selection stops growing.
    QMouseEvent out(QEvent::MouseMove, QPointF(600, 8), w.mapToGlobal(QPointF(600, 8)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &out);
    EXPECT_EQ(w.selected_text(), QString("hello"));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, at(5));
    EXPECT_EQ(kit::read_clipboard(ClipboardKind::Primary), "hello");
}

TEST_F(SelectableTextTest, KeysSelectAndCopyButNeverEdit) {
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at(0));
    ASSERT_TRUE(w.focused());
    // Ctrl+C without a selection leaves the clipboard alone.
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(kit::read_clipboard(ClipboardKind::Standard), "before");

    // Typing is taken but changes nothing.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QApplication::sendEvent(&w, &typed);
    EXPECT_TRUE(typed.isAccepted());
    QTest::keyClick(&w, Qt::Key_Backspace);
    EXPECT_EQ(w.text(), "hello world foo\nsecond line here");

    QTest::keyClick(&w, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.selected_text().trimmed(), QString("hello"));
    QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.selected_text(), QString("hello world foo\nsecond line here"));
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(kit::read_clipboard(ClipboardKind::Standard), "hello world foo\nsecond line here");

    QTest::keyClick(&w, Qt::Key_Left);
    QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.selected_text(), QString("hello world foo\nsecond line here"));

    // Edit actions are dropped; selection actions apply.
    w.apply_action(
        {kit::selectable_text::TextAction::Type::Insert, QTextCursor::NoMove, {}, "zzz"});
    w.apply_action({kit::selectable_text::TextAction::Type::Delete});
    EXPECT_EQ(w.text(), "hello world foo\nsecond line here");

    // Escape gives the keyboard up: later keys are not taken.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.focused());
    QKeyEvent later(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&w, &later);
    EXPECT_FALSE(later.isAccepted());
}

TEST_F(SelectableTextTest, NewTextClearsSelectionAndFocusTheSameTextKeepsThem) {
    kit::qt::Host host(theme::build_app_theme(true));
    auto view = [](std::string t) {
        kit::selectable_text::SelectableText st;
        st.text = std::move(t);
        return kit::selectable_text::selectable_text(std::move(st)).id("answer");
    };
    host.render(kit::column(view("primeira resposta")));
    host.show(400, 200);
    QApplication::processEvents();
    auto* sel = dynamic_cast<SelectableTextWidget*>(
        kit::qt::focus_target(kit::qt::widget_for_id(host, "answer")));
    ASSERT_NE(sel, nullptr);
    sel->select_all();
    QTest::mouseClick(sel, Qt::LeftButton, Qt::NoModifier, QPoint(2, 6));
    sel->select_all();
    ASSERT_TRUE(sel->focused());
    int rebuilds = sel->rebuilds();

    host.render(kit::column(view("primeira resposta")));
    EXPECT_EQ(sel->rebuilds(), rebuilds);
    EXPECT_TRUE(sel->focused());
    EXPECT_EQ(sel->selected_text(), QString("primeira resposta"));

    host.render(kit::column(view("primeira resposta, agora maior")));
    EXPECT_EQ(sel->rebuilds(), rebuilds + 1);
    EXPECT_FALSE(sel->focused());
    EXPECT_TRUE(sel->selected_text().isEmpty());

    // A press elsewhere in the window takes the focus away.
    sel->select_all();
    QTest::mouseClick(sel, Qt::LeftButton, Qt::NoModifier, QPoint(2, 6));
    ASSERT_TRUE(sel->focused());
    QTest::mouseClick(kit::qt::root_widget(host), Qt::LeftButton, Qt::NoModifier, QPoint(390, 190));
    EXPECT_FALSE(sel->focused());
}

TEST_F(SelectableTextTest, HeightsForWidthsFollowAppendedReplacedAndRestyledText) {
    const std::vector<int> widths{60, 140, 300, 800};
    auto look = [](float size) {
        kit::selectable_text::SelectableText st;
        st.size = size;
        st.font = kit::Font{"DejaVu Sans"};
        return st;
    };
    // What a widget that never measured anything says.
    auto fresh = [&](const std::string& text, float size) {
        SelectableTextWidget f;
        f.set_look(look(size));
        f.set_content(text);
        std::vector<int> h;
        for (int wd : widths) h.push_back(f.heightForWidth(wd));
        return h;
    };
    auto measured = [&] {
        std::vector<int> h;
        for (int wd : widths) h.push_back(w.heightForWidth(wd));
        return h;
    };
    measured();
    std::string text = w.text();
    for (const char* tail :
         {" e mais umas palavras", " que fazem a linha quebrar em larguras estreitas", " fim"}) {
        text += tail;
        w.set_content(text);  // an append, as a streamed answer grows
        EXPECT_EQ(measured(), fresh(text, 14)) << text;
    }
    w.set_content("outro texto\ncom duas linhas, a segunda bem mais longa que a primeira");
    EXPECT_EQ(measured(), fresh(w.text(), 14));
    w.set_look(look(22));
    EXPECT_EQ(measured(), fresh(w.text(), 22));

    // Measuring at other widths leaves clicks and painting at the widget's own width.
    w.set_look(look(14));
    w.set_content("hello world foo\nsecond line here");
    QApplication::processEvents();
    w.heightForWidth(40);  // "foo" would sit on a line of its own at this width
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at(13));
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, at(13));
    EXPECT_EQ(w.selected_text(), QString("foo"));
    QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, at(13));
}

TEST_F(SelectableTextTest, AStreamedTextEndsAsTheWholeTextWouldShow) {
    // Chunks as a stream delivers them: paragraphs, a CR LF split between two chunks, a
    // character split between two chunks.
    const std::vector<std::string> chunks{"Primeiro parágrafo", " continua.\n\nSegundo",
                                          " parágrafo\r",       "\nterceiro, com ol\xC3",
                                          "\xA1 no meio",       "\n"};
    auto shown = [](SelectableTextWidget& s) {
        s.select_all();
        return s.selected_text();
    };
    std::string text;
    for (const auto& c : chunks) {
        text += c;
        w.set_content(text);
        SelectableTextWidget fresh;
        fresh.set_content(text);
        EXPECT_EQ(shown(w), shown(fresh)) << text;
    }
    EXPECT_EQ(
        shown(w),
        QString::fromUtf8(
            "Primeiro parágrafo continua.\n\nSegundo parágrafo\nterceiro, com olá no meio\n"));
    // Each paragraph keeps the look's line height.
    SelectableTextWidget fresh;
    kit::selectable_text::SelectableText st;
    st.size = 14;
    st.font = kit::Font{"DejaVu Sans"};
    fresh.set_look(st);
    fresh.set_content(text);
    for (int width : {120, 400})
        EXPECT_EQ(w.heightForWidth(width), fresh.heightForWidth(width)) << width;
}

// An answer streamed as one long paragraph: each append must cost what it adds, not the
// whole paragraph again. The proxy is what the text layout is left to lay out again: the
// characters of the blocks each change touches.
TEST_F(SelectableTextTest, AppendingToALongParagraphLaysOutOnlyWhatItReaches) {
    struct Case {
        const char* name;
        std::string unit;  // repeated up to about 150 KB, never a line break
    };
    const std::vector<Case> cases{
        {"words", "palavra longa, "},
        {"no break opportunity", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY"},
        {"chinese", "长回答没有换行符号"},
    };
    for (const auto& c : cases) {
        SelectableTextWidget s;
        kit::selectable_text::SelectableText st;
        st.size = 14;
        st.font = kit::Font{"DejaVu Sans"};
        s.set_look(st);
        s.resize(500, 100);
        s.show();
        std::string text;
        s.set_content(text);
        const uint64_t before = s.relaid_chars();
        size_t chunks = 0;
        while (text.size() < 150 * 1024) {
            for (int i = 0; i < 40; ++i) text += c.unit;
            s.set_content(text);
            s.heightForWidth(500);  // what a layout pass asks
            s.heightForWidth(300);  // and at its size hint's width
            ++chunks;
        }
        const uint64_t laid_out = s.relaid_chars() - before;
        const QString whole = QString::fromStdString(text);
        // Each append lays out, in the shown document and in the one that measures other
        // widths while the text streams, at most the block it extends and what it adds.
        // Laying the whole paragraph out again would average half of its 150 KB per append.
        const auto chunk = static_cast<uint64_t>(QString::fromStdString(c.unit).size() * 40);
        const uint64_t bound =
            chunks * 2 *
            (kit::selectable_text::kBlockCut + kit::selectable_text::kBlockSlack + chunk);
        EXPECT_LE(laid_out, bound) << c.name << ", " << chunks << " appends";

        // The cut paragraph reads back and measures as the same text set whole.
        s.select_all();
        EXPECT_EQ(s.selected_text(), whole) << c.name;
        SelectableTextWidget fresh;
        fresh.set_look(st);
        fresh.set_content(text);
        for (int width : {300, 500})
            EXPECT_EQ(s.heightForWidth(width), fresh.heightForWidth(width)) << c.name;
        // A triple click selects the whole paragraph, not one of its blocks.
        s.apply_action({kit::selectable_text::TextAction::Type::Click,
                        QTextCursor::NoMove,
                        QPointF(40, 30),
                        {}});
        s.apply_action({kit::selectable_text::TextAction::Type::SelectLine});
        EXPECT_EQ(s.selected_text(), whole) << c.name;
    }
}
