#pragma once
// The erased view tree: what `Element<M>` builds and what the host and the tree inspection
// read. One node per element, immutable once it is part of a tree (children are shared).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/kit/appearance.hpp"
#include "ui/kit/geometry.hpp"
#include "ui/kit/message.hpp"

namespace tarnvik::ui::kit {

class CanvasProgramBase;
class CustomWidget;

enum class Kind : uint8_t {
    Column,
    Row,
    Container,
    Text,
    Button,
    TextInput,
    TextEditor,
    PickList,
    Toggler,
    Slider,
    ProgressBar,
    Scrollable,
    PaneSplit,
    Stack,
    Canvas,
    Image,
    Svg,
    Tooltip,
    MouseArea,
    Space,
    Custom,
    Lazy,
    VirtualList,
};

std::string_view kind_name(Kind k);

enum class FontWeight : uint16_t { Regular = 400, Medium = 500, Semibold = 600, Bold = 700 };

// A font by family name. The family is a name with static storage ("Inter", "JetBrains
// Mono", ...); empty means the window's default face.
struct Font {
    std::string_view family;
    FontWeight weight = FontWeight::Regular;
    bool italic = false;
    bool operator==(const Font&) const = default;
};

// Cursor shapes a widget may ask for.
enum class Interaction : uint8_t {
    Idle,
    Pointer,
    Grab,
    Grabbing,
    Text,
    ResizeHorizontal,
    ResizeVertical,
    NotAllowed
};

struct BoxProps {
    float spacing = 0;
    Padding padding;
    Align align = Align::Start;  // of the children across the main axis
    bool clip = false;
    // The id of a scrolling element that takes the paging keys (PageUp, PageDown, Home, End)
    // no control inside this box used; empty: they go on up.
    std::string page_keys_to;
};

struct ContainerProps {
    Padding padding;
    Align align_x = Align::Start;
    Align align_y = Align::Start;
    ContainerStyle style;
    // The box goes on into the container just above (below) it: that edge and its corners
    // are not drawn, so boxes placed edge to edge show as one.
    bool joined_above = false;
    bool joined_below = false;
};

struct TextProps {
    std::string content;
    float size = 0;         // 0: the window's default size
    float line_height = 0;  // factor of the size; 0: the font's own
    Font font;
    TextStyle style;
    std::optional<Color> color;  // wins over the style
    Align align_x = Align::Start;
    bool wrap = true;
    // One line that may get less room than it needs: it ends in "…" there (labels in a
    // narrow pane); never wraps.
    bool elide = false;
};

struct ButtonProps {
    Padding padding{5, 10};
    ButtonStyle style;
    AnyMessage on_press;          // none: the button is disabled
    std::optional<bool> checked;  // one of a choice: a toggle, checked when chosen
};

using TextMapper = std::function<AnyMessage(std::string)>;

struct TextInputProps {
    std::string value;
    std::string placeholder;
    TextMapper on_input;  // none: read-only
    AnyMessage on_submit;
    bool secure = false;
    float size = 0;
    Font font;
    Padding padding{6, 10};
    TextInputStyle style;
};

struct TextEditorProps {
    std::string value;
    std::string placeholder;
    TextMapper on_input;
    float size = 0;
    float line_height = 0;
    Font font;
    Padding padding{6, 10};
    TextInputStyle style;
};

struct PickListProps {
    std::vector<std::string> options;
    std::optional<std::string> selected;
    std::string placeholder;
    TextMapper on_select;
    float size = 0;
    Font font;
    Padding padding{5, 10};
    PickListStyle style;
    MenuStyle menu_style;
};

struct TogglerProps {
    bool is_on = false;
    std::string label;
    std::function<AnyMessage(bool)> on_toggle;  // none: disabled
    float size = 20;                            // track height
    float text_size = 0;
    ToggleStyle style;
};

struct SliderProps {
    float min = 0, max = 1, step = 0.01f, value = 0;
    std::function<AnyMessage(float)> on_change;
    AnyMessage on_release;
    SliderStyle style;
};

struct ProgressProps {
    float min = 0, max = 1, value = 0;
    ProgressStyle style;
};

enum class ScrollDirection : uint8_t { Vertical, Horizontal, Both };

struct ScrollableProps {
    ScrollDirection direction = ScrollDirection::Vertical;
    float bar_width = 10;
    bool anchor_end = false;  // stay at the end while the content grows, when already there
    // The id of an element inside to keep in view: scrolled to when the id changes and when
    // the area is resized (the current item of a list taller than its pane).
    std::string reveal;
    ScrollbarStyle style;
};

struct PaneSplitProps {
    Axis axis = Axis::Horizontal;  // Horizontal: panes side by side
    float ratio = 0.5f;
    float leeway = 8;   // the resize handle reacts this close to the split line
    float spacing = 0;  // gap between the panes
    std::function<AnyMessage(float)> on_resize;
    SplitStyle style;
};

struct CanvasProps {
    std::shared_ptr<const CanvasProgramBase> program;
};

// Encoded image bytes (PNG, JPEG, ...), shared so a rebuilt view does not copy them. The
// host decodes each distinct handle once.
struct ImageData {
    std::vector<uint8_t> bytes;
};

struct ImageProps {
    std::shared_ptr<const ImageData> data;
    ContentFit fit = ContentFit::Contain;
};

struct SvgProps {
    std::string_view markup;  // static storage (the icon tables)
    TextStyle style;          // the tint
    std::optional<Color> color;
};

enum class TooltipPosition : uint8_t { Top, Bottom, Left, Right, FollowCursor };

struct TooltipProps {
    std::string text;
    TooltipPosition position = TooltipPosition::Top;
    float gap = 4;
    float size = 0;
    Font font;
    Padding padding{4, 8};
    ContainerStyle style;
};

struct MouseAreaProps {
    AnyMessage on_press, on_release, on_right_press, on_enter, on_exit;
    Interaction interaction = Interaction::Idle;
};

struct SpaceProps {};

struct CustomProps {
    std::shared_ptr<const CustomWidget> widget;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// A subtree made on demand from a key (`lazy` in element.hpp). The host keeps what it
// mounted for the last lazy node at a place while the keys are equal, without building.
struct LazyProps {
    std::shared_ptr<const void> key;
    const void* key_type = nullptr;  // the key's and the builder's types together
    bool (*key_equal)(const void*, const void*) = nullptr;
    std::function<NodePtr()> build;
    mutable NodePtr built;  // once asked for (host or inspection)
};

// A scrolling column of `count` rows of which the host makes only those in view and a
// margin around them (`virtual_list` in element.hpp).
struct VirtualListProps {
    size_t count = 0;
    std::function<NodePtr(size_t)> row;
    // A row's height at a width before its widget has measured it.
    std::function<float(size_t, float)> estimate;
    float spacing = 0;
    Padding padding;
    float bar_width = 10;
    bool anchor_end = false;  // opens at the end and stays there while it grows
    // Rows of another list: measured heights are forgotten when it changes.
    uint64_t generation = 0;
    ScrollbarStyle style;
    mutable std::vector<NodePtr> inspected;  // every row, once tree inspection asked
};

using Props =
    std::variant<BoxProps, ContainerProps, TextProps, ButtonProps, TextInputProps, TextEditorProps,
                 PickListProps, TogglerProps, SliderProps, ProgressProps, ScrollableProps,
                 PaneSplitProps, CanvasProps, ImageProps, SvgProps, TooltipProps, MouseAreaProps,
                 SpaceProps, CustomProps, LazyProps, VirtualListProps>;

// A hand-over of the keyboard focus that a view asks for: when a render brings the element
// that carries it with another `turn` than the render before, the element with the id
// `target` takes the focus after that render (when it is there and can take it).
struct FocusRequest {
    uint64_t turn = 0;  // 0: none
    std::string target;
    bool operator==(const FocusRequest&) const = default;
};

struct Node {
    Kind kind = Kind::Space;
    Length width = Shrink;
    Length height = Shrink;
    std::optional<float> max_width;
    std::optional<float> max_height;
    std::string id;    // keeps the widget across moves in the tree
    std::string name;  // accessible name; derived from the label or placeholder when empty
    bool focus_on_mount = false;  // takes the keyboard focus when its widget is made
    std::string pass_focus_to;    // the id that takes its focus when it goes or is disabled
    FocusRequest focus_to;        // hands the focus on when its turn changes (Element::focus_to)
    std::vector<Mapper> mappers;  // applied innermost first to messages from inside
    std::vector<NodePtr> children;
    Props props;

    template <class P>
    const P& as() const {
        return std::get<P>(props);
    }
    template <class P>
    P& as() {
        return std::get<P>(props);
    }
    // The accessible name the host gives the widget: `name`, else the label, the
    // placeholder or the text of the node.
    std::string accessible_name() const;
    // Whether the node makes an interactive widget.
    bool interactive() const;
};

// A fresh node of a kind, with that kind's default lengths.
std::shared_ptr<Node> make_node(Kind kind);

// What a lazy node's builder returned (built on the first call; an empty space when it
// builds nothing). It may be another lazy node.
const NodePtr& lazy_child(const Node& lazy);
// The first node below a chain of lazy nodes; any other node is returned as it is.
const Node& expand(const Node& node);
NodePtr expand(const NodePtr& node);
// Whether two lazy nodes have equal keys (of the same key and builder types).
bool same_key(const Node& a, const Node& b);
// Every row of a virtual list, built once and kept in the node (tree inspection).
const std::vector<NodePtr>& virtual_rows(const Node& list);

// Applies the mappers of `path` (from the emitting node up to the root) to a message.
AnyMessage map_up(AnyMessage message, const std::vector<const Node*>& path_up);

}  // namespace tarnvik::ui::kit
