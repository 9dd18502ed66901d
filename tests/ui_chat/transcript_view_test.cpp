// The chat's transcript in the host, offscreen: a conversation of 20,000 entries makes only
// the rows in view, opens at its end, scrolls to its first entry, keeps an honest scroll
// range and shows what streams into its last entry; a long answer is shown in pieces.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <map>
#include <memory>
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
