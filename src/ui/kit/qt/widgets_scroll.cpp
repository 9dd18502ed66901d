// Scrollable areas with thin painted bars, and the two-pane split with its drag handle.
#include <QCoreApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {

// --- scroll bars ----------------------------------------------------------------------------

ThinScrollBar::ThinScrollBar(Qt::Orientation o, KitView* owner) : QScrollBar(o), owner_(owner) {
    // Qt sends hover events only to widgets with this attribute, and event() needs them to
    // repaint.
    setAttribute(Qt::WA_Hover);
    // QScrollBar declares itself opaque by default. Clearing that makes Qt draw what lies behind
    // the bar first, so the area around the thin pill isn't left with stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

bool ThinScrollBar::event(QEvent* e) {
    // HoverMove counts too: the pointer can pass from the rail onto the handle without entering or
    // leaving the bar, and paintEvent() tests for exactly that.
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave ||
        e->type() == QEvent::HoverMove)
        update();
    return QScrollBar::event(e);
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QRect handle = QScrollBar::style()->subControlRect(QStyle::CC_ScrollBar, &opt,
                                                       QStyle::SC_ScrollBarSlider, this);
    // A paint event carries no pointer position, so the global cursor is mapped into the bar's
    // coordinates.
    bool over = underMouse() && handle.contains(mapFromGlobal(QCursor::pos()));
    // Dragged is tested first because a drag goes on when the pointer strays off the bar.
    ScrollStatus st = isSliderDown() ? ScrollStatus::Dragged
                      : underMouse() ? ScrollStatus::Hovered
                                     : ScrollStatus::Active;
    const Theme& t = owner_->theme();
    auto a = bar_style ? bar_style.fn(t, st, over || underMouse(), bar_style.value)
                       : stock::scrollbar(t, st, over, 0);
    const ScrollRail& rail = orientation() == Qt::Vertical ? a.vertical_rail : a.horizontal_rail;
    paint_box(p, QRectF(rect()), rail.background, rail.border);
    // The scroller keeps Qt's own geometry (so dragging matches), narrowed to a thin pill.
    QRectF h(handle);
    // The trim is across the bar, not along it: a vertical bar 10 px wide gets a pill 6 px wide at
    // its full handle length.
    if (orientation() == Qt::Vertical)
        h.adjust(2, 0, -2, 0);
    else
        h.adjust(0, 2, 0, -2);
    paint_box(p, h, rail.scroller, rail.scroller_border);
}

// --- scrollable -----------------------------------------------------------------------------

ScrollWidget::ScrollWidget(HostImpl& h)
    : KitView(h),
      vbar_(new ThinScrollBar(Qt::Vertical, this)),
      hbar_(new ThinScrollBar(Qt::Horizontal, this)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The bars were built without a Qt parent. The scroll area takes ownership here and drops its
    // default bars.
    setVerticalScrollBar(vbar_);
    setHorizontalScrollBar(hbar_);
    // A slack of 2 counts as the end: with a maximum of 500, 498 is at the end and 497 is not.
    QObject::connect(vbar_, &QScrollBar::valueChanged, this,
                     [this](int v) { at_end_ = v >= vbar_->maximum() - 2; });
    // Growing content changes the range without moving the value, so at_end_ still tells where the
    // view stood before the growth. A view that was at the end follows the new maximum; one
    // scrolled up stays put.
    QObject::connect(vbar_, &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (anchor_end_ && at_end_) vbar_->setValue(max);
    });
}

// Returns whether anything tracked here changed. The first call has no old node, so it skips the
// early return below and sets up the bars in full.
bool ScrollWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<ScrollableProps>();
    const ScrollableProps* o = old ? &old->as<ScrollableProps>() : nullptr;
    // A scroll area is a focus stop (the keys scroll it): it says what it holds.
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    bool changed = false;
    // Compared with the stored id, so a render that repeats the same id doesn't pull the view back
    // after the user has scrolled away.
    if (p.reveal != reveal_) {
        reveal_ = p.reveal;
        if (!reveal_.empty()) reveal_soon();
        changed = true;
    }
    if (o && o->direction == p.direction && o->bar_width == p.bar_width &&
        o->anchor_end == p.anchor_end && o->style == p.style)
        return changed;
    // Each axis is on unless the direction names the other one, so a direction that is neither
    // Horizontal nor Vertical turns on both.
    bool v = p.direction != ScrollDirection::Horizontal,
         hz = p.direction != ScrollDirection::Vertical;
    vertical_only_ = v && !hz;
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(hz ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The width is rounded and kept at 2 px or more: 0.4 rounds to 0 and becomes 2.
    int bw = std::max(2, static_cast<int>(std::lround(p.bar_width)));
    vbar_->setFixedWidth(bw);
    hbar_->setFixedHeight(bw);
    vbar_->bar_style = p.style;
    hbar_->bar_style = p.style;
    anchor_end_ = p.anchor_end;
    vbar_->update();
    hbar_->update();
    return true;
}

// Shows the first kid alone. An empty list leaves the area without a widget.
void ScrollWidget::set_children(const Kids& kids) {
    QWidget* want = kids.empty() ? nullptr : kids.front()->widget;
    // Filling needs a view that scrolls only vertically and a child that asks for the full height.
    const bool fills = want && vertical_only_ && kids.front()->fill_h;
    if (fills != fills_) {
        fills_ = fills;
        // Qt's automatic resizing is switched off for a filling child, because fit_filling_child()
        // sets that size itself and the two would compete.
        setWidgetResizable(!fills);
    }
    if (widget() != want) {
        // setWidget would delete the previous child; the host owns that decision.
        if (widget()) takeWidget()->setParent(nullptr);
        if (want) {
            setWidget(want);
            want->setAutoFillBackground(false);  // setWidget turns it on; the view paints its own
            // Reparenting hides a widget, so it has to be shown again.
            want->show();
        }
    }
    // Runs even when the widget is the same, since fills_ may just have changed.
    fit_filling_child();
}

// Sizes a filling child to the viewport, or taller if its content needs more. In a room of 400 x
// 300 with a 10 px bar, content needing 200 gets 400 x 300. Content needing 350 is measured again
// at width 390, and if it then needs 360 it gets 390 x 360.
void ScrollWidget::fit_filling_child() {
    QWidget* c = widget();
    // Resizing the child can show or hide a bar, which resizes the viewport and leads back here;
    // fitting_ stops that recursion.
    if (!fills_ || !c || fitting_) return;
    fitting_ = true;
    // The size hint knows nothing of the width on offer, so a layout whose height depends on
    // width, such as wrapped text, is asked as well and the larger answer wins.
    auto least_height = [c](int w) {
        int h = c->minimumSizeHint().height();
        if (QLayout* l = c->layout(); l && l->hasHeightForWidth())
            h = std::max(h, l->totalMinimumHeightForWidth(w));
        return h;
    };
    // This is the viewport size as if no bars were shown, so the result doesn't depend on whether
    // a bar happens to be visible now.
    const QSize room = maximumViewportSize();
    int w = room.width();
    int h = least_height(w);
    if (h > room.height()) {
        // It scrolls: the bar takes its width from the content.
        w = std::max(0, w - vbar_->width());
        h = least_height(w);
    }
    const QSize want(w, std::max(h, room.height()));
    if (c->size() != want) c->resize(want);
    fitting_ = false;
}

// QScrollArea installs itself as event filter on its widget, so the child's layout requests arrive
// here. With automatic resizing off, this is where a filling child is measured again after its
// content changes.
bool ScrollWidget::eventFilter(QObject* o, QEvent* e) {
    bool r = QScrollArea::eventFilter(o, e);
    if (o == widget() && e->type() == QEvent::LayoutRequest) fit_filling_child();
    return r;
}

void ScrollWidget::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    fit_filling_child();
    // A new size can reflow the content and move the named element, so it is brought back into
    // view for as long as an id is set.
    if (!reveal_.empty()) reveal_soon();
}

namespace {
// Depth-first search in child order, so the first match that has a widget wins. A node's own id is
// tested before has_ids, which serves to skip the children of a branch without ids.
QWidget* mounted_with_id(const Mounted& m, const std::string& id) {
    if (m.node && m.node->id == id) return m.widget;
    if (!m.has_ids) return nullptr;
    for (const auto& c : m.children) {
        if (!c) continue;
        if (QWidget* w = mounted_with_id(*c, id)) return w;
    }
    return nullptr;
}
}  // namespace

void ScrollWidget::reveal_soon() {
    // Several requests in one pass of the event loop collapse into a single scroll.
    if (reveal_queued_) return;
    reveal_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a request raised while reveal_now() delivers layout events
        // is queued again and not lost.
        reveal_queued_ = false;
        reveal_now();
    });
}

void ScrollWidget::reveal_now() {
    if (reveal_.empty() || !mounted || !widget()) return;
    // Geometry first: the render that named the element may not be laid out yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* target = nullptr;
    for (const auto& c : mounted->children) {
        if (c && (target = mounted_with_id(*c, reveal_))) break;
    }
    // ensureWidgetVisible() works on descendants of the content widget, so a missing or detached
    // target ends here.
    if (!target || !widget()->isAncestorOf(target)) return;
    ensureWidgetVisible(target, 0, 8);
}

// Prefers the whole block and falls back to the field when the block is too tall: in a viewport
// 300 high, a block of 280 is shown whole, while one of 420 gives way to the field. Both are held
// in QPointer because they may be deleted before the timer fires.
void ScrollWidget::bring_into_view(QWidget* block, QWidget* field) {
    QTimer::singleShot(
        0, this, [this, block = QPointer<QWidget>(block), field = QPointer<QWidget>(field)] {
            // Pending layouts are delivered first, since the height test below needs final sizes.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QWidget* content = widget();
            if (!content) return;
            QWidget* target = field;
            if (block && content->isAncestorOf(block) && block->height() <= viewport()->height())
                target = block;
            if (target && content->isAncestorOf(target)) ensureWidgetVisible(target, 0, 8);
        });
}

// The content's hint is capped at 800 x 600 before the bar is added: 1000 x 400 with a 10 px bar
// gives 810 x 400.
QSize ScrollWidget::sizeHint() const {
    QSize s = widget() ? widget()->sizeHint() : QSize(0, 0);
    return s.boundedTo(QSize(800, 600)) + QSize(vbar_->width(), 0);
}

// --- pane split -----------------------------------------------------------------------------

class SplitHandle : public QWidget {
  public:
    explicit SplitHandle(PaneSplitWidget* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
    }
    // True from a left press until the left release; it marks a drag in progress.
    bool picked = false;

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return e->ignore();
        picked = true;
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Mouse tracking sends moves without a button held, hence the test. The point is mapped to
        // the owner because the handle itself shifts during a drag, so its own coordinates would
        // be a moving reference.
        if (picked) owner_->drag_to(mapTo(owner_, e->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return e->ignore();
        picked = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        // An idle handle draws nothing; it is just a grab area over the panes.
        if (!picked && !underMouse()) return;
        const auto& props = owner_->props();
        auto a = props.style ? props.style.fn(owner_->theme(), props.style.value)
                             : stock::split(owner_->theme(), 0);
        QPainter p(this);
        Color c = picked ? a.picked_split : a.hovered_split;
        float w = picked ? a.picked_split_width : a.hovered_split_width;
        bool horizontal = props.axis == Axis::Horizontal;
        // The line is centred in the grab area: a handle 12 wide with a line of 2 paints from 5 to
        // 7.
        QRectF line = horizontal ? QRectF(width() / 2.0 - w / 2, 0, w, height())
                                 : QRectF(0, height() / 2.0 - w / 2, width(), w);
        p.fillRect(line, to_qcolor(c));
    }

  private:
    PaneSplitWidget* owner_;
};

PaneSplitWidget::PaneSplitWidget(HostImpl& h) : KitView(h), handle_(new SplitHandle(this)) {}

bool PaneSplitWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<PaneSplitProps>();
    // These are the fields arrange() reads. The props are stored either way, so a new style or
    // callback is in place even when false is returned.
    bool changed = !old || old->as<PaneSplitProps>().ratio != p.ratio ||
                   old->as<PaneSplitProps>().axis != p.axis ||
                   old->as<PaneSplitProps>().leeway != p.leeway ||
                   old->as<PaneSplitProps>().spacing != p.spacing;
    props_ = p;
    handle_->setCursor(p.axis == Axis::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    if (changed) arrange();
    return changed;
}

void PaneSplitWidget::set_children(const Kids& kids) {
    // Unchanged means the same widgets in the same order, still parented here. Equal sizes are
    // established first, which keeps the index into panes_ in range.
    bool same = panes_.size() == kids.size();
    for (size_t i = 0; same && i < kids.size(); ++i)
        same = panes_[i] == kids[i]->widget && kids[i]->widget->parentWidget() == this;
    if (same) return;
    panes_.clear();
    for (const auto& k : kids) {
        if (k->widget->parentWidget() != this) k->widget->setParent(this);
        k->widget->show();
        panes_.emplace_back(k->widget);
    }
    // A newly parented pane is stacked on top, where it would cover the handle and take its mouse
    // events.
    handle_->raise();
    arrange();
}

// Adds the hints along the axis and takes the largest across it: 100 x 50 beside 200 x 80 gives
// 300 x 80.
QSize PaneSplitWidget::sizeHint() const {
    QSize s(0, 0);
    for (const auto& w : panes_) {
        if (!w) continue;
        QSize h = w->sizeHint();
        if (props_.axis == Axis::Horizontal)
            s = QSize(s.width() + h.width(), std::max(s.height(), h.height()));
        else
            s = QSize(std::max(s.width(), h.width()), s.height() + h.height());
    }
    return s;
}

// Places the first two panes around the split and the handle over it. With width 1000, ratio 0.3,
// spacing 5 and leeway 4, the split is at 300, the first pane ends at 298, the second starts at
// 303, and the handle covers 296 to 304.
void PaneSplitWidget::arrange() {
    bool horizontal = props_.axis == Axis::Horizontal;
    int total = horizontal ? width() : height();
    int other = horizontal ? height() : width();
    int gap = static_cast<int>(std::lround(props_.spacing));
    int split = static_cast<int>(
        std::lround(std::clamp(props_.ratio, 0.0f, 1.0f) * static_cast<float>(total)));
    int first_end = std::max(0, split - gap / 2);
    // The second side takes what integer halving left over, so an odd gap keeps its full width.
    // Both edges are held within the widget.
    int second_start = std::min(total, split + (gap - gap / 2));
    // A pane that has since moved to another parent is left alone, as these coordinates mean
    // nothing there.
    if (!panes_.empty() && panes_[0] && panes_[0]->parentWidget() == this) {
        QRect r = horizontal ? QRect(0, 0, first_end, other) : QRect(0, 0, other, first_end);
        panes_[0]->setGeometry(r);
    }
    if (panes_.size() > 1 && panes_[1] && panes_[1]->parentWidget() == this) {
        QRect r = horizontal ? QRect(second_start, 0, total - second_start, other)
                             : QRect(0, second_start, other, total - second_start);
        panes_[1]->setGeometry(r);
    }
    int lee = static_cast<int>(std::lround(props_.leeway));
    handle_->setGeometry(horizontal ? QRect(split - lee, 0, 2 * lee, other)
                                    : QRect(0, split - lee, other, 2 * lee));
    handle_->raise();
}

// Moves nothing itself: it sends the wanted ratio as a message, and the panes shift when apply()
// receives a new one. At width 1000, x = 250 sends 0.25 and x = -40 sends 0.
void PaneSplitWidget::drag_to(QPointF local) {
    bool horizontal = props_.axis == Axis::Horizontal;
    qreal total = horizontal ? width() : height();
    // An empty widget would mean dividing by zero, and without a callback there is nothing to
    // send.
    if (total <= 0 || !props_.on_resize) return;
    float ratio =
        static_cast<float>(std::clamp((horizontal ? local.x() : local.y()) / total, 0.0, 1.0));
    send(props_.on_resize(ratio));
}

}  // namespace tarnvik::ui::kit::qt
