#pragma once
// The Qt widget behind `selectable_text`: a laid-out text document with a cursor and a
// selection that is never edited. Its operations are public for the tests.
#include <QElapsedTimer>
#include <QPointF>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/qt/clipboard.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"

namespace tarnvik::ui::kit::selectable_text {

enum class DragKind : uint8_t { Single = 0, Double = 1, Triple = 2, None = 3 };

// Editor actions. Only navigation and selection reach the content; edits are discarded.
struct TextAction {
    enum class Type : uint8_t {
        Move,
        Select,
        SelectWord,
        SelectLine,
        Click,
        Drag,
        Insert,
        Paste,
        Enter,
        Backspace,
        Delete
    };
    Type type = Type::Move;
    QTextCursor::MoveOperation motion = QTextCursor::NoMove;
    QPointF point;
    QString text;
};

class SelectableTextWidget : public QWidget {
  public:
    SelectableTextWidget();
    ~SelectableTextWidget() override;

    // The look; changes relayout but keep the selection.
    void set_look(const SelectableText& st);
    // The longer text this one is a piece of (empty: none) and the message that copies it.
    void set_whole(const std::string& whole, const kit::AnyMessage& copy_whole);
    // Whether the whole of the longer text is selected (Ctrl+A in one of its pieces).
    bool whole_selected() const;
    // New bytes rebuild the content and clear selection, focus, drag and last click.
    void set_content(const std::string& text);
    void select_all();
    void copy_selection(kit::ClipboardKind kind) const;
    void apply_action(const TextAction& action);

    const std::string& text() const { return text_; }
    QString selected_text() const;
    bool focused() const { return focused_; }
    DragKind drag() const { return drag_; }
    const QTextCursor& cursor() const { return cursor_; }
    // How often the content was rebuilt; for tests.
    int rebuilds() const { return rebuilds_; }
    // Characters of the paragraphs (blocks) that content changes left for the text layout
    // to lay out again, summed over the widget's life; for tests and benchmarks.
    uint64_t relaid_chars() const { return relaid_chars_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void press(QMouseEvent* e);
    void select_paragraph();
    void set_focused(bool f);
    int position_at(QPointF p) const;
    void apply_format();
    void move(QTextCursor::MoveOperation op, bool select, int n = 1);
    // Layouts ask for heights at several widths; each is laid out once per content and look.
    void forget_sizes();
    // The document is laid out at the widget's width before painting or hit-testing (a
    // height asked for another width leaves it there).
    void fit_width() const;
    // Line height on every paragraph of a document.
    void format(QTextDocument& doc) const;
    // Fills a document with `text`, with the line height and long paragraphs cut up.
    void fill(QTextDocument& doc, const QString& text) const;
    void count_relayout(const QTextDocument& doc, int from, int added) const;
    // Ends a selection of a whole longer text, in every piece that shows it.
    static void drop_whole_selection();

    std::string text_;
    QTextDocument doc_;
    QTextCursor cursor_;
    struct Click {
        QPointF position;
        qint64 at_ms;
        int count;
    };
    std::optional<Click> last_click_;
    QElapsedTimer clock_;
    bool focused_ = false;
    DragKind drag_ = DragKind::None;
    QFont font_;
    float line_height_ = 1.4f;
    QColor text_color_;
    QColor selection_color_;
    int rebuilds_ = 0;
    mutable uint64_t relaid_chars_ = 0;
    std::optional<SelectableText> look_;  // the look last applied (its text unused)
    std::string whole_;
    kit::AnyMessage copy_whole_;
    struct Measured {
        int width = -1;
        int height = 0;
    };
    mutable std::array<Measured, 4> heights_;
    mutable size_t next_height_ = 0;
    mutable int ideal_width_ = -1;  // unwrapped width of the text, -1 until measured
    // While the text grows by appends (a streamed answer) heights for other widths than the
    // widget's come from a second document that takes the same appends, so neither of the
    // two is laid out for all its paragraphs again on every chunk. It goes a while after
    // the last chunk.
    bool streaming_ = false;
    mutable std::unique_ptr<QTextDocument> measure_;
    std::unique_ptr<QTimer> stream_idle_;
};

}  // namespace tarnvik::ui::kit::selectable_text
