// The chat's transcript in the host, offscreen: a conversation of 20,000 entries makes only
// the rows in view, opens at its end, scrolls to its first entry, keeps an honest scroll
// range and shows what streams into its last entry; a long answer is shown in pieces.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/qt_app.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/widgets.hpp"
#include "ui/kit/selectable_text/selectable_text_widget.hpp"
#include "ui/screens/chat/chat_screen.hpp"
#include "ui/screens/chat/transcript_rows.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::chat {
namespace {

constexpr size_t kEntries = 20000;

std::vector<ChatEntry> conversation(size_t n) {
    std::vector<ChatEntry> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            out.push_back({"pergunta " + std::to_string(i), std::nullopt, ChatRole::User});
        } else {
            out.push_back({"resposta " + std::to_string(i) + "\nsegunda linha", "openai",
                           ChatRole::Assistant});
        }
    }
    return out;
}

class TranscriptViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
    void SetUp() override {
        host = std::make_unique<kit::qt::Host>(theme::build_app_theme(true));
        input.session_id = "sessao";
    }
    void render() {
        input.transcript = transcript;
        host->render(view_chat_screen(input));
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    }
    QAbstractScrollArea* list() {
        return dynamic_cast<QAbstractScrollArea*>(kit::qt::widget_for_id(*host, "chat-transcript"));
    }
    // The texts of the rows the operator can see (inside the list's viewport).
    std::vector<std::string> visible_texts() {
        std::vector<std::string> out;
        QWidget* port = list()->viewport();
        const QRect seen = port->rect();
        for (QWidget* w : port->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            const QRect at(w->mapTo(port, QPoint(0, 0)), w->size());
            if (!seen.intersects(at)) continue;
            if (auto* t = dynamic_cast<kit::qt::TextWidget*>(w)) {
                out.push_back(t->text().toStdString());
            } else if (auto* st = dynamic_cast<kit::selectable_text::SelectableTextWidget*>(w)) {
                out.push_back(st->text());
            }
        }
        return out;
    }
    bool shows(std::string_view text) {
        for (const auto& t : visible_texts()) {
            if (t == text) return true;
        }
        return false;
    }
    // Rows of the list that have widgets now.
    size_t mounted_rows() {
        size_t n = 0;
        for (QObject* o : list()->viewport()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            n += w && w->isVisible();
        }
        return n;
    }

    // The shown widgets of a kind in the list's viewport whose row lies lowest on screen.
    template <class W>
    W* lowest_in_view(const std::function<bool(W*)>& pick) {
        QWidget* port = list()->viewport();
        W* best = nullptr;
        int best_y = -1;
        for (QWidget* any : port->findChildren<QWidget*>()) {
            auto* w = dynamic_cast<W*>(any);
            if (!w || !w->isVisible() || !pick(w)) continue;
            const QRect at(w->mapTo(port, QPoint(0, 0)), w->size());
            if (!port->rect().contains(at)) continue;
            if (at.y() > best_y) {
                best = w;
                best_y = at.y();
            }
        }
        return best;
    }
    void show_active() {
        host->show(900, 700);
        QWidget* root = kit::qt::root_widget(*host);
        root->activateWindow();
        QApplication::setActiveWindow(root);
        render();
    }
    // Presses a key on whatever holds the focus, as the keyboard would.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        QTest::keyClick(at, key, mods);
    }

    std::unique_ptr<kit::qt::Host> host;
    ChatScreenInput input;
    std::vector<ChatEntry> transcript = conversation(kEntries);
};

TEST_F(TranscriptViewTest, ALongConversationMakesTheRowsInViewAndOpensAtItsEnd) {
    host->show(900, 700);
    host->reset_stats();
    render();
    ASSERT_TRUE(list());
    // A screenful and its margin, not 20,000 entries of some 10 widgets each.
    EXPECT_LT(host->stats().created, 600u);
    EXPECT_LT(mounted_rows(), 80u);
    EXPECT_TRUE(shows("resposta 19999\nsegunda linha"));
    EXPECT_FALSE(shows("pergunta 0"));
    // The range spans every entry: each is at least a line and its bubble high.
    EXPECT_GT(list()->verticalScrollBar()->maximum(), static_cast<int>(kEntries) * 30);
    EXPECT_EQ(list()->verticalScrollBar()->value(), list()->verticalScrollBar()->maximum());
}

TEST_F(TranscriptViewTest, ScrollingToTheTopShowsTheFirstEntryAndKeepsTheRowsFew) {
    host->show(900, 700);
    host->reset_stats();
    render();
    list()->verticalScrollBar()->setValue(0);
    settle();
    EXPECT_TRUE(shows("pergunta 0"));
    EXPECT_FALSE(shows("resposta 19999\nsegunda linha"));
    EXPECT_LT(mounted_rows(), 80u);
    // The rows at the top took the widgets of those that left the end.
    EXPECT_LT(host->stats().created, 900u);
    EXPECT_LT(host->stats().created - host->stats().removed, 600u);
}

// Rows measured as they come into view replace their estimates: once every row has been on
// screen, the scroll range is the height the rows take (and the list's padding of 4 + 4 px).
// PageUp alone pages the whole conversation from its end to its first entry from a "Copiar"
// button of the last row (the list recycles its row as it scrolls away), and pages it from an
// answer's text after a click on it (its row goes too) and from a control outside the
// transcript. Home and End (Ctrl+Home and Ctrl+End from the text) go to either end.
TEST_F(TranscriptViewTest, PagingKeysPageTheWholeConversationFromAnyControlOfTheChat) {
    using kit::selectable_text::SelectableTextWidget;
    show_active();
    auto* bar = list()->verticalScrollBar();
    QWidget* root = kit::qt::root_widget(*host);
    struct Case {
        const char* what;
        std::function<void()> focus;
        Qt::KeyboardModifiers ends;  // what Home and End need from there
        bool from_list;              // the control lies in the transcript
        int presses;                 // PageUp presses before Home and End; 0: up to the top
    };
    const Case cases[] = {
        {"the last row's copy button",
         [&] {
             auto* b = lowest_in_view<QAbstractButton>(
                 [](QAbstractButton* w) { return w->accessibleName() == "Copiar"; });
             ASSERT_TRUE(b);
             b->setFocus(Qt::TabFocusReason);
         },
         Qt::NoModifier, true, 0},
        {"an answer's text, clicked",
         [&] {
             auto* t = lowest_in_view<SelectableTextWidget>([](auto*) { return true; });
             ASSERT_TRUE(t);
             QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(4, 4));
             ASSERT_EQ(QApplication::focusWidget(), t);
         },
         Qt::ControlModifier, true, 40},
        {"the inspector toggle",
         [&] {
             QWidget* toggle = nullptr;
             for (auto* b : root->findChildren<QAbstractButton*>()) {
                 if (b->accessibleName() == "INSPECTOR") toggle = b;
             }
             ASSERT_TRUE(toggle);
             toggle->setFocus(Qt::TabFocusReason);
         },
         Qt::NoModifier, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bar->setValue(bar->maximum());
        settle();
        ASSERT_TRUE(shows("resposta 19999\nsegunda linha"));
        c.focus();
        QWidget* start = QApplication::focusWidget();
        ASSERT_TRUE(start);
        // A page at a time: a generous bound on the presses, since the heights are measured
        // as the rows come into view.
        const int limit = c.presses ? c.presses : 3 * (bar->maximum() / bar->pageStep()) + 50;
        int presses = 0;
        while (bar->value() > 0 && presses < limit) {
            const int before = bar->value();
            press(Qt::Key_PageUp);
            ++presses;
            if (presses % 25 == 0) settle();  // rows that left go through the event loop
            QWidget* now = QApplication::focusWidget();
            ASSERT_TRUE(now) << "after " << presses << " presses";
            if (c.from_list) {
                ASSERT_TRUE(list() == now || list()->isAncestorOf(now))
                    << "the focus left the transcript for " << now->accessibleName().toStdString()
                    << " after " << presses << " presses";
            } else {
                ASSERT_EQ(now, start);
            }
            ASSERT_LT(bar->value(), before) << "PageUp did nothing after " << presses << " presses";
        }
        settle();
        if (c.presses == 0) {
            EXPECT_EQ(bar->value(), 0);
            EXPECT_TRUE(shows("pergunta 0"));
        }
        press(Qt::Key_End, c.ends);
        settle();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(shows("resposta 19999\nsegunda linha"));
        press(Qt::Key_Home, c.ends);
        settle();
        EXPECT_TRUE(shows("pergunta 0"));
        press(Qt::Key_PageDown);
        settle();
        EXPECT_GT(bar->value(), 0);
        EXPECT_FALSE(shows("pergunta 0"));
    }
    // The composer keeps its keys: Home moves its cursor and the transcript stays put.
    auto* field = qobject_cast<QLineEdit*>(
        kit::qt::focus_target(kit::qt::widget_for_id(*host, "chat-composer")));
    ASSERT_TRUE(field);
    const int at = bar->value();
    field->setText("uma pergunta");
    field->setFocus(Qt::TabFocusReason);
    field->setCursorPosition(4);
    press(Qt::Key_Home);
    press(Qt::Key_PageDown);
    settle();
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_EQ(bar->value(), at);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(TranscriptViewTest, MeasuredHeightsKeepTheScrollRangeHonest) {
    transcript = conversation(300);
    host->show(900, 700);
    render();
    auto* bar = list()->verticalScrollBar();
    QWidget* port = list()->viewport();
    std::map<std::string, int> heights;  // each row's height, by the text it shows
    auto note_rows = [&] {
        for (QObject* o : port->children()) {
            auto* row = qobject_cast<QWidget*>(o);
            if (!row || !row->isVisible()) continue;
            for (QWidget* w : row->findChildren<QWidget*>()) {
                if (!w->isVisible()) continue;  // a row that took another's widgets
                if (auto* t = dynamic_cast<kit::qt::TextWidget*>(w);
                    t && t->text().startsWith("pergunta")) {
                    heights[t->text().toStdString()] = row->height();
                } else if (auto* st =
                               dynamic_cast<kit::selectable_text::SelectableTextWidget*>(w)) {
                    heights[st->text()] = row->height();
                }
            }
        }
    };
    for (int v = bar->maximum();; v = std::max(0, v - bar->pageStep() / 2)) {
        bar->setValue(v);
        settle();
        note_rows();
        if (v == 0) break;
    }
    ASSERT_EQ(heights.size(), 300u);
    int total = 8;
    for (const auto& [text, h] : heights) total += h;
    EXPECT_NEAR(bar->maximum() + port->height(), total, 2);
    // The end is still where the last row ends.
    bar->setValue(bar->maximum());
    settle();
    EXPECT_TRUE(shows("resposta 299\nsegunda linha"));
}

TEST_F(TranscriptViewTest, TokensStreamedIntoTheLastEntryShowThere) {
    transcript.push_back({"", std::nullopt, ChatRole::Assistant});
    input.generating = true;
    host->show(900, 700);
    host->reset_stats();
    render();
    EXPECT_LT(host->stats().created, 600u);
    for (const std::string token : {"Olá", ", mundo", "!\nE mais uma linha."}) {
        transcript.back().content += token;
        render();
        EXPECT_TRUE(shows(transcript.back().content)) << transcript.back().content;
    }
    // The list stayed at its end while the answer grew.
    EXPECT_EQ(list()->verticalScrollBar()->value(), list()->verticalScrollBar()->maximum());
}

// An answer of 1 MiB is shown in pieces of at most kPieceBytes, one row each, that join into
// its text; a short one stays whole.
TEST_F(TranscriptViewTest, ALongAnswerIsShownInBoundedPieces) {
    std::string line = "uma linha de uma resposta comprida, repetida até passar de um mebibyte";
    std::string answer;
    while (answer.size() < (1u << 20)) answer += line + (answer.size() % 3 ? " " : "\n");
    answer.pop_back();
    transcript = {{"pergunta", std::nullopt, ChatRole::User},
                  {answer, "openai", ChatRole::Assistant}};
    input.transcript = transcript;
    const auto tree = view_chat_screen(input);
    std::string joined;
    size_t pieces = 0;
    for (const auto& t : kit::all_texts(tree)) {
        if (answer.find(t) == std::string::npos) continue;  // labels, the question
        EXPECT_LE(t.size(), kPieceBytes);
        joined += (joined.empty() || joined.back() == ' ') ? "" : "\n";
        joined += t;
        ++pieces;
    }
    EXPECT_GT(pieces, (1u << 20) / kPieceBytes);
    EXPECT_EQ(joined, answer);
    // Only one copy button for the answer, on its first piece.
    EXPECT_EQ(kit::count_kind(tree, kit::Kind::Button) - kit::count_kind(view_chat_screen([&] {
                                                                             auto one = input;
                                                                             one.transcript = {};
                                                                             return one;
                                                                         }()),
                                                                         kit::Kind::Button),
              2u);

    host->show(900, 700);
    render();
    EXPECT_LT(mounted_rows(), 20u);
    for (const auto& t : visible_texts()) EXPECT_LE(t.size(), kPieceBytes);
}

// An answer in three pieces, the last of a few lines: where it meets the one before lies on
// screen while the list is at its end.
std::string long_answer() {
    const std::string line = "uma linha de uma resposta comprida, repetida em muitos pedaços";
    std::string answer;
    for (int i = 0; answer.size() < 16900; ++i) answer += line + " " + std::to_string(i) + "\n";
    answer.pop_back();
    return answer;
}

// The rows of the list on screen, top to bottom.
std::vector<QWidget*> rows_on_screen(QAbstractScrollArea* list) {
    std::vector<QWidget*> out;
    for (QObject* o : list->viewport()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isVisible()) out.push_back(w);
    }
    std::sort(out.begin(), out.end(),
              [](QWidget* a, QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    return out;
}

bool holds_selectable_text(QWidget* row) {
    for (QWidget* w : row->findChildren<QWidget*>()) {
        if (dynamic_cast<kit::selectable_text::SelectableTextWidget*>(w) && w->isVisible())
            return true;
    }
    return false;
}

// The pieces of a long answer are one bubble: where one piece meets the next, the bubble's
// side runs on and its inside keeps its colour (no border across it, no rounded corners).
TEST_F(TranscriptViewTest, ThePiecesOfALongAnswerDrawOneBubble) {
    transcript = {{"pergunta", std::nullopt, ChatRole::User},
                  {long_answer(), "openai", ChatRole::Assistant}};
    show_active();
    auto* bar = list()->verticalScrollBar();
    QWidget* port = list()->viewport();
    // Where two pieces meet within the viewport, away from its edges, if anywhere.
    auto seam = [&]() -> std::optional<std::pair<QRect, int>> {
        const auto rows = rows_on_screen(list());
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            const QRect a = rows[i]->geometry(), b = rows[i + 1]->geometry();
            if (a.bottom() + 1 != b.top() || !holds_selectable_text(rows[i]) ||
                !holds_selectable_text(rows[i + 1]))
                continue;
            if (b.top() > 60 && b.top() < port->height() - 60) return std::pair{a, b.top()};
            bar->setValue(bar->value() + b.top() - port->height() / 2);
            settle();
            return std::nullopt;
        }
        return std::nullopt;
    };
    auto at = seam();
    if (!at) at = seam();
    ASSERT_TRUE(at) << "no two pieces meet on screen";
    const auto [piece, meet] = *at;
    const QImage shot = kit::qt::grab(*host, 900, 700);
    QWidget* root = kit::qt::root_widget(*host);
    auto pixel = [&](int x, int y) { return shot.pixel(port->mapTo(root, QPoint(x, y))); };
    // The side border, the blank inside the padding on either side.
    for (const int x : {piece.left(), piece.left() + 8, piece.right() - 8, piece.right()}) {
        const QRgb above = pixel(x, meet - 30);
        for (int y = meet - 20; y < meet + 20; ++y)
            ASSERT_EQ(pixel(x, y), above)
                << "x " << x - piece.left() << ", " << y - meet << " px from where the pieces meet";
    }
}

// Ctrl+A in a piece of a long answer selects the whole answer: every piece on screen shows it
// selected, also one that comes into view later, and Ctrl+C copies the whole entry (the copy
// button's message), not the piece. A click ends it.
TEST_F(TranscriptViewTest, CtrlAInAPieceSelectsTheWholeAnswerAndCopiesItWhole) {
    using kit::selectable_text::SelectableTextWidget;
    transcript = {{"pergunta", std::nullopt, ChatRole::User},
                  {long_answer(), "openai", ChatRole::Assistant}};
    std::vector<ChatScreenMessage> got;
    host->set_message_handler([&](kit::AnyMessage m) {
        if (const auto* c = m.get<ChatScreenMessage>()) got.push_back(*c);
    });
    show_active();
    auto pieces = [&] {
        std::vector<SelectableTextWidget*> out;
        for (QWidget* w : list()->viewport()->findChildren<QWidget*>()) {
            auto* t = dynamic_cast<SelectableTextWidget*>(w);
            if (t && t->isVisible()) out.push_back(t);
        }
        return out;
    };
    ASSERT_GE(pieces().size(), 2u);
    auto* clicked = lowest_in_view<SelectableTextWidget>([](auto*) { return true; });
    ASSERT_TRUE(clicked);
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(clicked, Qt::Key_A, Qt::ControlModifier);
    for (auto* t : pieces()) EXPECT_TRUE(t->selected_text().toStdString() == t->text());
    QTest::keyClick(clicked, Qt::Key_C, Qt::ControlModifier);
    host->flush();
    ASSERT_EQ(got.size(), 1u);
    const auto* copy = std::get_if<chat_screen_msg::CopyEntry>(&got.back().v);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->index, 1u);
    // The piece above, scrolled into view, is selected too.
    auto* bar = list()->verticalScrollBar();
    bar->setValue(bar->value() - 3 * bar->pageStep());
    settle();
    ASSERT_FALSE(pieces().empty());
    for (auto* t : pieces()) EXPECT_TRUE(t->selected_text().toStdString() == t->text());
    // A click in one piece starts a selection of its own.
    QTest::mouseClick(pieces().front(), Qt::LeftButton, {}, QPoint(4, 4));
    for (auto* t : pieces()) EXPECT_TRUE(t->selected_text().isEmpty());
}

TEST(TranscriptPieces, CutsAtLineBreaksThenSpacesThenCharacters) {
    struct Case {
        const char* what;
        std::string text;
        std::string joiner;  // what lies between two pieces in the text
    };
    const std::string para(1000, 'a');
    std::string spaced;
    while (spaced.size() < 30000) spaced += "palavra ";
    std::string cjk;
    while (cjk.size() < 30000) cjk += "长";
    const Case cases[] = {
        {"line breaks",
         para + "\n" + para + "\n" + para + "\n" + para + "\n" + para + "\n" + para + "\n" + para +
             "\n" + para + "\n" + para + "\n" + para,
         "\n"},
        {"spaces", spaced, ""},
        {"no break at all", cjk, ""},
        {"short", "curta", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pieces = cut_pieces(c.text);
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto [b, e] = pieces[i];
            ASSERT_LT(b, e);
            EXPECT_LE(e - b, kPieceBytes);
            if (i > 0) {
                joined += c.text.substr(pieces[i - 1].second, b - pieces[i - 1].second);
                EXPECT_EQ(c.text.substr(pieces[i - 1].second, b - pieces[i - 1].second), c.joiner);
            }
            joined += c.text.substr(b, e - b);
            // Never inside a character.
            EXPECT_NE(static_cast<unsigned char>(c.text[b]) & 0xC0, 0x80u);
        }
        EXPECT_EQ(joined, c.text);
        if (c.text.size() <= kPieceBytes) {
            EXPECT_EQ(pieces.size(), 1u);
        } else {
            EXPECT_GT(pieces.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace tarnvik::ui::chat
