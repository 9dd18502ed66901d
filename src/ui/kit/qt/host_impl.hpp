#pragma once
// Inside the Qt host: the mounted tree that mirrors the last view tree, the widget side of
// each element kind (KitView), and the host's services to its widgets.
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/kit/node.hpp"
#include "ui/kit/theme.hpp"

namespace tarnvik::ui::kit::qt {

class HostImpl;
class KitView;

struct Mounted;
using Kids = std::vector<std::unique_ptr<Mounted>>;

// One element as it is on screen: its last node, its widget and its mounted children.
struct Mounted {
    NodePtr node;  // what is shown: never a lazy node
    NodePtr lazy;  // the lazy node `node` was built from, if any
    QWidget* widget = nullptr;
    KitView* view = nullptr;
    Mounted* parent = nullptr;
    Kids children;
    bool fill_w = false, fill_h = false;  // takes all room (itself or through a child)
    bool has_ids = false;                 // it or something below has an id
    uint64_t claimed = 0;                 // the render that placed it
    uint64_t robbed = 0;                  // the render that moved a keyed widget out from below it
};

// The widget side of an element kind. Widgets paint their style at paint time from the
// host's current theme, so hover and focus changes need no new tree.
class KitView {
  public:
    explicit KitView(HostImpl& h) : host(h) {}
    virtual ~KitView() = default;
    virtual QWidget* qwidget() = 0;
    // Brings the widget up to `now`; `old` is the node applied last time (null when new or
    // after a theme change). Returns whether anything changed.
    virtual bool apply(const Node* old, const Node& now) = 0;
    // Parents: these are the child widgets, in order (with their mounted records).
    virtual void set_children(const Kids& kids) {}
    // The shadow under the widget, if its current look has one (the parent paints it).
    virtual bool shadow(Shadow& s, Radius& r) const { return false; }

    void send(const AnyMessage& m);
    const Theme& theme() const;

    HostImpl& host;
    Mounted* mounted = nullptr;
};

// Paints the shadows of a parent's direct children under them (called by every parent
// widget's paintEvent before the children paint).
void paint_child_shadows(QWidget* parent);
// Asks the parent to repaint the area of a child's shadow.
void update_shadow_area(QWidget* child);
// After a child with a shadow moved or changed size: the parent repaints the shadow's area
// around where it was and where it is (Qt repaints only the child's own rectangles).
void follow_shadow(QWidget* child, const QRect& before);

// Size policies, fixed sizes and the accessible name from a node's common fields.
bool apply_common(QWidget* w, const Node* old, const Node& now, bool fill_w, bool fill_h);

// Whether a widget that shows `old` would be left as it is by applying `now`: every field
// the widget reads is equal, and messages differ at most in value (the widget reads those
// from the mounted node when it sends). Kinds whose widget keeps state of its own that a
// render puts back (typed text, a choice, a dragged value) never count as the same.
bool same_look(const Node& old, const Node& now);

KitView* make_view(HostImpl& host, const Node& node);

// The widget of the mounted element with this id, or null.
QWidget* mounted_widget(HostImpl& host, std::string_view id);

// The element view holding `inside`: the widget itself or the nearest one above it; null
// outside every element.
KitView* view_around(QWidget* inside);

// Where the focus goes when `focus`, an element's own focus widget, goes away: its node's
// `pass_focus_to`; empty for any other widget.
std::string pass_focus_to_of(QWidget* focus);

// The paging keys: PageUp, PageDown, Home and End, alone or with Ctrl.
bool is_page_key(const QKeyEvent& e);

// Makes the rows first..last of a virtual list its mounted children in place of the rows
// old_first onward that it holds (during a render or when it scrolls).
void mount_rows(HostImpl& host, Mounted& list, size_t first, size_t last, size_t old_first);

}  // namespace tarnvik::ui::kit::qt
