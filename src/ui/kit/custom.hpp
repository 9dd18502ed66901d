#pragma once
// A widget kind of another module (the selectable text): the host makes its Qt widget
// through this interface and keeps it while a node with the same tag stays at its place.
// Only the implementing module's .cpp sees Qt.
#include <string_view>

#include "ui/kit/theme.hpp"

class QWidget;

namespace tarnvik::ui::kit {

class CustomWidget {
  public:
    virtual ~CustomWidget() = default;
    // The identity of the widget type: nodes with the same tag reuse one widget.
    virtual const void* tag() const = 0;
    virtual QWidget* create(const Theme& theme) const = 0;
    // Brings a widget made by `create` (of the same tag) up to this description.
    virtual void update(QWidget* widget, const Theme& theme) const = 0;
    // The text the widget shows, for tree inspection.
    virtual std::string_view text() const { return {}; }
    // Whether `update` with this description would leave a widget that `previous` (of the
    // same tag) brought up to date as it is, so the host can skip it. Without an answer
    // (the default) the host always calls `update`.
    virtual bool same_as(const CustomWidget& previous) const { return false; }
};

}  // namespace tarnvik::ui::kit
