#pragma once
// The widgets of the element kinds. Each is a plain Qt widget (or a Qt widget subclass
// where Qt's own behaviour is wanted: buttons, line edits, combo boxes, scroll areas) that
// paints the element's style and reports user actions to the host as messages.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QBoxLayout>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTimer>
#include <any>
#include <array>
#include <memory>
#include <optional>

#include "ui/kit/canvas.hpp"
#include "ui/kit/qt/host_impl.hpp"

namespace tarnvik::ui::kit::qt {

// A box layout that remembers its heights for a few widths until it is invalidated. Qt
// asks every layout for heights at more than one width in a pass (its size hint's width and
// the width it gets), and QBoxLayout keeps only the last, so a long column of wrapped texts
// would be measured again and again although only one of its items changed. A column packed
// at its top gets the height for its width (QLayout would take its size hint's height, too
// short when text wraps below its natural width, and squeeze the entries).
class KitBoxLayout : public QBoxLayout {
  public:
    KitBoxLayout(Direction d, QWidget* parent) : QBoxLayout(d, parent) {}
    int heightForWidth(int w) const override;
    int minimumHeightForWidth(int w) const override;
    void invalidate() override;
    void setGeometry(const QRect& r) override;

  private:
    // A column with a filling child, given less than its height for the width: the filling
    // children give up room down to their least, the others keep their height (Qt would
    // squeeze every child alike). Its least height counts the same way.
    bool squeezes_fill() const;
    int least_with_fill(int w) const;
    void place_with_fill(const QRect& r);
    struct Measured {
        int width = -1;
        int height = 0;
        int minimum = 0;
    };
    const Measured& measured(int w) const;
    mutable std::array<Measured, 4> measured_;
    mutable size_t next_ = 0;
    mutable bool measuring_ = false;
};

// Keeps a box layout's items equal to a list of child widgets, with per-item stretch and
// alignment; when no child fills the main axis the children pack at its start. A list equal
// to the one placed last time, with the layout still holding as many items (a child moved
// elsewhere by the host leaves it), costs no call into the layout. Returns whether it
// changed anything.
class ChildPlacer {
  public:
    ChildPlacer(QBoxLayout* layout, bool vertical) : layout_(layout), vertical_(vertical) {}
    bool place(const Kids& kids, Align cross, Align main_when_single = Align::Start,
               bool single = false);

  private:
    struct Placed {
        QWidget* widget;
        int stretch;
        Qt::Alignment align;
        bool operator==(const Placed&) const = default;
    };
    QBoxLayout* layout_;
    bool vertical_;
    std::vector<Placed> placed_;
    Qt::Alignment pack_;
};

// Whether a control shows its focus ring: while it holds the focus, given by the keyboard
// (Tab, a shortcut, the program), not by a click.
class FocusRing {
  public:
    // Feed every event of the widget; true when the ring's visibility may have changed.
    bool on_event(QEvent* e);
    bool shown(const QWidget& w) const { return keyboard_ && w.hasFocus(); }
    // Paints the ring in the theme's primary colour when shown.
    void paint(QPainter& p, const QWidget& w, const Theme& t, const Radius& radius) const;

  private:
    bool keyboard_ = false;
};

// Enter and keypad Enter press a focused button or switch as Space does: a desktop expects
// both. Returns whether the event was such a key press (it is then taken).
bool press_on_enter(QAbstractButton& button, QEvent* e);

class TextWidget : public QWidget, public KitView {
  public:
    explicit TextWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int w) const override;
    const QString& text() const { return text_; }
    const QFont& text_font() const { return font_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

  private:
    QSizeF layout_for(qreal width) const;
    void forget_layout();
    QString text_;
    QFont font_;
    float line_height_ = 0;
    Align align_ = Align::Start;
    bool wrap_ = true;
    bool elide_ = false;
    TextStyle style_;
    std::optional<Color> color_;
    mutable QTextLayout layout_;
    mutable qreal layout_width_ = -2;
    mutable QSizeF layout_size_;
    mutable QSize natural_{-1, -1};
    // Heights for the last few widths asked, until the text or its look changes.
    struct Measured {
        int width = -1;
        int height = 0;
    };
    mutable std::array<Measured, 4> heights_;
    mutable size_t next_height_ = 0;
};

class BoxWidget : public QWidget, public KitView {
  public:
    BoxWidget(HostImpl& h, bool vertical);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    KitBoxLayout* box_;
    ChildPlacer placer_;
    Align align_ = Align::Start;
};

class StackWidget : public QWidget, public KitView {
  public:
    explicit StackWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;

  protected:
    void paintEvent(QPaintEvent*) override;
};

class ContainerWidget : public QWidget, public KitView {
  public:
    explicit ContainerWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    bool shadow(Shadow& s, Radius& r) const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    KitBoxLayout* box_;
    ChildPlacer placer_;
    ContainerStyle style_;
    Align ax_ = Align::Start, ay_ = Align::Start;
    bool joined_above_ = false, joined_below_ = false;
};

class ButtonWidget : public QAbstractButton, public KitView {
  public:
    explicit ButtonWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    bool shadow(Shadow& s, Radius& r) const override;
    ButtonStatus status() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void nextCheckState() override;

  private:
    ButtonAppearance appearance() const;
    void refresh_status();
    KitBoxLayout* box_;
    ChildPlacer placer_;
    ButtonStyle style_;
    ButtonStatus last_status_ = ButtonStatus::Active;
    FocusRing ring_;
    bool applying_ = false;  // the view's checked state is being set
};

class TooltipPopup;
class TooltipWidget : public QWidget, public KitView {
  public:
    explicit TooltipWidget(HostImpl& h);
    ~TooltipWidget() override;
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    bool shadow(Shadow& s, Radius& r) const override;
    bool tip_visible() const;
    QWidget* tip_window() const;

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override { paint_child_shadows(this); }
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void show_tip();
    KitBoxLayout* box_;
    ChildPlacer placer_;
    TooltipPopup* popup_ = nullptr;
    TooltipProps props_;
};

class MouseAreaWidget : public QWidget, public KitView {
  public:
    explicit MouseAreaWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    bool shadow(Shadow& s, Radius& r) const override;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent*) override { paint_child_shadows(this); }
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    KitBoxLayout* box_;
    ChildPlacer placer_;
};

class SpaceWidget : public QWidget, public KitView {
  public:
    explicit SpaceWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override { return {0, 0}; }
};

// The line edit itself, painting its frame: one widget, so assistive technology sees one
// object (named by the placeholder) and the focus lands on the control it names.
class TextInputWidget : public QLineEdit, public KitView {
  public:
    explicit TextInputWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QLineEdit* line_edit() { return this; }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

  private:
    InputStatus status() const;
    TextInputStyle style_;
    bool applying_ = false;
};

class TextEditorWidget : public QWidget, public KitView {
  public:
    explicit TextEditorWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QPlainTextEdit* editor() const { return edit_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    bool event(QEvent* e) override;

  private:
    InputStatus status() const;
    QPlainTextEdit* edit_;
    TextInputStyle style_;
    bool applying_ = false;
};

class PickListWidget : public QComboBox, public KitView {
  public:
    explicit PickListWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Chooses option `index` as the operator's click in the list does.
    void choose(int index);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

  private:
    PickListStyle style_;
    MenuStyle menu_style_;
    FocusRing ring_;
    QString placeholder_;
    QMargins padding_;
    std::vector<std::string> options_;
    int shown_index_ = -1;
    bool applying_ = false;
};

class TogglerWidget : public QAbstractButton, public KitView {
  public:
    explicit TogglerWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;
    // The shown state follows the view only; a click asks for the other state.
    void nextCheckState() override {}

  private:
    ToggleStyle style_;
    FocusRing ring_;
    float track_h_ = 20;
    float text_size_ = 0;
    bool applying_ = false;
};

class SliderWidget : public QAbstractSlider, public KitView {
  public:
    explicit SliderWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override { return {120, 22}; }
    // The value in the view's units (assistive technology reads and sets these).
    float shown_value() const { return to_float(value()); }
    float shown_min() const { return min_; }
    float shown_max() const { return to_float(maximum()); }
    float shown_step() const { return step_; }
    // Moves to the step nearest `v`, as a drag would (the view gets on_change).
    void set_shown_value(float v);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

  private:
    int value_at(qreal x) const;
    float to_float(int v) const { return min_ + static_cast<float>(v) * step_; }
    SliderStyle style_;
    FocusRing ring_;
    float min_ = 0, step_ = 0.01f;
    bool dragging_ = false;
    bool applying_ = false;
};

class ProgressWidget : public QProgressBar, public KitView {
  public:
    explicit ProgressWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override { return {100, 8}; }
    QSize minimumSizeHint() const override { return {1, 1}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    ProgressStyle style_;
    float fraction_ = 0;
};

class ThinScrollBar : public QScrollBar {
  public:
    ThinScrollBar(Qt::Orientation o, KitView* owner);
    ScrollbarStyle bar_style;

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

  private:
    KitView* owner_;
};

class ScrollWidget : public QScrollArea, public KitView {
  public:
    explicit ScrollWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    QSize sizeHint() const override;
    // Scrolls, once the layout has settled, so that `block` shows whole when it fits the
    // viewport, else `field` (a control inside it that was just given the focus).
    void bring_into_view(QWidget* block, QWidget* field);

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // A child that fills the height gets the viewport's height, or its minimum height when
    // that is taller (then the area scrolls); never its preferred height, which counts the
    // full wish of every scroll area inside it.
    void fit_filling_child();
    void reveal_soon();
    void reveal_now();
    ThinScrollBar* vbar_;
    ThinScrollBar* hbar_;
    bool anchor_end_ = false;
    bool at_end_ = true;
    bool vertical_only_ = true;
    bool fills_ = false;
    bool fitting_ = false;
    std::string reveal_;
    bool reveal_queued_ = false;
};

class SplitHandle;
class PaneSplitWidget : public QWidget, public KitView {
  public:
    explicit PaneSplitWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    const PaneSplitProps& props() const { return props_; }
    void drag_to(QPointF local);

  protected:
    void resizeEvent(QResizeEvent*) override { arrange(); }
    void paintEvent(QPaintEvent*) override { paint_child_shadows(this); }

  private:
    void arrange();
    PaneSplitProps props_;
    std::vector<QPointer<QWidget>> panes_;
    SplitHandle* handle_;
};

class CanvasWidget : public QWidget, public KitView {
  public:
    explicit CanvasWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override { return {100, 100}; }
    // How many times geometry was rasterised; for tests.
    uint64_t rasterisations() const { return rasterisations_; }
    bool animating() const { return animation_.isActive(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override { schedule_animation(); }
    void hideEvent(QHideEvent*) override { animation_.stop(); }
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;

  private:
    std::vector<GeometryRef> geometry_now();
    bool dispatch(const CanvasEvent& ev);
    // Runs the frame timer while the program animates and the widget is shown.
    void schedule_animation();
    QTimer animation_;
    std::shared_ptr<const CanvasProgramBase> program_;
    std::any state_;
    std::optional<Point> cursor_;
    std::vector<GeometryRef> pending_;  // drawn at apply, for the current size
    QSize pending_size_;
    struct Raster {
        GeometryRef geometry;
        QImage image;
    };
    std::vector<Raster> rasters_;
    uint64_t rasterisations_ = 0;
};

class ImageWidget : public QWidget, public KitView {
  public:
    explicit ImageWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::shared_ptr<const ImageData> data_;
    QImage image_;
    ContentFit fit_ = ContentFit::Contain;
};

class SvgWidget : public QWidget, public KitView {
  public:
    explicit SvgWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string_view markup_;
    QSvgRenderer renderer_;
    TextStyle style_;
    std::optional<Color> color_;
    QImage cached_;
    QColor cached_tint_;
};

class CustomHolder : public QWidget, public KitView {
  public:
    explicit CustomHolder(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    QWidget* inner() const { return inner_; }

  private:
    const void* tag_ = nullptr;
    QWidget* inner_ = nullptr;
    KitBoxLayout* box_;
};

}  // namespace tarnvik::ui::kit::qt
