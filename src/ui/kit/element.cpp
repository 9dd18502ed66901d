/*
 * Implements the setters and the plain constructors of a tree of reference-counted nodes. A
 * constructor makes a node of one kind and fills its props; a setter gets a writable node from
 * mut() and changes either a field that every node has or, through with(), a field of the props it
 * holds. Elements can share a node, and mut() separates them at the first write. A setter that
 * doesn't fit the node's kind changes nothing and reports nothing.
 */
#include "ui/kit/element.hpp"

namespace tarnvik::ui::kit {

// Copy on write. After `b = a` both elements hold one node with a count of 2; b.set_width() clones
// it first, so a keeps its width, and b's next setter finds a count of 1 and writes in place. The
// clone copies the child pointers, not the children. node_ must not be null. use_count is reliable
// only while no other thread copies or drops the same pointer, so a node should be changed from
// one thread.
Node& ElementBase::mut() {
    if (node_.use_count() > 1) node_ = std::make_shared<Node>(*node_);
    return *node_;
}

namespace {
// Calls f if the props variant holds a P right now, and otherwise does nothing. This lets a setter
// name several kinds in a row: a variant holds one alternative, so at most one of those calls
// takes effect. A P that isn't in the variant at all fails to compile.
template <class P, class F>
void with(Node& n, F&& f) {
    if (auto* p = std::get_if<P>(&n.props)) f(*p);
}
}  // namespace

// Width, height, their limits, the id, the name and the focus settings are fields of Node itself,
// so these setters work for every kind and need no with().
void ElementBase::set_width(Length l) {
    mut().width = l;
}
void ElementBase::set_height(Length l) {
    mut().height = l;
}
void ElementBase::set_max_width(float px) {
    mut().max_width = px;
}
void ElementBase::set_max_height(float px) {
    mut().max_height = px;
}
void ElementBase::set_id(std::string id) {
    mut().id = std::move(id);
}
void ElementBase::set_name(std::string name) {
    mut().name = std::move(name);
}
void ElementBase::set_focus_on_mount(bool focus) {
    mut().focus_on_mount = focus;
}
void ElementBase::set_pass_focus_to(std::string id) {
    mut().pass_focus_to = std::move(id);
}
void ElementBase::set_focus_to(FocusRequest request) {
    mut().focus_to = std::move(request);
}
void ElementBase::set_elide(bool elide) {
    with<TextProps>(mut(), [&](auto& x) { x.elide = elide; });
}

void ElementBase::set_checked(bool checked) {
    with<ButtonProps>(mut(), [&](auto& x) { x.checked = checked; });
}
// A new kind of props with its own padding needs a line here; without it the call would still
// compile and leave that padding unchanged.
void ElementBase::set_padding(Padding p) {
    auto& n = mut();
    with<BoxProps>(n, [&](auto& x) { x.padding = p; });
    with<ContainerProps>(n, [&](auto& x) { x.padding = p; });
    with<ButtonProps>(n, [&](auto& x) { x.padding = p; });
    with<TextInputProps>(n, [&](auto& x) { x.padding = p; });
    with<TextEditorProps>(n, [&](auto& x) { x.padding = p; });
    with<PickListProps>(n, [&](auto& x) { x.padding = p; });
    with<TooltipProps>(n, [&](auto& x) { x.padding = p; });
    with<VirtualListProps>(n, [&](auto& x) { x.padding = p; });
}

void ElementBase::set_spacing(float s) {
    auto& n = mut();
    with<BoxProps>(n, [&](auto& x) { x.spacing = s; });
    with<PaneSplitProps>(n, [&](auto& x) { x.spacing = s; });
    with<VirtualListProps>(n, [&](auto& x) { x.spacing = s; });
}

// BoxProps has one align field for rows and columns alike, so this sets it whichever way the box
// runs.
void ElementBase::set_align(Align a) {
    with<BoxProps>(mut(), [&](auto& x) { x.align = a; });
}

// Containers and texts have a horizontal alignment of their own. A box has just one align, across
// its direction, and this is horizontal only for a column. So column.align_x(End) sets it, while
// the same call on a row is ignored rather than moving its children vertically.
void ElementBase::set_align_x(Align a) {
    auto& n = mut();
    with<ContainerProps>(n, [&](auto& x) { x.align_x = a; });
    with<TextProps>(n, [&](auto& x) { x.align_x = a; });
    if (n.kind == Kind::Column) n.as<BoxProps>().align = a;
}

// The counterpart of set_align_x: here the box must be a row, because a row's cross direction is
// vertical. The kind is checked before as<BoxProps>(), since the props type alone doesn't tell a
// row from a column.
void ElementBase::set_align_y(Align a) {
    auto& n = mut();
    with<ContainerProps>(n, [&](auto& x) { x.align_y = a; });
    if (n.kind == Kind::Row) n.as<BoxProps>().align = a;
}

// Buttons are not among these kinds, and set_font leaves them out too. Size and font of a button's
// label must be set on the text before it is wrapped.
void ElementBase::set_size(float size) {
    auto& n = mut();
    with<TextProps>(n, [&](auto& x) { x.size = size; });
    with<TextInputProps>(n, [&](auto& x) { x.size = size; });
    with<TextEditorProps>(n, [&](auto& x) { x.size = size; });
    with<PickListProps>(n, [&](auto& x) { x.size = size; });
    with<TogglerProps>(n, [&](auto& x) { x.size = size; });
    with<TooltipProps>(n, [&](auto& x) { x.size = size; });
}

void ElementBase::set_line_height(float f) {
    auto& n = mut();
    with<TextProps>(n, [&](auto& x) { x.line_height = f; });
    with<TextEditorProps>(n, [&](auto& x) { x.line_height = f; });
}

void ElementBase::set_font(Font f) {
    auto& n = mut();
    with<TextProps>(n, [&](auto& x) { x.font = f; });
    with<TextInputProps>(n, [&](auto& x) { x.font = f; });
    with<TextEditorProps>(n, [&](auto& x) { x.font = f; });
    with<PickListProps>(n, [&](auto& x) { x.font = f; });
    with<TooltipProps>(n, [&](auto& x) { x.font = f; });
}

// Color and style are separate fields, so setting one doesn't clear the other.
void ElementBase::set_color(Color c) {
    auto& n = mut();
    with<TextProps>(n, [&](auto& x) { x.color = c; });
    with<SvgProps>(n, [&](auto& x) { x.color = c; });
}

void ElementBase::set_wrap(bool w) {
    with<TextProps>(mut(), [&](auto& x) { x.wrap = w; });
}
void ElementBase::set_secure(bool s) {
    with<TextInputProps>(mut(), [&](auto& x) { x.secure = s; });
}
void ElementBase::set_placeholder(std::string p) {
    auto& n = mut();
    with<TextInputProps>(n, [&](auto& x) { x.placeholder = p; });
    with<TextEditorProps>(n, [&](auto& x) { x.placeholder = p; });
    with<PickListProps>(n, [&](auto& x) { x.placeholder = p; });
}
void ElementBase::set_label(std::string l) {
    with<TogglerProps>(mut(), [&](auto& x) { x.label = std::move(l); });
}
void ElementBase::set_step(float s) {
    with<SliderProps>(mut(), [&](auto& x) { x.step = s; });
}
void ElementBase::set_direction(ScrollDirection d) {
    with<ScrollableProps>(mut(), [&](auto& x) { x.direction = d; });
}
void ElementBase::set_anchor_end(bool a) {
    auto& n = mut();
    with<ScrollableProps>(n, [&](auto& x) { x.anchor_end = a; });
    with<VirtualListProps>(n, [&](auto& x) { x.anchor_end = a; });
}
void ElementBase::set_bar_width(float w) {
    auto& n = mut();
    with<ScrollableProps>(n, [&](auto& x) { x.bar_width = w; });
    with<VirtualListProps>(n, [&](auto& x) { x.bar_width = w; });
}
void ElementBase::set_reveal(std::string id) {
    with<ScrollableProps>(mut(), [&](auto& x) { x.reveal = std::move(id); });
}
void ElementBase::set_leeway(float px) {
    with<PaneSplitProps>(mut(), [&](auto& x) { x.leeway = px; });
}
void ElementBase::set_interaction(Interaction i) {
    with<MouseAreaProps>(mut(), [&](auto& x) { x.interaction = i; });
}
void ElementBase::set_fit(ContentFit f) {
    with<ImageProps>(mut(), [&](auto& x) { x.fit = f; });
}
void ElementBase::set_gap(float g) {
    with<TooltipProps>(mut(), [&](auto& x) { x.gap = g; });
}
void ElementBase::set_clip(bool c) {
    with<BoxProps>(mut(), [&](auto& x) { x.clip = c; });
}
void ElementBase::set_joined_above(bool joined) {
    with<ContainerProps>(mut(), [&](auto& x) { x.joined_above = joined; });
}
void ElementBase::set_joined_below(bool joined) {
    with<ContainerProps>(mut(), [&](auto& x) { x.joined_below = joined; });
}
void ElementBase::set_page_keys_to(std::string id) {
    with<BoxProps>(mut(), [&](auto& x) { x.page_keys_to = std::move(id); });
}

// The argument type selects the set_style overload, and each overload reaches just the props that
// have such a style. A tooltip takes a container style, because its bubble is drawn as a box.
void ElementBase::set_style(ContainerStyle s) {
    auto& n = mut();
    with<ContainerProps>(n, [&](auto& x) { x.style = s; });
    with<TooltipProps>(n, [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(ButtonStyle s) {
    with<ButtonProps>(mut(), [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(TextInputStyle s) {
    auto& n = mut();
    with<TextInputProps>(n, [&](auto& x) { x.style = s; });
    with<TextEditorProps>(n, [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(PickListStyle s) {
    with<PickListProps>(mut(), [&](auto& x) { x.style = s; });
}
// A pick list has two styles, one for the field and one for its open menu. They go to different
// members, so both can be chained in either order, as the demo does.
void ElementBase::set_style(MenuStyle s) {
    with<PickListProps>(mut(), [&](auto& x) { x.menu_style = s; });
}
void ElementBase::set_style(ScrollbarStyle s) {
    auto& n = mut();
    with<ScrollableProps>(n, [&](auto& x) { x.style = s; });
    with<VirtualListProps>(n, [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(ToggleStyle s) {
    with<TogglerProps>(mut(), [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(SliderStyle s) {
    with<SliderProps>(mut(), [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(ProgressStyle s) {
    with<ProgressProps>(mut(), [&](auto& x) { x.style = s; });
}
void ElementBase::set_style(SplitStyle s) {
    with<PaneSplitProps>(mut(), [&](auto& x) { x.style = s; });
}
// Icons take a text style as well, so an svg can follow the same colour rule as the label beside
// it.
void ElementBase::set_style(TextStyle s) {
    auto& n = mut();
    with<TextProps>(n, [&](auto& x) { x.style = s; });
    with<SvgProps>(n, [&](auto& x) { x.style = s; });
}

// m is copied, not moved, because two lambdas name it, though no more than one of them runs.
void ElementBase::set_on_press(AnyMessage m) {
    auto& n = mut();
    with<ButtonProps>(n, [&](auto& x) { x.on_press = m; });
    with<MouseAreaProps>(n, [&](auto& x) { x.on_press = m; });
}
void ElementBase::set_on_release(AnyMessage m) {
    auto& n = mut();
    with<MouseAreaProps>(n, [&](auto& x) { x.on_release = m; });
    with<SliderProps>(n, [&](auto& x) { x.on_release = m; });
}
void ElementBase::set_on_right_press(AnyMessage m) {
    with<MouseAreaProps>(mut(), [&](auto& x) { x.on_right_press = std::move(m); });
}
void ElementBase::set_on_enter(AnyMessage m) {
    with<MouseAreaProps>(mut(), [&](auto& x) { x.on_enter = std::move(m); });
}
void ElementBase::set_on_exit(AnyMessage m) {
    with<MouseAreaProps>(mut(), [&](auto& x) { x.on_exit = std::move(m); });
}
void ElementBase::set_on_submit(AnyMessage m) {
    with<TextInputProps>(mut(), [&](auto& x) { x.on_submit = std::move(m); });
}
// One slot for everything that reports a string. For inputs and editors it becomes on_input; for a
// pick list it becomes on_select and receives the chosen option.
void ElementBase::set_on_text(TextMapper f) {
    auto& n = mut();
    with<TextInputProps>(n, [&](auto& x) { x.on_input = f; });
    with<TextEditorProps>(n, [&](auto& x) { x.on_input = f; });
    with<PickListProps>(n, [&](auto& x) { x.on_select = f; });
}
void ElementBase::set_on_toggle(std::function<AnyMessage(bool)> f) {
    with<TogglerProps>(mut(), [&](auto& x) { x.on_toggle = std::move(f); });
}
// The same idea for numbers: a pane split calls it with its ratio on resize, a slider with its new
// value.
void ElementBase::set_on_float(std::function<AnyMessage(float)> f) {
    auto& n = mut();
    with<PaneSplitProps>(n, [&](auto& x) { x.on_resize = f; });
    with<SliderProps>(n, [&](auto& x) { x.on_change = f; });
}
// Adds to the list instead of replacing it, so mapping an element twice keeps both mappers in the
// order they were added. Going through mut() keeps them off other elements that share the node.
void ElementBase::add_mapper(Mapper m) {
    mut().mappers.push_back(std::move(m));
}

namespace detail {
// The children keep the order of the vector, which is moved in, so the caller's pointers are not
// copied.
std::shared_ptr<Node> make_parent(Kind kind, std::vector<NodePtr> children) {
    auto n = make_node(kind);
    n->children = std::move(children);
    return n;
}
}  // namespace detail

// The constructors from here on share one pattern: make_node sets up the props for the kind, and
// as<>() then reaches them. The type given to as<>() must therefore belong to that kind.
Widget text(std::string content) {
    auto n = make_node(Kind::Text);
    n->as<TextProps>().content = std::move(content);
    return Widget(std::move(n));
}

// Wraps the string in a text node and passes that to the button overload that takes an element, so
// this does not call itself. The label is then a child with default font and size.
Widget button(std::string label) {
    return button(text(std::move(label)));
}

Widget text_input(std::string placeholder, std::string value) {
    auto n = make_node(Kind::TextInput);
    auto& p = n->as<TextInputProps>();
    p.placeholder = std::move(placeholder);
    p.value = std::move(value);
    return Widget(std::move(n));
}

Widget text_editor(std::string value) {
    auto n = make_node(Kind::TextEditor);
    n->as<TextEditorProps>().value = std::move(value);
    return Widget(std::move(n));
}

Widget toggler(bool is_on) {
    auto n = make_node(Kind::Toggler);
    n->as<TogglerProps>().is_on = is_on;
    return Widget(std::move(n));
}

// The three numbers are stored as given; value is not clamped to the range here.
Widget progress_bar(float min, float max, float value) {
    auto n = make_node(Kind::ProgressBar);
    auto& p = n->as<ProgressProps>();
    p.min = min;
    p.max = max;
    p.value = value;
    return Widget(std::move(n));
}

// Shares the bytes through the pointer instead of copying them, so one picture can appear in many
// trees and stays alive as long as one of them does.
Widget image(std::shared_ptr<const ImageData> data) {
    auto n = make_node(Kind::Image);
    n->as<ImageProps>().data = std::move(data);
    return Widget(std::move(n));
}

Widget svg(std::string_view markup) {
    auto n = make_node(Kind::Svg);
    n->as<SvgProps>().markup = markup;
    return Widget(std::move(n));
}

Widget space() {
    return Widget(make_node(Kind::Space));
}
// Fills in width only, so in a row it takes the free space and pushes its neighbours apart;
// vertical_space does the same for a column.
Widget horizontal_space() {
    return space().width(Fill);
}
Widget vertical_space() {
    return space().height(Fill);
}

}  // namespace tarnvik::ui::kit
