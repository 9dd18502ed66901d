#pragma once
// The virtual list's widget: a scroll area whose viewport holds only the rows in view and a
// margin around them, placed by hand at the offsets their heights give.
#include <QAbstractScrollArea>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/kit/qt/widgets.hpp"

namespace tarnvik::ui::kit::qt {

class VirtualListWidget : public QAbstractScrollArea, public KitView {
  public:
    explicit VirtualListWidget(HostImpl& h);
    QWidget* qwidget() override { return this; }
    bool apply(const Node* old, const Node& now) override;
    void set_children(const Kids& kids) override;
    QSize sizeHint() const override { return {400, 300}; }
    QSize minimumSizeHint() const override { return {60, 60}; }

  protected:
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    // Measures the mounted rows, mounts those the viewport now reaches and places them.
    void relayout();
    void place();
    double row_height(size_t i);
    void recompute_tops();
    size_t row_at(double y) const;
    const VirtualListProps& props() const;

    ThinScrollBar* vbar_;
    std::vector<float> measured_;  // per row; below 0: not measured at this width
    std::vector<float> estimated_;
    std::vector<double> tops_;  // the top of each row, and the end of the last
    bool tops_dirty_ = true;
    int width_ = -1;                            // the rows' width the heights are for
    std::optional<uint64_t> shown_generation_;  // the data the heights are of
    size_t first_ = 0;                          // the row of the first mounted child
    size_t mounted_count_ = 0;
    // The scroll position as a row and the distance into it, so rows above that change
    // height do not move what is on screen.
    size_t anchor_row_ = 0;
    double anchor_offset_ = 0;
    double placed_at_ = -1;  // the scroll position the rows were last placed for
    bool at_end_ = true;
    bool laying_out_ = false;
    bool placing_ = false;
};

}  // namespace tarnvik::ui::kit::qt
