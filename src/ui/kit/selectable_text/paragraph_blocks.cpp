/*
 * Splits overlong paragraphs of a text document into blocks and hides the splits again when text
 * is read back or a paragraph's ends are looked up. Filling and appending insert the text, set the
 * user states, then run the cutter, which keeps the state on the first piece and marks the others
 * as continuing. The readers tell paragraphs apart by those states alone, so this order has to
 * hold.
 */
#include "ui/kit/selectable_text/paragraph_blocks.hpp"

#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <algorithm>
#include <vector>

namespace tarnvik::ui::kit::selectable_text {
namespace {

// Block user states: a paragraph's first block, and a block cut from the one before it.
constexpr int kParagraphStart = -1;
constexpr int kContinued = 1;

// Cuts every block from `from` on that is too long; the blocks keep their format.
void cut_long_blocks(QTextDocument& doc, QTextBlock from) {
    for (QTextBlock b = from; b.isValid(); b = b.next()) {
        // length() counts the block separator, hence the minus one: 1088 characters stay whole,
        // 1089 are cut.
        if (b.length() - 1 <= kBlockCut + kBlockSlack) continue;
        const QString text = b.text();
        std::vector<int> cuts;
        int offset = 0;
        // 3000 plain letters without a break opportunity are cut at 1024 and 2048; the remaining
        // 952 fit.
        while (text.size() - offset > kBlockCut + kBlockSlack) {
            offset += block_cut_position(QStringView(text).mid(offset, kBlockCut + kBlockSlack));
            cuts.push_back(offset);
        }
        const int start = b.position();
        const int state = b.userState();
        QTextCursor c(&doc);
        // From the last cut back, so the earlier positions stay where they are.
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            c.setPosition(start + *it);
            c.insertBlock();
        }
        QTextBlock first = doc.findBlock(start);
        first.setUserState(state);
        b = first;
        // Leaves b on the last piece, so the outer loop goes on with the next paragraph.
        for (size_t i = 0; i < cuts.size(); ++i) {
            b = b.next();
            b.setUserState(kContinued);
        }
    }
}

}  // namespace

int block_cut_position(QStringView window) {
    const int cut = std::min<int>(kBlockCut, static_cast<int>(window.size()));
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, window);
    lines.setPosition(cut);
    if (!lines.isAtBoundary()) lines.toPreviousBoundary();
    while (lines.position() >= kBlockMin) {
        if (lines.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)
            return static_cast<int>(lines.position());
        if (lines.toPreviousBoundary() < 0) break;
    }
    // One unbroken run (a long token, a base64 blob): any character boundary.
    QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, window);
    chars.setPosition(cut);
    if (!chars.isAtBoundary()) chars.toPreviousBoundary();
    // With no character boundary above 0, the cut goes through the character: a result of 0 would
    // keep the caller's loop from advancing.
    return chars.position() > 0 ? static_cast<int>(chars.position()) : cut;
}

bool continues_paragraph(const QTextBlock& block) {
    return block.userState() == kContinued;
}

void fill_blocks(QTextDocument& doc, const QString& text) {
    QTextCursor c(&doc);
    // One edit: the layout runs once, on the blocks as they end up.
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    c.insertText(text);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) b.setUserState(kParagraphStart);
    cut_long_blocks(doc, doc.begin());
    c.endEditBlock();
}

void append_blocks(QTextDocument& doc, const QString& tail) {
    QTextCursor c(&doc);
    c.beginEditBlock();
    const int last = doc.lastBlock().blockNumber();
    // Read before the insertion: the last block may itself be a continuation, and losing that mark
    // would put a line break inside its paragraph.
    const int state = doc.lastBlock().userState();
    c.movePosition(QTextCursor::End);
    c.insertText(tail);
    QTextBlock b = doc.findBlockByNumber(last);
    b.setUserState(state);
    for (QTextBlock n = b.next(); n.isValid(); n = n.next()) n.setUserState(kParagraphStart);
    // Earlier blocks were cut from full windows that a tail cannot alter. If the last block held
    // 1000 characters and gains 100, its 1100 exceed 1088 and are cut.
    cut_long_blocks(doc, b);
    c.endEditBlock();
}

QString text_between(const QTextDocument& doc, int from, int to) {
    if (from > to) std::swap(from, to);
    QString out;
    QTextBlock first = doc.findBlock(from);
    for (QTextBlock b = first; b.isValid() && b.position() <= to; b = b.next()) {
        const int start = b.position();
        const int end = start + b.length() - 1;  // before the block's separator
        if (b != first && !continues_paragraph(b)) out += QChar('\n');
        // With "ab" at 0 and "cd" at 3, the range 1 to 4 gives "b", a line break and "c", or "bc"
        // if the second block is a continuation.
        const int s = std::max(from, start), e = std::min(to, end);
        if (e > s) out += b.text().mid(s - start, e - s);
    }
    return out.replace(QChar::LineSeparator, QChar('\n'));
}

QTextBlock paragraph_first_block(QTextBlock block) {
    while (block.isValid() && continues_paragraph(block) && block.previous().isValid())
        block = block.previous();
    return block;
}

QTextBlock paragraph_last_block(QTextBlock block) {
    while (block.next().isValid() && continues_paragraph(block.next())) block = block.next();
    return block;
}

}  // namespace tarnvik::ui::kit::selectable_text
