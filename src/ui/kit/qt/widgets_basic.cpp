// Layout and display widgets: text, column, row, stack, container, button, tooltip, mouse
// area, space, and the holder of another module's widget.
#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleOption>
#include <QTextLine>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if TARNVIK_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "envstore/envstore.hpp"
#include "ui/kit/custom.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/paint.hpp"
#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {

namespace {

// Keeps live Qt widgets in step with a tree of view nodes. On a render, apply() compares the new
// props with the old node's to skip needless work, and set_children() edits the layout to match
// the child list. Alignments are stored by apply() and read by set_children(), so apply() has to
// run first. User actions leave through send(), with the handler looked up in the mounted node at
// that moment. A widget cannot paint outside itself, so its parent paints its shadow, and a change
// of look, place or size must repaint part of the parent too.
Qt::Alignment hflag(Align a) {
    return a == Align::Start    ? Qt::AlignLeft
           : a == Align::Center ? Qt::AlignHCenter
                                : Qt::AlignRight;
}
// The vertical twin of hflag(): any value other than Start and Center ends at the bottom edge.
// ChildPlacer picks between the two according to which axis it is aligning on.
Qt::Alignment vflag(Align a) {
    return a == Align::Start    ? Qt::AlignTop
           : a == Align::Center ? Qt::AlignVCenter
                                : Qt::AlignBottom;
}
// Rounds each side by itself, halves away from zero, so a padding of 4.5 on the left and 4.4 on
// the right becomes 5 and 4.
QMargins margins(const Padding& p) {
    return QMargins(static_cast<int>(std::lround(p.left)), static_cast<int>(std::lround(p.top)),
                    static_cast<int>(std::lround(p.right)),
                    static_cast<int>(std::lround(p.bottom)));
}
// Rounds to the nearest whole pixel, halves away from zero: 2.5 gives 3 and 2.4 gives 2.
int px(float v) {
    return static_cast<int>(std::lround(v));
}

// Sets one palette role, which child widgets then inherit: a TextWidget without a colour of its
// own draws with the WindowText that its container or button set here.
void set_palette_color(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    // An equal colour is not enough to skip the call: it may merely be inherited, and would then
    // change with the parent. WA_SetPalette tells that this widget has a palette of its own.
    // Skipping matters because setPalette() passes a change on to the whole subtree.
    if (w->palette().color(role) == c && w->testAttribute(Qt::WA_SetPalette)) return;
    QPalette pal = w->palette();
    // Without a colour group, setColor() fills the active, inactive and disabled groups alike, so
    // a disabled button's text colour is found here as well.
    pal.setColor(role, c);
    w->setPalette(pal);
}

}  // namespace

// --- shared ---------------------------------------------------------------------------------

bool apply_common(QWidget* w, const Node* old, const Node& now, bool fill_w, bool fill_h) {
    // Collects whether the size policy or a size limit was touched, which is what the function
    // returns.
    bool changed = false;
    // A fixed length wins over the fill flag. Otherwise a filling widget is Expanding and takes
    // spare room, and the rest stay at Preferred.
    auto policy = [](const Length& l, bool fill) {
        if (l.kind == Length::Kind::Fixed) return QSizePolicy::Fixed;
        return fill ? QSizePolicy::Expanding : QSizePolicy::Preferred;
    };
    QSizePolicy sp = w->sizePolicy();
    // Starts from a copy of the present policy, so that the height-for-width flag which TextWidget
    // keeps there survives the change of the two directions.
    QSizePolicy want = sp;
    want.setHorizontalPolicy(policy(now.width, fill_w));
    want.setVerticalPolicy(policy(now.height, fill_h));
    if (want != sp) {
        w->setSizePolicy(want);
        changed = true;
    }
    // Without an old node both comparisons come out false, so a new widget gets its limits set in
    // full.
    bool same_w = old && old->width == now.width && old->max_width == now.max_width;
    bool same_h = old && old->height == now.height && old->max_height == now.max_height;
    if (!same_w) {
        if (now.width.kind == Length::Kind::Fixed) {
            w->setFixedWidth(px(now.width.value));
        } else {
            // setFixedWidth() sets the minimum and the maximum together. A width that stops being
            // fixed must therefore have both put back, or the widget would stay at its former
            // size. max_width counts only here: a fixed width ignores it.
            w->setMinimumWidth(0);
            w->setMaximumWidth(now.max_width ? px(*now.max_width) : QWIDGETSIZE_MAX);
        }
        changed = true;
    }
    if (!same_h) {
        if (now.height.kind == Length::Kind::Fixed) {
            w->setFixedHeight(px(now.height.value));
        } else {
            // As for the width: both limits are written, to undo an earlier setFixedHeight().
            w->setMinimumHeight(0);
            w->setMaximumHeight(now.max_height ? px(*now.max_height) : QWIDGETSIZE_MAX);
        }
        changed = true;
    }
    return changed;
}

// Tells whether two nodes would leave a widget looking and behaving the same. It compares what
// apply() turns into widget state. Handlers are left out where the widget reads them from the
// mounted node when the event comes, as the mouse area does. When a kind gains a prop that its
// apply() stores, the prop must be added here too, or a change to it can pass unnoticed.
bool same_look(const Node& a, const Node& b) {
    if (a.kind != b.kind || !(a.width == b.width) || !(a.height == b.height) ||
        a.max_width != b.max_width || a.max_height != b.max_height || a.name != b.name)
        return false;
    switch (a.kind) {
        case Kind::Column:
        case Kind::Row:
        case Kind::Stack: {
            // page_keys_to is not compared: BoxWidget::keyPressEvent() reads it from the mounted
            // node on each key press.
            const auto &x = a.as<BoxProps>(), &y = b.as<BoxProps>();
            return x.spacing == y.spacing && x.padding == y.padding && x.align == y.align &&
                   x.clip == y.clip;
        }
        case Kind::Container: {
            const auto &x = a.as<ContainerProps>(), &y = b.as<ContainerProps>();
            return x.padding == y.padding && x.align_x == y.align_x && x.align_y == y.align_y &&
                   x.style == y.style && x.joined_above == y.joined_above &&
                   x.joined_below == y.joined_below;
        }
        case Kind::Text: {
            const auto &x = a.as<TextProps>(), &y = b.as<TextProps>();
            return x.content == y.content && x.size == y.size && x.line_height == y.line_height &&
                   x.font == y.font && x.style == y.style && x.color == y.color &&
                   x.align_x == y.align_x && x.wrap == y.wrap && x.elide == y.elide;
        }
        case Kind::Button: {
            // The accessible name comes from the label below it.
            const auto &x = a.as<ButtonProps>(), &y = b.as<ButtonProps>();
            // For the press handler only its being empty matters, since that decides whether the
            // button is enabled; the handler itself is fetched at the click. The checked state can
            // be compared, unlike a toggler's, because ButtonWidget undoes any toggle that did not
            // come from the view.
            return x.padding == y.padding && x.style == y.style &&
                   x.on_press.empty() == y.on_press.empty() && x.checked == y.checked &&
                   a.accessible_name() == b.accessible_name();
        }
        case Kind::Tooltip: {
            const auto &x = a.as<TooltipProps>(), &y = b.as<TooltipProps>();
            return x.text == y.text && x.position == y.position && x.gap == y.gap &&
                   x.size == y.size && x.font == y.font && x.padding == y.padding &&
                   x.style == y.style;
        }
        case Kind::MouseArea:
            // The press, release, enter and exit handlers are read from the node at event time, so
            // the cursor is all that has to match.
            return a.as<MouseAreaProps>().interaction == b.as<MouseAreaProps>().interaction;
        case Kind::Space:
            return true;
        case Kind::Svg: {
            const auto &x = a.as<SvgProps>(), &y = b.as<SvgProps>();
            // Compares the address and length of the markup, not its characters. That is cheap for
            // long drawings, and equal text stored at another address counts as different.
            return x.markup.data() == y.markup.data() && x.markup.size() == y.markup.size() &&
                   x.style == y.style && x.color == y.color;
        }
        case Kind::Image: {
            const auto &x = a.as<ImageProps>(), &y = b.as<ImageProps>();
            // Compares the shared pointers, not the pixels: the same picture loaded twice counts
            // as a change.
            return x.data == y.data && x.fit == y.fit;
        }
        case Kind::ProgressBar: {
            const auto &x = a.as<ProgressProps>(), &y = b.as<ProgressProps>();
            return x.min == y.min && x.max == y.max && x.value == y.value && x.style == y.style;
        }
        case Kind::Scrollable: {
            const auto &x = a.as<ScrollableProps>(), &y = b.as<ScrollableProps>();
            return x.direction == y.direction && x.bar_width == y.bar_width &&
                   x.anchor_end == y.anchor_end && x.reveal == y.reveal && x.style == y.style;
        }
        case Kind::Canvas:
            return a.as<CanvasProps>().program == b.as<CanvasProps>().program;
        case Kind::Custom: {
            const auto &x = a.as<CustomProps>().widget, &y = b.as<CustomProps>().widget;
            // Two empty widgets, or one shared object, are equal at once. Otherwise same_as() is
            // asked only after both are known to be set and to carry the same tag.
            return x == y || (x && y && x->tag() == y->tag() && y->same_as(*x));
        }
        // Their widgets keep what the operator did until a render puts the view's value back
        // (typed text, a choice, a switch, a dragged value), or keep a copy of the closures.
        case Kind::TextInput:
        case Kind::TextEditor:
        case Kind::PickList:
        case Kind::Toggler:
        case Kind::Slider:
        case Kind::PaneSplit:
        // Its rows come from the data of the tree that holds it.
        case Kind::VirtualList:
        case Kind::Lazy:
            return false;
    }
    return false;
}

// Paints, on the parent, the shadows of its direct children. Qt paints a parent before its
// children, so each shadow ends up beneath the child that casts it and beneath its siblings. It
// opens its own painter on the parent, so the caller must have closed any other one on that widget
// first.
void paint_child_shadows(QWidget* parent) {
    QPainter* p = nullptr;
    // Opened at the first shadow found, so a parent whose children cast none pays for no painter.
    std::optional<QPainter> painter;
    for (QObject* o : parent->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        // A child that is a window of its own has screen coordinates as its geometry, so it cannot
        // be drawn around here.
        if (!child || !child->isVisible() || child->isWindow()) continue;
        auto* view = dynamic_cast<KitView*>(child);
        if (!view) continue;
        Shadow s;
        Radius r;
        if (!view->shadow(s, r) || !s.visible()) continue;
        if (!p) {
            painter.emplace(parent);
            p = &*painter;
        }
        // The child's geometry is already in the parent's coordinates, which are the painter's.
        paint_shadow(*p, QRectF(child->geometry()), r, s);
    }
}

namespace {
// The widget that paints `child`'s shadow, and the child as that widget sees it: wrappers
// (tooltip, mouse area) let their parent paint their child's shadow.
QWidget* shadow_painter(QWidget*& child) {
    // Climbs while the parent is a wrapper, and moves `child` up with it. For a button in a
    // tooltip in a row, `child` becomes the tooltip and the row is returned. The caller's variable
    // is changed on purpose: its geometry must be in the coordinates of the widget returned. A
    // wrapper without a parent ends the climb and is returned itself.
    QWidget* parent = child->parentWidget();
    while (parent &&
           (dynamic_cast<TooltipWidget*>(parent) || dynamic_cast<MouseAreaWidget*>(parent)) &&
           parent->parentWidget()) {
        child = parent;
        parent = parent->parentWidget();
    }
    return parent;
}

// How far a shadow reaches out of its widget, rounded out; a wide margin when the widget
// has none now (it may have had one).
QMargins shadow_reach(QWidget* w) {
    auto* view = dynamic_cast<KitView*>(w);
    Shadow s;
    Radius r;
    // The caller may be asking just after the style dropped its shadow, when the old extent can no
    // longer be learned.
    if (!view || !view->shadow(s, r) || !s.visible()) return QMargins(80, 80, 80, 80);
    QMarginsF m = shadow_extent(s);
    // Rounds up and adds a pixel for soft edges: 12.2 becomes 14. A shadow shifted far to one side
    // can have a negative reach on the other, which the max with 0 below turns into none.
    auto up = [](qreal v) { return static_cast<int>(std::ceil(v)) + 1; };
    return QMargins(std::max(0, up(m.left())), std::max(0, up(m.top())), std::max(0, up(m.right())),
                    std::max(0, up(m.bottom())));
}
}  // namespace

// Repaints the part of the parent where this widget's shadow lies, after a change of look. An
// update of the widget alone would leave the old shadow on the parent.
void update_shadow_area(QWidget* child) {
    QWidget* parent = shadow_painter(child);
    if (!parent) return;
    // At least 80 around: the look may just have dropped a shadow.
    QMargins reach = shadow_reach(child);
    // Raises each side to 80 where the present shadow reaches less far: a reach of 14, 14, 14, 120
    // becomes 80, 80, 80, 120. The larger shadow that was there before is cleared with it.
    reach = QMargins(std::max(reach.left(), 80), std::max(reach.top(), 80),
                     std::max(reach.right(), 80), std::max(reach.bottom(), 80));
    parent->update(child->geometry().marginsAdded(reach));
}

// Repaints the parent where the shadow was and where it is now, after a move or resize. `before`
// is the old rectangle in the parent's coordinates. A widget's first resize reports an invalid old
// size, which makes the rectangle invalid and ends the call.
void follow_shadow(QWidget* child, const QRect& before) {
    QWidget* parent = child->parentWidget();
    if (!parent || !child->isVisible() || !before.isValid()) return;
    // A wrapper's own move or resize carries its child's shadow.
    if (dynamic_cast<TooltipWidget*>(parent) || dynamic_cast<MouseAreaWidget*>(parent)) return;
    // Tooltips and mouse areas answer shadow() for their child, so a moving wrapper passes this
    // test on the child's behalf.
    auto* view = dynamic_cast<KitView*>(child);
    Shadow s;
    Radius r;
    if (!view || !view->shadow(s, r) || !s.visible()) return;
    // The look is the same before and after a move, so one reach serves both rectangles, without
    // the floor of 80 that a change of look needs.
    QMargins reach = shadow_reach(child);
    parent->update(before.marginsAdded(reach));
    parent->update(child->geometry().marginsAdded(reach));
}

// Returns the heights for a width, from the cache or by measuring. The four slots are overwritten
// in turn, so a fifth width pushes out the oldest. The reference points into the cache and holds
// only until that slot is reused or invalidate() runs; the callers copy a number out at once.
const KitBoxLayout::Measured& KitBoxLayout::measured(int w) const {
    for (const auto& m : measured_) {
        if (m.width == w) return m;
    }
    // QBoxLayout's minimum comes from the same pass as its height; that pass asks this
    // layout's heightForWidth again, which then goes straight to QBoxLayout.
    measuring_ = true;
    // Both numbers are taken in one go while measuring_ is set. Without the flag, the nested call
    // to heightForWidth() would find no entry yet and start measuring again without end.
    Measured m{w, QBoxLayout::heightForWidth(w),
               squeezes_fill() ? least_with_fill(w) : QBoxLayout::minimumHeightForWidth(w)};
    measuring_ = false;
    size_t slot = next_;
    next_ = (next_ + 1) % measured_.size();
    measured_[slot] = m;
    return measured_[slot];
}

// Goes past the cache in two cases: during a measurement, and when no item's height depends on its
// width, where QBoxLayout's answer is cheap.
int KitBoxLayout::heightForWidth(int w) const {
    if (measuring_ || !hasHeightForWidth()) return QBoxLayout::heightForWidth(w);
    return measured(w).height;
}

int KitBoxLayout::minimumHeightForWidth(int w) const {
    if (measuring_ || !hasHeightForWidth()) return QBoxLayout::minimumHeightForWidth(w);
    return measured(w).minimum;
}

// Every cached width goes, since a change in one item can alter the height at any of them. Qt
// calls this when an item's size hints change, for example after TextWidget::forget_layout() calls
// updateGeometry().
void KitBoxLayout::invalidate() {
    for (auto& m : measured_) m = Measured{};
    QBoxLayout::invalidate();
}

namespace {
// The height an item wants at width w, kept within its own limits. An item with a fixed height
// thus gives exactly that height, whatever its content asks for.
int natural_height(const QLayoutItem* it, int w) {
    int h = it->hasHeightForWidth() ? it->heightForWidth(w) : it->sizeHint().height();
    return std::clamp(h, it->minimumSize().height(), it->maximumSize().height());
}
// The least an item can live with at width w. The plain minimum size still holds as a floor when
// the height-for-width minimum is lower.
int least_height(const QLayoutItem* it, int w) {
    int h = it->hasHeightForWidth() ? it->minimumHeightForWidth(w) : it->minimumSize().height();
    return std::max(h, it->minimumSize().height());
}
}  // namespace

// True for a top-to-bottom column in which some item has a stretch and some item's height depends
// on its width. ChildPlacer gives a stretch above 0 to filling children alone, so stretch serves
// as the mark for them.
bool KitBoxLayout::squeezes_fill() const {
    if (direction() != TopToBottom || !hasHeightForWidth()) return false;
    for (int i = 0; i < count(); ++i) {
        if (stretch(i) > 0) return true;
    }
    return false;
}

// The column's least height: non-filling items at their natural height, filling ones at their
// least. With margins of 10, a spacing of 8, and items of 30 (fixed), 50 (filling, least) and 20
// (fixed), this gives 100 + 2 * 8 + 20 = 136.
int KitBoxLayout::least_with_fill(int w) const {
    QMargins m = contentsMargins();
    const int inner = w - m.left() - m.right();
    int h = 0, shown = 0;
    for (int i = 0; i < count(); ++i) {
        const QLayoutItem* it = itemAt(i);
        // Hidden widgets make empty items. They take neither height nor a gap, so `shown` counts
        // the others, and place_with_fill() has to skip the same ones for the two results to
        // agree.
        if (!it || it->isEmpty()) continue;
        ++shown;
        h += stretch(i) > 0 ? least_height(it, inner) : natural_height(it, inner);
    }
    return h + std::max(0, shown - 1) * std::max(0, spacing()) + m.top() + m.bottom();
}

// Lays the column out in two passes: first the non-filling items claim their natural heights, then
// the filling ones share what is left by stretch. Positions are assigned last, when all heights
// are known.
void KitBoxLayout::place_with_fill(const QRect& r) {
    QMargins m = contentsMargins();
    const QRect in = r.marginsRemoved(m);
    const int gap = std::max(0, spacing());
    std::vector<int> heights(static_cast<size_t>(count()), 0);
    int fixed = 0, shown = 0, weight = 0;
    for (int i = 0; i < count(); ++i) {
        const QLayoutItem* it = itemAt(i);
        if (!it || it->isEmpty()) continue;
        ++shown;
        if (stretch(i) > 0) {
            weight += stretch(i);
        } else {
            heights[static_cast<size_t>(i)] = natural_height(it, in.width());
            fixed += heights[static_cast<size_t>(i)];
        }
    }
    // What remains for the filling items once the fixed heights and gaps are taken. It can be
    // negative in a very short column; the clamp below then gives those items their least height.
    int room = in.height() - fixed - std::max(0, shown - 1) * gap;
    for (int i = 0, given = 0, left = weight; i < count(); ++i) {
        const QLayoutItem* it = itemAt(i);
        if (!it || it->isEmpty() || stretch(i) <= 0) continue;
        // Each item's share is taken from the room and the weight still left, so whole-number
        // rounding does not pile up. With room 300 and stretches 1 and 2, the first gets 300 * 1 /
        // 3 = 100 and the second 200 * 2 / 2 = 200. If the first has a least height of 150, the
        // second is left with 150.
        const int share = left > 0 ? (room - given) * stretch(i) / left : 0;
        left -= stretch(i);
        const int h = std::clamp(share, least_height(it, in.width()), it->maximumSize().height());
        heights[static_cast<size_t>(i)] = h;
        given += h;
    }
    int y = in.y();
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* it = itemAt(i);
        if (!it || it->isEmpty()) continue;
        it->setGeometry(QRect(in.x(), y, in.width(), heights[static_cast<size_t>(i)]));
        y += heights[static_cast<size_t>(i)] + gap;
    }
}

// Chooses between three ways of placing: the filling children squeezed, Qt's own layout, or the
// column at its full height for the width, moved to the top, centre or bottom of `r`.
void KitBoxLayout::setGeometry(const QRect& r) {
    if (squeezes_fill() && alignment() == Qt::Alignment() &&
        r.height() < heightForWidth(r.width())) {
        // The base class records the rectangle without moving any item. QBoxLayout's version would
        // hand out the heights itself and squeeze every child.
        QLayout::setGeometry(r);
        place_with_fill(r);
        return;
    }
    Qt::Alignment a = alignment();
    bool vertical = direction() == TopToBottom || direction() == BottomToTop;
    // Only a column with a vertical alignment and nothing horizontal, and with items whose height
    // depends on the width, needs the special case below; the rest goes to Qt unchanged.
    if (!vertical || !(a & Qt::AlignVertical_Mask) || (a & Qt::AlignHorizontal_Mask) ||
        !hasHeightForWidth()) {
        QBoxLayout::setGeometry(r);
        return;
    }
    // Qt's own trick in alignmentRect: the alignment is set aside while the box lays out.
    setAlignment({});
    // Never more than the room given. For `r` at y 10 with height 100 and h = 40, the top is 10 at
    // the start, 10 + 30 = 40 when centred, and 109 + 1 - 40 = 70 at the bottom; QRect's bottom()
    // is the last pixel inside, hence the + 1.
    int h = std::min(r.height(), heightForWidth(r.width()));
    int top = (a & Qt::AlignBottom)    ? r.bottom() + 1 - h
              : (a & Qt::AlignVCenter) ? r.y() + (r.height() - h) / 2
                                       : r.y();
    QBoxLayout::setGeometry(QRect(r.x(), top, r.width(), h));
    // The alignment goes back at once, because the next setGeometry() and ChildPlacer's comparison
    // both read it.
    setAlignment(a);
}

// Brings the layout in line with `kids` with as few calls as it can, since each change to a layout
// makes Qt lay out again. `single` is for wrappers with one child: that child is then also aligned
// along the main axis, by `main_single`, and the layout as a whole gets no packing.
bool ChildPlacer::place(const Kids& kids, Align cross, Align main_single, bool single) {
    int n = static_cast<int>(kids.size());
    bool any_fill = false;
    // Works out how one child should sit, and notes in any_fill whether some child fills the main
    // axis. pack() reads that note, so it gives the right answer only after every child has been
    // through here.
    auto placed = [&](const Mounted& k) {
        bool fill_main = vertical_ ? k.fill_h : k.fill_w;
        bool fill_cross = vertical_ ? k.fill_w : k.fill_h;
        const Length& main_len = vertical_ ? k.node->height : k.node->width;
        // A filling child always gets at least 1, so a portion of 0 cannot turn it into a
        // non-filling one; a child that does not fill gets 0.
        int stretch = fill_main ? std::max(1, main_len.portion()) : 0;
        any_fill = any_fill || stretch > 0;
        Qt::Alignment align;
        // A filling child must have no alignment on that axis: Qt sizes an aligned item to its
        // hint instead of stretching it over the cell.
        if (!fill_cross) align |= vertical_ ? hflag(cross) : vflag(cross);
        if (single && !fill_main) align |= vertical_ ? vflag(main_single) : hflag(main_single);
        return Placed{k.widget, stretch, align};
    };
    auto pack = [&] {
        return !single && !any_fill ? Qt::Alignment(vertical_ ? Qt::AlignTop : Qt::AlignLeft)
                                    : Qt::Alignment();
    };
    // The usual render: the same list as last time, compared without building a new one.
    if (placed_.size() == kids.size() && layout_->count() == n) {
        bool same = true;
        for (size_t i = 0; same && i < kids.size(); ++i) same = placed(*kids[i]) == placed_[i];
        if (same && pack() == pack_) return false;
        // The comparison may have stopped half way and left any_fill set from the children it did
        // see. It is cleared so that the full pass below counts afresh.
        any_fill = false;
    }
    std::vector<Placed> want;
    want.reserve(kids.size());
    for (const auto& k : kids) want.push_back(placed(*k));
    Qt::Alignment pack_now = pack();

    auto current = [&](int i) -> QWidget* {
        QLayoutItem* it = layout_->itemAt(i);
        return it ? it->widget() : nullptr;
    };
    // Keep the items up to the first difference, then add the rest in order.
    int same = 0;
    // Only the widgets are compared here; a different stretch or alignment is mended in place
    // further down. Going from A, B, C to A, C keeps A, takes out B and C, and adds C again at
    // index 1.
    while (same < n && same < layout_->count() &&
           current(same) == want[static_cast<size_t>(same)].widget)
        ++same;
    while (layout_->count() > same) delete layout_->takeAt(layout_->count() - 1);
    // Taking items out deleted just the layout items, not their widgets, so a widget that merely
    // moved within the list can be inserted again here.
    for (int i = 0; i < n; ++i) {
        const Placed& k = want[static_cast<size_t>(i)];
        if (i >= same) {
            layout_->insertWidget(i, k.widget, k.stretch, k.align);
            // Qt hides a widget when it gets a new parent, so it has to be shown once it is in the
            // layout.
            k.widget->show();
            continue;
        }
        if (layout_->stretch(i) != k.stretch) layout_->setStretch(i, k.stretch);
        if (layout_->itemAt(i)->alignment() != k.align) layout_->setAlignment(k.widget, k.align);
    }
    if (layout_->alignment() != pack_now) layout_->setAlignment(pack_now);
    // Remembered for the quick comparison at the next call, and stored only after the layout
    // really matches it.
    placed_ = std::move(want);
    pack_ = pack_now;
    return true;
}

// --- focus ring -----------------------------------------------------------------------------

bool FocusRing::on_event(QEvent* e) {
    // Records why the focus came, not whether it is there: shown() asks the widget for that.
    // Losing the focus leaves keyboard_ alone, so when the window or a popup gives the focus back,
    // the ring returns if it was there before.
    if (e->type() == QEvent::FocusIn) {
        auto reason = static_cast<QFocusEvent*>(e)->reason();
        // Coming back with the window keeps what the focus had.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            keyboard_ = reason != Qt::MouseFocusReason;
        return true;
    }
    return e->type() == QEvent::FocusOut;
}

// Meant to run before the button's own event handling. A true result tells the caller to stop, as
// ButtonWidget::event() does.
bool press_on_enter(QAbstractButton& button, QEvent* e) {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    // The keypad's Enter carries the keypad modifier, which is masked out. With Ctrl, Shift or Alt
    // the key is not a press and stays free for shortcuts.
    if ((k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // Held down, the key presses once, as Space does.
    if (!k->isAutoRepeat() && button.isEnabled()) button.click();
    // Taken even when it pressed nothing (a repeat), so that a held key does not travel on to a
    // parent.
    k->accept();
    return true;
}

void FocusRing::paint(QPainter& p, const QWidget& w, const Theme& t, const Radius& radius) const {
    if (shown(w)) paint_focus_ring(p, QRectF(w.rect()), radius, t.palette().primary);
}

// --- text -----------------------------------------------------------------------------------

TextWidget::TextWidget(HostImpl& h) : KitView(h) {
    // Without this flag in the size policy the layout would not ask heightForWidth(), and wrapped
    // text would get the height of a single unwrapped layout.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Sorts changes into those that alter the text's measure and those that only need painting. A new
// colour keeps the measured heights, so it does not make the parent lay out again.
bool TextWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<TextProps>();
    const TextProps* o = old ? &old->as<TextProps>() : nullptr;
    bool relayout = false, repaint = false;
    if (!o || o->content != p.content) {
        text_ = QString::fromStdString(p.content);
        // QTextLayout handles one paragraph and breaks at the line separator, not at a newline.
        // The accessible name below is made from the original content and keeps its newlines.
        text_.replace(QChar('\n'), QChar::LineSeparator);
        setAccessibleName(QString::fromStdString(p.content));
        relayout = true;
    }
    if (!o || o->font != p.font || o->size != p.size) {
        font_ = to_qfont(p.font, p.size, QApplication::font());
        relayout = true;
    }
    if (!o || o->line_height != p.line_height || o->wrap != p.wrap || o->align_x != p.align_x ||
        o->elide != p.elide) {
        line_height_ = p.line_height;
        elide_ = p.elide;
        // Eliding shows one cut line, so it turns wrapping off whatever the node says. The
        // policy's height-for-width flag has to follow wrap_, as hasHeightForWidth() does.
        wrap_ = p.wrap && !p.elide;
        align_ = p.align_x;
        QSizePolicy sp = sizePolicy();
        sp.setHeightForWidth(wrap_);
        setSizePolicy(sp);
        relayout = true;
    }
    if (!o || !(o->style == p.style) || o->color != p.color) {
        style_ = p.style;
        color_ = p.color;
        repaint = true;
    }
    if (relayout) forget_layout();
    if (relayout || repaint) update();
    return relayout || repaint;
}

// Drops everything derived from the text and its look. layout_width_ and natural_ must be reset
// together: if the layout still counted as made for -1, sizeHint() would get an early return from
// layout_for() and natural_ would stay unset. The reset value is -2 because -1 is the width
// sizeHint() asks for.
void TextWidget::forget_layout() {
    layout_width_ = -2;
    natural_ = QSize(-1, -1);
    for (auto& m : heights_) m = Measured{};
    updateGeometry();
}

void TextWidget::changeEvent(QEvent* e) {
    // The same font object may now resolve to another face (a font was loaded).
    if (e->type() == QEvent::FontChange) {
        font_ = QFont(font_);
        forget_layout();
        update();
    }
    QWidget::changeEvent(e);
}

// Shapes the text for a width and returns its size; a width of 0 or less means the natural size,
// without wrapping. One layout is kept at a time, the last one asked for, and paintEvent() draws
// it. So painting has to ask for its own width first, as measuring may have left another.
QSizeF TextWidget::layout_for(qreal width) const {
    if (width == layout_width_) return layout_size_;
    layout_.setText(text_);
    layout_.setFont(font_);
    QTextOption opt(hflag(align_));
    opt.setWrapMode(wrap_ && width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                       : QTextOption::NoWrap);
    layout_.setTextOption(opt);
    QFontMetricsF fm(font_);
    // A font sized in points has no pixel size (Qt gives -1), so the metrics' height stands in as
    // the base for the line height.
    qreal base = font_.pixelSize() > 0 ? font_.pixelSize() : fm.height();
    qreal lh = line_height_ > 0 ? base * line_height_ : fm.height();
    qreal y = 0, w_max = 0;
    layout_.beginLayout();
    for (;;) {
        QTextLine line = layout_.createLine();
        if (!line.isValid()) break;
        if (width > 0)
            line.setLineWidth(width);
        else
            line.setLineWidth(1e6);
        // Centre the glyphs in a taller line box.
        qreal lead = (lh - line.height()) / 2;
        line.setPosition(QPointF(0, y + std::max<qreal>(0, lead)));
        y += std::max(lh, line.height());
        w_max = std::max(w_max, line.naturalTextWidth());
    }
    layout_.endLayout();
    // An empty text still takes one line's height, so a row does not collapse while its text is
    // blank.
    if (text_.isEmpty()) y = lh;
    layout_width_ = width;
    layout_size_ = QSizeF(width > 0 ? width : w_max, y);
    // The natural size is noted only from an unwrapped layout, and rounded up so that the last
    // glyph is not cut or wrapped for want of a fraction of a pixel.
    if (width <= 0)
        natural_ = QSize(static_cast<int>(std::ceil(w_max)), static_cast<int>(std::ceil(y)));
    return layout_size_;
}

QSize TextWidget::sizeHint() const {
    if (natural_.width() < 0) {
        layout_for(-1);
    }
    return natural_;
}

// How narrow the text may be made: an elided one down to the width of the ellipsis, a wrapping one
// to 24 pixels, any other not below its natural width. A text already narrower than these limits
// keeps its own width.
QSize TextWidget::minimumSizeHint() const {
    QSize n = sizeHint();
    if (elide_)
        return QSize(
            std::min(n.width(), static_cast<int>(std::ceil(
                                    QFontMetricsF(font_).horizontalAdvance(QChar(0x2026))))),
            n.height());
    return wrap_ ? QSize(std::min(n.width(), 24), n.height()) : n;
}

int TextWidget::heightForWidth(int w) const {
    if (!wrap_) return sizeHint().height();
    // At its natural width or more nothing wraps, so the natural height holds and no layout is
    // made. Only narrower widths use the four cached heights.
    if (w >= sizeHint().width()) return sizeHint().height();
    for (const auto& m : heights_) {
        if (m.width == w) return m.height;
    }
    int h = static_cast<int>(std::ceil(layout_for(w).height()));
    heights_[next_height_] = Measured{w, h};
    next_height_ = (next_height_ + 1) % heights_.size();
    return h;
}

// The disabled button a text sits in, if any: its label takes the button's disabled text
// colour, whatever colour the label was given, so a disabled control reads as one.
static const QWidget* disabled_button_above(const QWidget* w) {
    if (w->isEnabled()) return nullptr;
    // Stops at the nearest button. If that one is enabled, the text was disabled for another
    // reason and keeps its own colour.
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractButton*>(p)) return p->isEnabled() ? nullptr : p;
    }
    return nullptr;
}

void TextWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor c;
    // Order of precedence: a disabled button's colour, the node's explicit colour, the style's
    // colour, then the inherited palette. The button's colour is the one refresh_status() put into
    // its palette.
    if (const QWidget* button = disabled_button_above(this)) {
        c = button->palette().color(QPalette::WindowText);
    } else if (color_) {
        c = to_qcolor(*color_);
    } else if (style_) {
        auto a = style_.fn(theme(), style_.value);
        c = a.color ? to_qcolor(*a.color) : palette().color(QPalette::WindowText);
    } else {
        c = palette().color(QPalette::WindowText);
    }
    p.setPen(c);
    qreal w = width();
    if (elide_ && w < sizeHint().width()) {
        // Too narrow for the whole label: cut it at a character, with an ellipsis.
        layout_for(-1);
        QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, w);
        // Only the baseline is taken from the natural layout, so the cut text sits at the same
        // height as the whole one. Its horizontal place is no use here, as that layout's line is
        // far wider than the widget.
        QTextLine line = layout_.lineCount() > 0 ? layout_.lineAt(0) : QTextLine();
        qreal y = line.isValid() ? line.y() + line.ascent() : QFontMetricsF(font_).ascent();
        p.setFont(font_);
        p.drawText(QPointF(0, y), shown);
        return;
    }
    // Lay out at the widget's width so alignment has room to act.
    layout_for(w);
    layout_.draw(&p, QPointF(0, 0));
}

// --- column, row ----------------------------------------------------------------------------

BoxWidget::BoxWidget(HostImpl& h, bool vertical)
    : KitView(h),
      box_(new KitBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)),
      placer_(box_, vertical) {
    // Qt takes default margins and spacing from the desktop style; they are cleared so that the
    // node's values alone count.
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
}

bool BoxWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<BoxProps>();
    const BoxProps* o = old ? &old->as<BoxProps>() : nullptr;
    bool changed = false;
    if (!o || o->spacing != p.spacing) {
        box_->setSpacing(px(p.spacing));
        changed = true;
    }
    if (!o || !(o->padding == p.padding)) {
        box_->setContentsMargins(margins(p.padding));
        changed = true;
    }
    // Stored without being reported as a change: the next set_children() passes it to the placer,
    // which sees for itself whether any child's alignment differs.
    align_ = p.align;
    return changed;
}

void BoxWidget::set_children(const Kids& kids) {
    placer_.place(kids, align_);
}

void BoxWidget::paintEvent(QPaintEvent*) {
    paint_child_shadows(this);
}

// Passes a paging key to the widget the node names in page_keys_to. Ignoring the event is what
// lets Qt offer it to the next parent, so a box that names no target stays out of the way.
void BoxWidget::keyPressEvent(QKeyEvent* e) {
    // A paging key that reaches the box went unused by the control that had the focus (a
    // button, a selectable text): the box's scrolling element takes it. A text field keeps
    // its keys, whatever it does with them.
    const std::string& target = mounted ? mounted->node->as<BoxProps>().page_keys_to : "";
    QWidget* focus = QApplication::focusWidget();
    QWidget* list = target.empty() || !is_page_key(*e) || qobject_cast<QLineEdit*>(focus) ||
                            qobject_cast<QPlainTextEdit*>(focus)
                        ? nullptr
                        : mounted_widget(host, target);
    // A key the element leaves comes up through its parents again: it is not sent twice.
    static bool forwarding = false;
    // The flag is static and so shared by all boxes: while one forwards, an outer box that sees
    // the same key on its way up does not forward it either.
    if (!list || list == this || !list->isVisible() || forwarding) return e->ignore();
    forwarding = true;
    QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(),
                   static_cast<ushort>(e->count()));
    // A fresh copy is sent so that the target's answer can be read by itself. It is then carried
    // over to the original event: a key the target left unused goes on to this box's parents.
    QCoreApplication::sendEvent(list, &copy);
    forwarding = false;
    e->setAccepted(copy.isAccepted());
}

// --- stack ----------------------------------------------------------------------------------

namespace {
// Gives every child the whole rectangle.
class StackLayout : public QLayout {
  public:
    explicit StackLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // The layout owns its items, though not their widgets. The loop ends because takeAt(0) gives
    // null once the list is empty.
    ~StackLayout() override {
        while (auto* i = takeAt(0)) delete i;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int i) const override {
        // Qt walks a layout by index until it gets null, so an index out of range has to give null
        // rather than fail.
        return i >= 0 && i < count() ? items_[static_cast<size_t>(i)] : nullptr;
    }
    QLayoutItem* takeAt(int i) override {
        if (i < 0 || i >= count()) return nullptr;
        auto* it = items_[static_cast<size_t>(i)];
        items_.erase(items_.begin() + i);
        return it;
    }
    // As large as the largest child in each direction: children of 100 x 20 and 40 x 60 make 100 x
    // 60.
    QSize sizeHint() const override {
        QSize s(0, 0);
        for (auto* i : items_) s = s.expandedTo(i->sizeHint());
        return s;
    }
    QSize minimumSize() const override {
        QSize s(0, 0);
        for (auto* i : items_) s = s.expandedTo(i->minimumSize());
        return s;
    }
    Qt::Orientations expandingDirections() const override {
        Qt::Orientations o;
        for (auto* i : items_) o |= i->expandingDirections();
        return o;
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        // Every child gets the same rectangle, so what is seen is decided by stacking order alone;
        // StackWidget sets that order when it fills the layout.
        for (auto* i : items_) i->setGeometry(r);
    }

  private:
    std::vector<QLayoutItem*> items_;
};
}  // namespace

StackWidget::StackWidget(HostImpl& h) : KitView(h) {
    new StackLayout(this);
}

bool StackWidget::apply(const Node*, const Node&) {
    return false;
}

void StackWidget::set_children(const Kids& kids) {
    auto* l = layout();
    // The order counts as well as the set of children, since it decides which one lies on top.
    bool same = l->count() == static_cast<int>(kids.size());
    for (int i = 0; same && i < l->count(); ++i)
        same = l->itemAt(i)->widget() == kids[static_cast<size_t>(i)]->widget;
    if (same) return;
    while (auto* item = l->takeAt(0)) delete item;
    for (const auto& k : kids) {
        l->addWidget(k->widget);
        k->widget->show();
        // Raised one after another, so that the last child of the list ends up on top. Any
        // difference rebuilds the whole list, because adding a single child would put it above
        // those meant to cover it.
        k->widget->raise();
    }
}

void StackWidget::paintEvent(QPaintEvent*) {
    paint_child_shadows(this);
}

// --- container ------------------------------------------------------------------------------

ContainerWidget::ContainerWidget(HostImpl& h)
    : KitView(h), box_(new KitBoxLayout(QBoxLayout::TopToBottom, this)), placer_(box_, true) {
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
}

bool ContainerWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<ContainerProps>();
    const ContainerProps* o = old ? &old->as<ContainerProps>() : nullptr;
    bool changed = false;
    if (!o || !(o->padding == p.padding)) {
        box_->setContentsMargins(margins(p.padding));
        changed = true;
    }
    // Kept for set_children(), which gives them to the placer: ax_ runs across the column and ay_
    // along it.
    ax_ = p.align_x;
    ay_ = p.align_y;
    if (!o || !(o->style == p.style) || o->joined_above != p.joined_above ||
        o->joined_below != p.joined_below) {
        style_ = p.style;
        joined_above_ = p.joined_above;
        joined_below_ = p.joined_below;
        changed = true;
    }
    auto a = style_ ? style_.fn(theme(), style_.value) : stock::container(theme(), 0);
    // Done on every call, not just on a change of props, because the style's answer also depends
    // on the theme. set_palette_color() makes a repeat cost little. A container without a style
    // still takes its text colour from the stock look, though it paints no box.
    if (a.text_color) set_palette_color(this, QPalette::WindowText, to_qcolor(*a.text_color));
    if (changed) {
        update();
        update_shadow_area(this);
    }
    return changed;
}

void ContainerWidget::set_children(const Kids& kids) {
    placer_.place(kids, ax_, ay_, true);
}

bool ContainerWidget::shadow(Shadow& s, Radius& r) const {
    if (!style_) return false;
    auto a = style_.fn(theme(), style_.value);
    if (joined_above_ || joined_below_) return false;  // one box's pieces: no seams of shade
    s = a.shadow;
    r = a.border.radius;
    return s.visible();
}

void ContainerWidget::paintEvent(QPaintEvent*) {
    if (style_) {
        // The painter lives inside this block so that it is closed before paint_child_shadows()
        // opens another on the same widget: Qt allows one active painter per device.
        QPainter p(this);
        auto a = style_.fn(theme(), style_.value);
        QRectF shape(rect());
        if (joined_above_ || joined_below_) {
            // The box as if it went on past a joined edge, cut at the widget: that edge and
            // its corners lie outside, and the sides run straight into the next piece.
            const Radius& c = a.border.radius;
            // Far enough for the corners to fall outside. A radius of 12 and a border of 1 give
            // 14. For pill ends (999) on a height of 40 it is 40 + 1 + 1 = 42: the shape is then
            // 82 tall, its radius is clamped to 41 at most, and the curve ends above the widget.
            const qreal reach =
                std::min<qreal>(std::max({c.top_left, c.top_right, c.bottom_right, c.bottom_left}),
                                shape.height()) +
                a.border.width + 1;
            shape.adjust(0, joined_above_ ? -reach : 0, 0, joined_below_ ? reach : 0);
            p.setClipRect(rect());
        }
        paint_box(p, shape, a.background, a.border);
    }
    paint_child_shadows(this);
}

// --- button ---------------------------------------------------------------------------------

ButtonWidget::ButtonWidget(HostImpl& h)
    : KitView(h), box_(new KitBoxLayout(QBoxLayout::TopToBottom, this)), placer_(box_, true) {
    box_->setContentsMargins(10, 5, 10, 5);
    box_->setSpacing(0);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        // A click, Space and Enter all arrive as clicked(). Since nextCheckState() does nothing, a
        // click does not emit toggled() as well, so each press is sent once.
        if (mounted) send(mounted->node->as<ButtonProps>().on_press);
    });
    // Assistive technology's "Toggle" on an option flips it without a click: the view's
    // choice comes back, and the press goes to the view as a click's does.
    QObject::connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // setChecked() emits toggled() again, so applying_ guards both the reversal below and the
        // changes apply() makes; without it they would count as presses.
        if (applying_ || !mounted) return;
        applying_ = true;
        setChecked(!on);
        applying_ = false;
        send(mounted->node->as<ButtonProps>().on_press);
    });
}

void ButtonWidget::nextCheckState() {
    // A click on an option leaves its checked state to the view.
}

// The order of the tests is the order of precedence: a disabled button under the pointer is
// Disabled, and one held down is Pressed rather than Hovered.
ButtonStatus ButtonWidget::status() const {
    if (!isEnabled()) return ButtonStatus::Disabled;
    if (isDown()) return ButtonStatus::Pressed;
    if (underMouse()) return ButtonStatus::Hovered;
    return ButtonStatus::Active;
}

ButtonAppearance ButtonWidget::appearance() const {
    return style_ ? style_.fn(theme(), status(), style_.value)
                  : stock::button(theme(), status(), 0);
}

// Sets the label colour on every call, as the style or theme may have changed while the status did
// not. Repainting is tied to a new status; apply() asks for its own repaint when the style
// changes.
void ButtonWidget::refresh_status() {
    ButtonStatus s = status();
    auto a = appearance();
    set_palette_color(this, QPalette::WindowText, to_qcolor(a.text_color));
    if (s != last_status_) {
        last_status_ = s;
        update();
        update_shadow_area(this);
    }
}

bool ButtonWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<ButtonProps>();
    const ButtonProps* o = old ? &old->as<ButtonProps>() : nullptr;
    bool changed = false;
    if (!o || !(o->padding == p.padding)) {
        box_->setContentsMargins(margins(p.padding));
        changed = true;
    }
    if (!o || !(o->style == p.style)) {
        style_ = p.style;
        changed = true;
        update();
        update_shadow_area(this);
    }
    // A button without a press message is disabled; the node has no separate flag for it.
    bool enabled = !p.on_press.empty();
    if (enabled != isEnabled()) {
        setEnabled(enabled);
        changed = true;
    }
    if (p.checked.has_value() != isCheckable() || (p.checked && *p.checked != isChecked())) {
        applying_ = true;
        // The order matters: Qt ignores setChecked() on a button that is not checkable yet.
        setCheckable(p.checked.has_value());
        setChecked(p.checked.value_or(false));
        applying_ = false;
        changed = true;
    }
    std::string name = now.accessible_name();
    // A button without a readable label, such as an icon, takes its name from the tooltip directly
    // around it, so assistive technology has something to say.
    if (name.empty() && mounted && mounted->parent &&
        mounted->parent->node->kind == Kind::Tooltip) {
        name = mounted->parent->node->as<TooltipProps>().text;
    }
    QString qn = QString::fromStdString(name);
    if (accessibleName() != qn) {
        setAccessibleName(qn);
        // paintEvent() does not draw this text: the visible label is a child widget.
        setText(qn);
    }
    refresh_status();
    return changed;
}

void ButtonWidget::set_children(const Kids& kids) {
    if (!placer_.place(kids, Align::Start, Align::Center, true)) return;
    // Lets the pointer through the label, so hover and clicks land on the button. The attribute
    // stays with a widget, so it is set only when the list has changed.
    for (const auto& k : kids) k->widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ButtonWidget::sizeHint() const {
    return layout()->totalSizeHint();
}
QSize ButtonWidget::minimumSizeHint() const {
    // A lower button clips its label: a column short of room takes it from elsewhere.
    QSize least = layout()->totalMinimumSize();
    least.setHeight(std::max(least.height(), layout()->totalSizeHint().height()));
    return least;
}

// The shadow follows the current status: a style may give a hovered button another one than a
// resting button, which is why refresh_status() repaints the parent's area too.
bool ButtonWidget::shadow(Shadow& s, Radius& r) const {
    auto a = appearance();
    s = a.shadow;
    r = a.border.radius;
    return s.visible();
}

bool ButtonWidget::event(QEvent* e) {
    if (ring_.on_event(e)) update();
    if (press_on_enter(*this, e)) return true;
    // The base class runs first because it updates the pressed and hover state that
    // refresh_status() reads afterwards.
    bool r = QAbstractButton::event(e);
    switch (e->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::EnabledChange:
            refresh_status();
            break;
        default:
            break;
    }
    return r;
}

void ButtonWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    auto a = appearance();
    paint_box(p, QRectF(rect()), a.background, a.border);
    ring_.paint(p, *this, theme(), a.border.radius);
}

// --- tooltip --------------------------------------------------------------------------------

namespace {
// When set, decides compositing_running() by itself; when empty, the platform is asked.
std::optional<bool> compositing_override;

#if TARNVIK_HAVE_XCB
// Whether a compositing manager owns the screen's _NET_WM_CM_Sn selection.
bool x11_compositing() {
    // Null when the application does not run on X11, in which case there is no connection to ask.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    int screen = 0;
    if (const auto display = envstore::get("DISPLAY")) {
        const char* d = display->c_str();
        const char* colon = std::strchr(d, ':');
        const char* dot = std::strrchr(d, '.');
        // The screen number follows a dot after the colon: \":0.1\" gives screen 1 and \":0\"
        // stays at 0. A dot before the colon belongs to the host name and is passed over.
        if (colon && dot && dot > colon) screen = std::atoi(dot + 1);
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // The 1 asks for the atom only if it already exists. If no client ever named the selection the
    // answer is XCB_ATOM_NONE, and so no manager can own it.
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!atom) return false;
    const xcb_atom_t a = atom->atom;
    // xcb hands its replies over to the caller, who frees them with free(); the atom is copied out
    // before that.
    std::free(atom);
    if (a == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
#endif
}  // namespace

void override_compositing(std::optional<bool> running) {
    compositing_override = running;
}

bool compositing_running() {
    if (compositing_override) return *compositing_override;
#if TARNVIK_HAVE_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return x11_compositing();
#endif
    // Wayland always composes; offscreen images keep their alpha.
    return true;
}

// The tooltip's own window. Where a compositor runs it is translucent and holds the card's
// shadow around it; elsewhere the translucent pixels would show black, so the window is the
// card alone, opaque and cut to its rounded shape.
class TooltipPopup : public QWidget {
  public:
    // Translucency is fixed when the window is made, so show_tip() builds a new popup when it has
    // to change. The popup takes no focus and lets the pointer through, so showing it does not
    // disturb the control below.
    TooltipPopup(const KitView* owner, bool translucent)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint),
          owner_(owner),
          translucent_(translucent) {
        if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    bool translucent() const { return translucent_; }
    // Takes the props and sizes the window to them. The shadow margins come first because the
    // window's size includes them; card_size() and card_offset() are right only after this has
    // run.
    void set(const TooltipProps& p) {
        props_ = p;
        font_ = to_qfont(p.font, p.size, QApplication::font());
        // The card's shadow falls around it, inside this window, when it can be seen.
        shade_ = QMargins();
        if (translucent_) {
            QMarginsF reach = shadow_extent(look().shadow);
            shade_ = QMargins(static_cast<int>(std::ceil(reach.left())),
                              static_cast<int>(std::ceil(reach.top())),
                              static_cast<int>(std::ceil(reach.right())),
                              static_cast<int>(std::ceil(reach.bottom())));
        }
        QFontMetrics fm(font_);
        QSize text = fm.size(0, QString::fromStdString(p.text));
        // Example: a text of 80 x 16 with 5 of padding on every side makes a card of 90 x 26, and
        // 12 of shadow all around makes a window of 114 x 50.
        resize(
            text.width() + px(p.padding.left + p.padding.right) + shade_.left() + shade_.right(),
            text.height() + px(p.padding.top + p.padding.bottom) + shade_.top() + shade_.bottom());
        if (!translucent_) {
            QPainterPath shape;
            const Radius& r = look().border.radius;
            const qreal corner =
                std::min<qreal>({r.top_left, rect().width() / 2.0, rect().height() / 2.0});
            shape.addRoundedRect(QRectF(rect()), corner, corner);
            setMask(QRegion(shape.toFillPolygon().toPolygon()));
        }
        update();
    }
    // Where the card (not the shadow around it) lies inside the window.
    QPoint card_offset() const { return QPoint(shade_.left(), shade_.top()); }
    QSize card_size() const { return rect().marginsRemoved(shade_).size(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        auto a = look();
        QRect card = rect().marginsRemoved(shade_);
        if (translucent_) {
            if (a.shadow.visible()) paint_shadow(p, QRectF(card), a.border.radius, a.shadow);
        } else {
            // A see-through card lies on the window's own background.
            p.fillRect(rect(), to_qcolor(owner_->theme().palette().background));
        }
        paint_box(p, QRectF(card), a.background, a.border);
        p.setFont(font_);
        p.setPen(to_qcolor(a.text_color.value_or(owner_->theme().palette().text)));
        p.drawText(card.marginsRemoved(margins(props_.padding)), Qt::AlignCenter,
                   QString::fromStdString(props_.text));
    }

  private:
    // Works out the appearance anew at each use, so it follows the owner's current theme. Without
    // a style, the stock container gets a stronger background and corners of 4.
    ContainerAppearance look() const {
        const Theme& t = owner_->theme();
        auto a = props_.style ? props_.style.fn(t, props_.style.value) : stock::container(t, 0);
        if (!props_.style) {
            a.background = t.extended().background.strong.color;
            a.border.radius = 4;
        }
        return a;
    }
    const KitView* owner_;
    bool translucent_;
    TooltipProps props_;
    QFont font_;
    QMargins shade_;
};

TooltipWidget::TooltipWidget(HostImpl& h)
    : KitView(h), box_(new KitBoxLayout(QBoxLayout::TopToBottom, this)), placer_(box_, true) {
    box_->setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_Hover);
}

// The popup is a top-level window without a Qt parent, so Qt does not delete it along with this
// widget. Deleting null is fine if it was never shown.
TooltipWidget::~TooltipWidget() {
    delete popup_;
}

bool TooltipWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<TooltipProps>();
    bool changed = !old || old->as<TooltipProps>().text != p.text;
    props_ = p;
    // A tip on screen is filled and placed again, so new text or a new position shows without the
    // pointer leaving first.
    if (popup_ && popup_->isVisible()) show_tip();
    return changed;
}

void TooltipWidget::set_children(const Kids& kids) {
    placer_.place(kids, Align::Start, Align::Start, true);
}

// Answers for the first kit widget inside: the shadow of a wrapped child would be cut off at the
// wrapper's edge, so the wrapper's parent paints it.
bool TooltipWidget::shadow(Shadow& s, Radius& r) const {
    for (QObject* o : children()) {
        if (auto* v = dynamic_cast<KitView*>(o)) return v->shadow(s, r);
    }
    return false;
}

QWidget* TooltipWidget::tip_window() const {
    return popup_;
}

bool TooltipWidget::tip_visible() const {
    return popup_ && popup_->isVisible();
}

// Makes the popup if needed, fills it, then places it. The position can be worked out only after
// set(), which determines the card's size.
void TooltipWidget::show_tip() {
    // A compositor may have started or stopped since the window was made.
    const bool translucent = compositing_running();
    if (popup_ && popup_->translucent() != translucent) {
        delete popup_;
        popup_ = nullptr;
    }
    if (!popup_) popup_ = new TooltipPopup(this, translucent);
    popup_->set(props_);
    QRect r(mapToGlobal(QPoint(0, 0)), size());
    QSize s = popup_->card_size();
    int gap = px(props_.gap);
    QPoint at;
    switch (props_.position) {
        case TooltipPosition::Top:
            // For a control at (100, 200) of 60 x 24, a card of 90 x 26 and a gap of 4: the centre
            // is x = 129, so the card goes to (129 - 45, 200 - 4 - 26) = (84, 170).
            at = QPoint(r.center().x() - s.width() / 2, r.top() - gap - s.height());
            break;
        case TooltipPosition::Bottom:
            at = QPoint(r.center().x() - s.width() / 2, r.bottom() + gap);
            break;
        case TooltipPosition::Left:
            at = QPoint(r.left() - gap - s.width(), r.center().y() - s.height() / 2);
            break;
        case TooltipPosition::Right:
            at = QPoint(r.right() + gap, r.center().y() - s.height() / 2);
            break;
        case TooltipPosition::FollowCursor:
            at = QCursor::pos() + QPoint(12, 12);
            break;
    }
    // `at` is where the card belongs, so the window starts further up and left by the shadow's
    // width: with 12 of shadow, (84, 170) becomes (72, 158).
    popup_->move(at - popup_->card_offset());
    popup_->show();
}

bool TooltipWidget::event(QEvent* e) {
    if (e->type() == QEvent::Enter || e->type() == QEvent::HoverEnter) {
        if (!props_.text.empty()) show_tip();
    } else if (e->type() == QEvent::Leave || e->type() == QEvent::HoverLeave ||
               e->type() == QEvent::Hide) {
        // Hide counts as well as leaving: the popup is a separate window and would stay on screen
        // when the control vanishes under the pointer.
        if (popup_) popup_->hide();
    } else if (e->type() == QEvent::ToolTip) {
        return true;  // our own popup, not Qt's
    }
    return QWidget::event(e);
}

// --- mouse area -----------------------------------------------------------------------------

MouseAreaWidget::MouseAreaWidget(HostImpl& h)
    : KitView(h), box_(new KitBoxLayout(QBoxLayout::TopToBottom, this)), placer_(box_, true) {
    box_->setContentsMargins(0, 0, 0, 0);
}

bool MouseAreaWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<MouseAreaProps>();
    if (!old || old->as<MouseAreaProps>().interaction != p.interaction) {
        set_interaction_cursor(*this, p.interaction);
        return true;
    }
    return false;
}

void MouseAreaWidget::set_children(const Kids& kids) {
    placer_.place(kids, Align::Start, Align::Start, true);
}

bool MouseAreaWidget::shadow(Shadow& s, Radius& r) const {
    for (QObject* o : children()) {
        if (auto* v = dynamic_cast<KitView*>(o)) return v->shadow(s, r);
    }
    return false;
}

// A button without a handler is ignored, so the press goes on to the parent, where another mouse
// area may want it.
void MouseAreaWidget::mousePressEvent(QMouseEvent* e) {
    if (!mounted) return;
    const auto& p = mounted->node->as<MouseAreaProps>();
    if (e->button() == Qt::LeftButton && !p.on_press.empty())
        send(p.on_press);
    else if (e->button() == Qt::RightButton && !p.on_right_press.empty())
        send(p.on_right_press);
    else
        return e->ignore();
    e->accept();
}

void MouseAreaWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (!mounted) return;
    const auto& p = mounted->node->as<MouseAreaProps>();
    if (e->button() == Qt::LeftButton && !p.on_release.empty()) {
        send(p.on_release);
        e->accept();
    } else {
        e->ignore();
    }
}

void MouseAreaWidget::enterEvent(QEnterEvent*) {
    if (mounted && !mounted->node->as<MouseAreaProps>().on_enter.empty())
        send(mounted->node->as<MouseAreaProps>().on_enter);
}

void MouseAreaWidget::leaveEvent(QEvent*) {
    if (mounted && !mounted->node->as<MouseAreaProps>().on_exit.empty())
        send(mounted->node->as<MouseAreaProps>().on_exit);
}

// --- space ----------------------------------------------------------------------------------

SpaceWidget::SpaceWidget(HostImpl& h) : KitView(h) {}
// The node holds nothing beyond its size limits, and those are apply_common()'s work.
bool SpaceWidget::apply(const Node*, const Node&) {
    return false;
}

// --- another module's widget ----------------------------------------------------------------

CustomHolder::CustomHolder(HostImpl& h)
    : KitView(h), box_(new KitBoxLayout(QBoxLayout::TopToBottom, this)) {
    box_->setContentsMargins(0, 0, 0, 0);
}

// Makes the foreign widget once and then only updates it; a new one is made when the tag says that
// it is of another sort. An empty node leaves the present widget as it is.
bool CustomHolder::apply(const Node* old, const Node& now) {
    const auto& w = now.as<CustomProps>().widget;
    if (!w) return false;
    if (!inner_ || tag_ != w->tag()) {
        // Deleting a widget also takes it out of its layout, so box_ holds no stale item when the
        // new one is added. On the first call inner_ is null and nothing happens.
        delete inner_;
        inner_ = w->create(theme());
        tag_ = w->tag();
        box_->addWidget(inner_);
    }
    // Runs right after create() too, so create() need not bring the widget fully up to date.
    w->update(inner_, theme());
    return true;
}

// --- factory --------------------------------------------------------------------------------

KitView* make_view(HostImpl& host, const Node& node);

// --- shadows that follow their widget -------------------------------------------------------

#define TARNVIK_FOLLOW_SHADOW(Class, Base)               \
    void Class::moveEvent(QMoveEvent* e) {               \
        Base::moveEvent(e);                              \
        follow_shadow(this, QRect(e->oldPos(), size())); \
    }                                                    \
    void Class::resizeEvent(QResizeEvent* e) {           \
        Base::resizeEvent(e);                            \
        follow_shadow(this, QRect(pos(), e->oldSize())); \
    }

// Moves and resizes arrive as separate events, each carrying only the old half of the geometry.
// The old rectangle is built from the old position with the present size, or from the present
// position with the old size. These are the classes that can report a shadow, of their own or of a
// wrapped child.
TARNVIK_FOLLOW_SHADOW(ContainerWidget, QWidget)
TARNVIK_FOLLOW_SHADOW(ButtonWidget, QAbstractButton)
TARNVIK_FOLLOW_SHADOW(TooltipWidget, QWidget)
TARNVIK_FOLLOW_SHADOW(MouseAreaWidget, QWidget)

#undef TARNVIK_FOLLOW_SHADOW

}  // namespace tarnvik::ui::kit::qt
