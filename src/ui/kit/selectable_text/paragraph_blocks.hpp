#pragma once
// Long paragraphs held as several blocks. Qt lays a block of a text document out whole
// whenever its text changes, so appending to an answer that is one paragraph of hundreds of
// kilobytes would lay the whole paragraph out again for every streamed chunk. A paragraph
// longer than kBlockCut + kBlockSlack characters is therefore cut into blocks at line-break
// opportunities; a block that continues the paragraph before it is marked, and text read
// back (selection, copy) joins such blocks without a line break. The cuts depend on the
// text alone, so a text that grew by appends holds the blocks a text set whole would.
#include <QString>
#include <QStringView>
#include <QTextBlock>
#include <QTextDocument>

namespace tarnvik::ui::kit::selectable_text {

// A cut leaves blocks of kBlockMin..kBlockCut characters; the rule may look kBlockSlack
// characters past the cut, so only a block longer than kBlockCut + kBlockSlack is cut.
inline constexpr int kBlockCut = 1024;
inline constexpr int kBlockMin = 512;
inline constexpr int kBlockSlack = 64;

// Where to cut a block whose text starts with `window` (its first kBlockCut + kBlockSlack
// characters): the last line-break opportunity in kBlockMin..kBlockCut, else the last
// character boundary at or before kBlockCut.
int block_cut_position(QStringView window);

// Whether a block continues the paragraph of the block before it.
bool continues_paragraph(const QTextBlock& block);

// Replaces the document's text (plain text: "\n", "\r\n", "\r" and U+2029 end paragraphs).
void fill_blocks(QTextDocument& doc, const QString& text);
// Appends plain text at the end; only the blocks it reaches change.
void append_blocks(QTextDocument& doc, const QString& tail);

// The text between two document positions, paragraphs ended by "\n" and cut blocks joined.
QString text_between(const QTextDocument& doc, int from, int to);

// The first and the last block of the paragraph that holds `block`.
QTextBlock paragraph_first_block(QTextBlock block);
QTextBlock paragraph_last_block(QTextBlock block);

}  // namespace tarnvik::ui::kit::selectable_text
