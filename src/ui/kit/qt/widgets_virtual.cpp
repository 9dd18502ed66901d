// The virtual list: a scroll area that mounts only the rows the viewport reaches (and a
// margin of half a viewport above and below), measures them at the rows' width and keeps an
// estimate for every other row, so the scroll bar spans the whole list.
#include "ui/kit/qt/widgets_virtual.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace tarnvik::ui::kit::qt {

namespace {

int height_at(QWidget* w, int width) {
    int h = w->hasHeightForWidth() ? w->heightForWidth(width) : -1;
    if (h < 0) h = w->sizeHint().height();
    return std::max({h, w->minimumHeight(), 0});
}

}  // namespace

VirtualListWidget::VirtualListWidget(HostImpl& h)
    : KitView(h), vbar_(new ThinScrollBar(Qt::Vertical, this)) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBar(vbar_);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
}

const VirtualListProps& VirtualListWidget::props() const {
    return mounted->node->as<VirtualListProps>();
}

bool VirtualListWidget::apply(const Node* old, const Node& now) {
    const auto& p = now.as<VirtualListProps>();
    QString name = QString::fromStdString(now.accessible_name());
    if (accessibleName() != name) setAccessibleName(name);
    const int bw = std::max(2, static_cast<int>(std::lround(p.bar_width)));
    if (vbar_->width() != bw) vbar_->setFixedWidth(bw);
    vbar_->bar_style = p.style;
    if (!shown_generation_ || *shown_generation_ != p.generation) {
        // Another list: nothing measured holds, and it opens as a new one does.
        shown_generation_ = p.generation;
        measured_.clear();
        estimated_.clear();
        anchor_row_ = 0;
        anchor_offset_ = 0;
        at_end_ = p.anchor_end;
    }
    const bool last_mounted =
        p.count > 0 && p.count - 1 >= first_ && p.count - 1 < first_ + mounted_count_;
    measured_.resize(p.count, -1.0f);
    estimated_.resize(p.count, -1.0f);
    // The last row is the one that grows (a streamed answer): its height is taken again.
    if (p.count > 0) {
        estimated_.back() = -1.0f;
        if (!last_mounted) measured_.back() = -1.0f;
    }
    tops_dirty_ = true;
    if (!mounted) return true;
    // The rows on screen come from this tree's data now.
    const size_t last = std::min(first_ + mounted_count_, p.count);
    const size_t first = std::min(first_, last);
    const size_t was = first_;
    first_ = first;
    mount_rows(host, *mounted, first, last, was);
    mounted_count_ = mounted->children.size();
    if (mounted->children.empty()) relayout();
    return true;
}

void VirtualListWidget::set_children(const Kids& kids) {
    for (const auto& k : kids) {
        if (k->widget->parentWidget() != viewport()) {
            k->widget->setParent(viewport());
            k->widget->show();
        }
    }
    mounted_count_ = kids.size();
    if (!laying_out_) relayout();
}

double VirtualListWidget::row_height(size_t i) {
    if (measured_[i] >= 0) return measured_[i];
    if (estimated_[i] < 0) {
        const auto& p = props();
        estimated_[i] = p.estimate ? std::max(0.0f, p.estimate(i, static_cast<float>(width_))) : 0;
    }
    return estimated_[i];
}

void VirtualListWidget::recompute_tops() {
    const auto& p = props();
    tops_.resize(p.count + 1);
    double y = p.padding.top;
    for (size_t i = 0; i < p.count; ++i) {
        tops_[i] = y;
        y += row_height(i);
        if (i + 1 < p.count) y += p.spacing;
    }
    tops_[p.count] = y;
    tops_dirty_ = false;
}

size_t VirtualListWidget::row_at(double y) const {
    if (tops_.size() <= 1) return 0;
    auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    if (it == tops_.begin()) return 0;
    return static_cast<size_t>(it - tops_.begin()) - 1;
}

void VirtualListWidget::relayout() {
    if (!mounted || laying_out_) return;
    laying_out_ = true;
    const auto& p = props();
    const int width =
        std::max(0, viewport()->width() - static_cast<int>(p.padding.left + p.padding.right));
    if (width != width_) {
        width_ = width;
        std::fill(measured_.begin(), measured_.end(), -1.0f);
        std::fill(estimated_.begin(), estimated_.end(), -1.0f);
        tops_dirty_ = true;
    }
    const int view_h = viewport()->height();
    const double margin = std::max(200, view_h / 2);
    // Measures the mounted rows and puts the range and position right for them.
    auto measure = [&]() -> int {
        for (size_t k = 0; k < mounted->children.size(); ++k) {
            const size_t i = first_ + k;
            if (i >= measured_.size()) break;
            const auto h = static_cast<float>(height_at(mounted->children[k]->widget, width_));
            if (measured_[i] != h) {
                measured_[i] = h;
                tops_dirty_ = true;
            }
        }
        if (tops_dirty_) recompute_tops();
        const double total = tops_.back() + p.padding.bottom;
        const int range = std::max(0, static_cast<int>(std::ceil(total)) - view_h);
        vbar_->setRange(0, range);
        vbar_->setPageStep(std::max(1, view_h));
        vbar_->setSingleStep(40);
        int value = range;
        if (!at_end_) {
            const size_t a = std::min(anchor_row_, p.count ? p.count - 1 : 0);
            value = static_cast<int>(std::lround((p.count ? tops_[a] : 0) + anchor_offset_));
        }
        value = std::clamp(value, 0, range);
        vbar_->setValue(value);
        return value;
    };
    // Mounting rows measures them, which moves the rows below: a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        const int value = measure();
        size_t want_first = 0, want_last = 0;
        if (p.count > 0) {
            want_first = row_at(value - margin);
            want_last = std::min(p.count, row_at(value + view_h + margin) + 1);
        }
        if (want_first == first_ && want_last == first_ + mounted->children.size()) break;
        const size_t was = first_;
        first_ = want_first;
        mount_rows(host, *mounted, want_first, want_last, was);
        set_children(mounted->children);
        if (round == 3) measure();  // the last rows mounted have their heights too
    }
    place();
    laying_out_ = false;
}

void VirtualListWidget::place() {
    const auto& p = props();
    const double value = vbar_->value();
    bool moved = value != placed_at_;
    placed_at_ = value;
    for (size_t k = 0; k < mounted->children.size(); ++k) {
        const size_t i = first_ + k;
        if (i + 1 >= tops_.size()) break;
        QWidget* w = mounted->children[k]->widget;
        const QRect r(static_cast<int>(p.padding.left),
                      static_cast<int>(std::lround(tops_[i] - value)), width_,
                      static_cast<int>(measured_[i] >= 0 ? measured_[i] : row_height(i)));
        if (w->geometry() != r) {
            w->setGeometry(r);
            moved = true;
        }
    }
    if (p.count > 0) {
        anchor_row_ = row_at(value);
        anchor_offset_ = value - tops_[anchor_row_];
    }
    // The rows' shadows lie on the viewport, outside the rows Qt repaints for a move.
    if (moved) viewport()->update();
}

void VirtualListWidget::scrollContentsBy(int, int) {
    if (laying_out_ || !mounted) return;
    // The operator scrolled: the list stays where they put it (at the end while it grows).
    at_end_ = props().anchor_end && vbar_->value() >= vbar_->maximum() - 2;
    if (!tops_.empty() && props().count > 0) {
        anchor_row_ = row_at(vbar_->value());
        anchor_offset_ = vbar_->value() - tops_[anchor_row_];
    }
    relayout();
}

bool VirtualListWidget::viewportEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::LayoutRequest:
            // A row asks for another height (new text, fonts loaded).
            relayout();
            return true;
        case QEvent::Paint:
            paint_child_shadows(viewport());
            return true;
        default:
            return QAbstractScrollArea::viewportEvent(e);
    }
}

void VirtualListWidget::keyPressEvent(QKeyEvent* e) {
    // PageUp and PageDown page, Home and End go to either end (alone or with Ctrl: the keys
    // of a selectable text inside, whose own Home and End keep to its line).
    if (!is_page_key(*e)) return QAbstractScrollArea::keyPressEvent(e);
    switch (e->key()) {
        case Qt::Key_PageUp:
            vbar_->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            vbar_->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Home:
            vbar_->setValue(vbar_->minimum());
            break;
        default:
            vbar_->setValue(vbar_->maximum());
            break;
    }
    e->accept();
}

void VirtualListWidget::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

}  // namespace tarnvik::ui::kit::qt
