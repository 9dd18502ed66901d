#include "ui/kit/selectable_text/selectable_text.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <cmath>
#include <unordered_set>

#include "ui/kit/custom.hpp"
#include "ui/kit/qt/custom_send.hpp"
#include "ui/kit/qt/paint.hpp"
#include "ui/kit/selectable_text/paragraph_blocks.hpp"
#include "ui/kit/selectable_text/selectable_text_widget.hpp"

namespace tarnvik::ui::kit::selectable_text {

namespace {

// The widest a selectable text asks to be; it wraps below that.
constexpr int kHintWidth = 480;
// How long after the last appended chunk a text stops counting as streaming.
constexpr int kStreamIdleMs = 3000;

// Whether UTF-8 text ends with a whole character (a streamed chunk may stop inside one).
bool ends_whole(const std::string& s) {
    size_t n = s.size();
    size_t i = n;
    while (i > 0 && n - i < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
    if (i == 0) return n == 0;
    auto lead = static_cast<unsigned char>(s[i - 1]);
    size_t want = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 1;
    return n - (i - 1) == want;
}

// The pieces alive (GUI thread only) and the longer text whose whole is selected, if any:
// a selection is one at a time, and pieces that come into view show it too.
struct Wholes {
    std::unordered_set<SelectableTextWidget*> live;
    std::string selected;
};

Wholes& wholes() {
    static Wholes w;
    return w;
}

class SelectableTextDesc final : public kit::CustomWidget {
  public:
    explicit SelectableTextDesc(SelectableText st) : st_(std::move(st)) {}
    const void* tag() const override {
        static const char tag = 0;
        return &tag;
    }
    QWidget* create(const kit::Theme&) const override { return new SelectableTextWidget(); }
    void update(QWidget* w, const kit::Theme&) const override {
        auto* s = static_cast<SelectableTextWidget*>(w);
        s->set_look(st_);
        s->set_content(st_.text);
        s->set_whole(st_.whole, st_.copy_whole);
    }
    std::string_view text() const override { return st_.text; }
    bool same_as(const kit::CustomWidget& previous) const override {
        const auto& o = static_cast<const SelectableTextDesc&>(previous).st_;
        // A message has no equality: a piece takes the new one.
        return o.text == st_.text && o.font == st_.font && o.size == st_.size &&
               o.line_height == st_.line_height && o.width == st_.width &&
               o.text_color == st_.text_color && o.selection_color == st_.selection_color &&
               o.whole == st_.whole && !o.copy_whole && !st_.copy_whole;
    }

  private:
    SelectableText st_;
};

}  // namespace

kit::Widget selectable_text(SelectableText st) {
    kit::Length width = st.width;
    return kit::custom(std::make_shared<SelectableTextDesc>(std::move(st))).width(width);
}

SelectableTextWidget::SelectableTextWidget() : cursor_(&doc_) {
    doc_.setDocumentMargin(0);
    doc_.setUndoRedoEnabled(false);
    QObject::connect(&doc_, &QTextDocument::contentsChange, this,
                     [this](int from, int, int added) { count_relayout(doc_, from, added); });
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    clock_.start();
    wholes().live.insert(this);
}

SelectableTextWidget::~SelectableTextWidget() {
    wholes().live.erase(this);
    set_focused(false);
}

void SelectableTextWidget::set_whole(const std::string& whole, const kit::AnyMessage& copy_whole) {
    copy_whole_ = copy_whole;
    if (whole == whole_) return;
    whole_ = whole;
    update();
}

bool SelectableTextWidget::whole_selected() const {
    return !whole_.empty() && wholes().selected == whole_;
}

void SelectableTextWidget::drop_whole_selection() {
    auto& w = wholes();
    if (w.selected.empty()) return;
    const std::string was = std::exchange(w.selected, {});
    for (auto* piece : w.live) {
        if (piece->whole_ == was) piece->update();
    }
}

void SelectableTextWidget::set_look(const SelectableText& st) {
    // Re-rendering an unchanged transcript must stay cheap: compare the plain values first.
    if (look_ && look_->font == st.font && look_->size == st.size &&
        look_->line_height == st.line_height && look_->text_color == st.text_color &&
        look_->selection_color == st.selection_color)
        return;
    look_ = st;
    look_->text.clear();
    QFont f = kit::qt::to_qfont(st.font, st.size, QApplication::font());
    QColor tc = kit::qt::to_qcolor(st.text_color), sc = kit::qt::to_qcolor(st.selection_color);
    bool relayout = f != font_ || st.line_height != line_height_;
    if (!relayout && tc == text_color_ && sc == selection_color_) return;
    font_ = f;
    line_height_ = st.line_height;
    text_color_ = tc;
    selection_color_ = sc;
    if (relayout) {
        doc_.setDefaultFont(font_);
        apply_format();
        measure_.reset();
        forget_sizes();
        updateGeometry();
    }
    update();
}

void SelectableTextWidget::set_content(const std::string& text) {
    if (text == text_ && rebuilds_ > 0) return;
    // Appending the tail makes the document setPlainText would make (it inserts the same
    // way), unless the old text ends inside a character or between the two of a CR LF.
    bool append = rebuilds_ > 0 && text.size() > text_.size() &&
                  text.compare(0, text_.size(), text_) == 0 && ends_whole(text_) &&
                  (text_.empty() || text_.back() != '\r');
    if (append) {
        // A streaming answer grows at its end: only the tail goes into the document, and
        // only the blocks it reaches are laid out again (long paragraphs are held in
        // blocks of a bounded length).
        QString tail = QString::fromUtf8(text.data() + text_.size(),
                                         static_cast<qsizetype>(text.size() - text_.size()));
        for (QTextDocument* d : {&doc_, measure_.get()}) {
            if (d) append_blocks(*d, tail);
        }
        text_ = text;
        streaming_ = true;
        if (!stream_idle_) {
            stream_idle_ = std::make_unique<QTimer>();
            stream_idle_->setSingleShot(true);
            stream_idle_->setInterval(kStreamIdleMs);
            QObject::connect(stream_idle_.get(), &QTimer::timeout, this, [this] {
                streaming_ = false;
                measure_.reset();
            });
        }
        stream_idle_->start();
        // The widest paragraph only grows, and past the hint's cap the hint stays.
        if (ideal_width_ < kHintWidth) ideal_width_ = -1;
    } else {
        text_ = text;
        fill(doc_, QString::fromStdString(text_));
        fit_width();
        ideal_width_ = -1;
        streaming_ = false;
        measure_.reset();
    }
    for (auto& m : heights_) m = Measured{};
    cursor_ = QTextCursor(&doc_);
    set_focused(false);
    drag_ = DragKind::None;
    last_click_.reset();
    ++rebuilds_;
    setAccessibleName(QString::fromStdString(text_));
    updateGeometry();
    update();
}

void SelectableTextWidget::forget_sizes() {
    for (auto& m : heights_) m = Measured{};
    ideal_width_ = -1;
}

void SelectableTextWidget::fit_width() const {
    qreal w = width() > 0 ? width() : -1;
    if (doc_.textWidth() != w) const_cast<QTextDocument&>(doc_).setTextWidth(w);
}

void SelectableTextWidget::format(QTextDocument& doc) const {
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextBlockFormat bf;
    bf.setLineHeight(line_height_ * 100.0, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(bf);
}

void SelectableTextWidget::apply_format() {
    format(doc_);
    doc_.setTextWidth(width() > 0 ? width() : -1);
}

void SelectableTextWidget::fill(QTextDocument& doc, const QString& text) const {
    fill_blocks(doc, text);
    format(doc);
}

void SelectableTextWidget::count_relayout(const QTextDocument& doc, int from, int added) const {
    // The layout lays out again every block that the change touches.
    QTextBlock last = doc.findBlock(std::max(0, from + added - 1));
    for (QTextBlock b = doc.findBlock(from); b.isValid(); b = b.next()) {
        relaid_chars_ += static_cast<uint64_t>(b.length());
        if (b == last) break;
    }
}

void SelectableTextWidget::select_all() {
    cursor_.movePosition(QTextCursor::Start);
    cursor_.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (!whole_.empty() && !whole_selected()) {
        drop_whole_selection();
        wholes().selected = whole_;
        for (auto* piece : wholes().live) {
            if (piece->whole_ == whole_) piece->update();
        }
    }
    update();
}

QString SelectableTextWidget::selected_text() const {
    // Paragraphs end in line breaks; the blocks of a cut paragraph join without one.
    if (whole_selected()) return text_between(doc_, 0, doc_.characterCount() - 1);
    if (!cursor_.hasSelection()) return {};
    return text_between(doc_, cursor_.selectionStart(), cursor_.selectionEnd());
}

void SelectableTextWidget::copy_selection(kit::ClipboardKind kind) const {
    // This piece holds only its part of a whole that is selected: the whole's own copy.
    if (whole_selected() && copy_whole_ && kind == kit::ClipboardKind::Standard) {
        kit::qt::send_from(const_cast<SelectableTextWidget*>(this), copy_whole_);
        return;
    }
    if (!cursor_.hasSelection() && !whole_selected()) return;
    kit::write_clipboard(kind, selected_text().toStdString());
}

void SelectableTextWidget::apply_action(const TextAction& a) {
    fit_width();
    switch (a.type) {
        case TextAction::Type::Move:
            cursor_.movePosition(a.motion, QTextCursor::MoveAnchor);
            break;
        case TextAction::Type::Select:
            cursor_.movePosition(a.motion, QTextCursor::KeepAnchor);
            break;
        case TextAction::Type::SelectWord:
            cursor_.select(QTextCursor::WordUnderCursor);
            break;
        case TextAction::Type::SelectLine:
            select_paragraph();
            break;
        case TextAction::Type::Click:
            cursor_.setPosition(position_at(a.point));
            break;
        case TextAction::Type::Drag:
            cursor_.setPosition(position_at(a.point), QTextCursor::KeepAnchor);
            break;
        // Edits never reach the content: it stays read-only.
        case TextAction::Type::Insert:
        case TextAction::Type::Paste:
        case TextAction::Type::Enter:
        case TextAction::Type::Backspace:
        case TextAction::Type::Delete:
            return;
    }
    update();
}

int SelectableTextWidget::position_at(QPointF p) const {
    fit_width();
    int pos = doc_.documentLayout()->hitTest(p, Qt::FuzzyHit);
    return pos < 0 ? 0 : pos;
}

void SelectableTextWidget::set_focused(bool f) {
    if (f == focused_) return;
    focused_ = f;
    // While focused, a press anywhere else in the program takes the focus away.
    if (f)
        qApp->installEventFilter(this);
    else if (qApp)
        qApp->removeEventFilter(this);
    update();
}

bool SelectableTextWidget::eventFilter(QObject* o, QEvent* e) {
    if (focused_ &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) &&
        o->isWidgetType() && o != this) {
        auto* me = static_cast<QMouseEvent*>(e);
        QPoint local = mapFromGlobal(me->globalPosition().toPoint());
        if (!rect().contains(local)) {
            set_focused(false);
            drag_ = DragKind::None;
        }
    }
    return false;
}

QSize SelectableTextWidget::sizeHint() const {
    if (ideal_width_ < 0) {
        QTextDocument probe;
        probe.setDocumentMargin(0);
        probe.setDefaultFont(font_);
        probe.setPlainText(doc_.toPlainText().left(2000));
        ideal_width_ = static_cast<int>(std::ceil(probe.idealWidth()));
    }
    int w = std::min(ideal_width_, kHintWidth);
    return QSize(w, heightForWidth(w));
}

QSize SelectableTextWidget::minimumSizeHint() const {
    return QSize(24, QFontMetrics(font_).height());
}

int SelectableTextWidget::heightForWidth(int w) const {
    for (const auto& m : heights_) {
        if (m.width == w) return m.height;
    }
    QTextDocument* doc = &const_cast<QTextDocument&>(doc_);
    if (streaming_ && width() > 0 && w != width()) {
        if (!measure_) {
            measure_ = std::make_unique<QTextDocument>();
            measure_->setDocumentMargin(0);
            measure_->setUndoRedoEnabled(false);
            measure_->setDefaultFont(font_);
            QTextDocument* m = measure_.get();
            QObject::connect(
                m, &QTextDocument::contentsChange, this,
                [this, m](int from, int, int added) { count_relayout(*m, from, added); });
            fill(*measure_, QString::fromStdString(text_));
        }
        doc = measure_.get();
    }
    // Laid out at `w` and left there: the widget usually takes the width it asked about
    // last, and painting lays it out at its own width when not.
    if (doc->textWidth() != w) doc->setTextWidth(w);
    int h = static_cast<int>(std::ceil(doc->size().height()));
    heights_[next_height_] = Measured{w, h};
    next_height_ = (next_height_ + 1) % heights_.size();
    return h;
}

void SelectableTextWidget::resizeEvent(QResizeEvent*) {
    fit_width();
}

void SelectableTextWidget::changeEvent(QEvent* e) {
    // A font loaded since the text was laid out can change the face the font resolves to.
    if (e->type() == QEvent::FontChange && look_) {
        font_ = QFont(font_);
        doc_.setDefaultFont(font_);
        doc_.markContentsDirty(0, doc_.characterCount());
        measure_.reset();
        forget_sizes();
        updateGeometry();
        update();
    }
    QWidget::changeEvent(e);
}

void SelectableTextWidget::select_paragraph() {
    // The whole paragraph, also when it is held in several blocks.
    QTextBlock first = paragraph_first_block(cursor_.block());
    QTextBlock last = paragraph_last_block(cursor_.block());
    cursor_.setPosition(first.position());
    cursor_.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
}

void SelectableTextWidget::paintEvent(QPaintEvent*) {
    fit_width();
    QPainter p(this);
    p.setClipRect(rect());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, text_color_);
    QTextCursor shown = cursor_;
    if (whole_selected()) shown.select(QTextCursor::Document);
    if (shown.hasSelection()) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = shown;
        sel.format.setBackground(selection_color_);
        sel.format.setForeground(text_color_);
        ctx.selections.push_back(sel);
    }
    ctx.clip = QRectF(rect());
    doc_.documentLayout()->draw(&p, ctx);
}

void SelectableTextWidget::press(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return e->ignore();
    QPointF at = e->position();
    qint64 now = clock_.elapsed();
    int count = 1;
    if (last_click_ && now - last_click_->at_ms <= QApplication::doubleClickInterval() &&
        (at - last_click_->position).manhattanLength() <= QApplication::startDragDistance()) {
        count = last_click_->count % 3 + 1;
    }
    drop_whole_selection();  // a press starts a selection of its own
    cursor_.setPosition(position_at(at));
    if (count == 2) {
        cursor_.select(QTextCursor::WordUnderCursor);
    } else if (count == 3) {
        select_paragraph();
    }
    last_click_ = Click{at, now, count};
    drag_ = static_cast<DragKind>(count - 1);
    set_focused(true);
    setFocus(Qt::MouseFocusReason);
    e->accept();
    update();
}

void SelectableTextWidget::mousePressEvent(QMouseEvent* e) {
    press(e);
}
void SelectableTextWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    press(e);
}

void SelectableTextWidget::mouseMoveEvent(QMouseEvent* e) {
    if (drag_ != DragKind::Single || !rect().contains(e->position().toPoint())) return e->ignore();
    cursor_.setPosition(position_at(e->position()), QTextCursor::KeepAnchor);
    e->accept();
    update();
}

void SelectableTextWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || drag_ == DragKind::None) return e->ignore();
    drag_ = DragKind::None;
    copy_selection(kit::ClipboardKind::Primary);
    e->accept();
    update();
}

void SelectableTextWidget::move(QTextCursor::MoveOperation op, bool select, int n) {
    if (whole_selected()) drop_whole_selection();  // the cursor takes over from here
    fit_width();
    cursor_.movePosition(op, select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor, n);
}

void SelectableTextWidget::keyPressEvent(QKeyEvent* e) {
    if (!focused_) return e->ignore();
    bool shift = e->modifiers() & Qt::ShiftModifier;
    bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Paging without Shift is for what scrolls around the text (a transcript): PageUp and
    // PageDown, and Ctrl+Home and Ctrl+End (Home and End alone keep to the line). With Shift
    // they extend the selection here.
    const int key = e->key();
    if (!shift && (key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
                   (ctrl && (key == Qt::Key_Home || key == Qt::Key_End))))
        return e->ignore();
    QFontMetricsF fm(font_);
    int page = std::max(
        1, static_cast<int>(window()->height() / std::max(1.0, fm.height() * line_height_)));
    switch (e->key()) {
        case Qt::Key_Left:
            move(ctrl ? QTextCursor::PreviousWord : QTextCursor::Left, shift);
            break;
        case Qt::Key_Right:
            move(ctrl ? QTextCursor::NextWord : QTextCursor::Right, shift);
            break;
        case Qt::Key_Up:
            move(QTextCursor::Up, shift);
            break;
        case Qt::Key_Down:
            move(QTextCursor::Down, shift);
            break;
        case Qt::Key_Home:
            move(ctrl ? QTextCursor::Start : QTextCursor::StartOfLine, shift);
            break;
        case Qt::Key_End:
            move(ctrl ? QTextCursor::End : QTextCursor::EndOfLine, shift);
            break;
        case Qt::Key_PageUp:
            move(QTextCursor::Up, shift, page);
            break;
        case Qt::Key_PageDown:
            move(QTextCursor::Down, shift, page);
            break;
        case Qt::Key_Escape:
            set_focused(false);
            break;
        default:
            if (ctrl && e->text().size() <= 1) {
                int k = e->key();
                if (k == Qt::Key_A)
                    select_all();
                else if (k == Qt::Key_C)
                    copy_selection(kit::ClipboardKind::Standard);
            }
            break;
    }
    // Every key press while focused is taken, so typing never reaches other widgets.
    e->accept();
    update();
}

void SelectableTextWidget::keyReleaseEvent(QKeyEvent* e) {
    e->ignore();
}

}  // namespace tarnvik::ui::kit::selectable_text
