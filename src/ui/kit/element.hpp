#pragma once
// `Element<M>`: a view tree whose interactive parts emit messages of type M. Views build a
// fresh tree from state on every update; the host reconciles it with the widgets it made
// last time. Leaves that emit nothing are `Element<Never>` and fit into any tree; setting a
// message (`on_press`, `on_input`, ...) gives the element that message's type.
//
//   auto composer = text_input("Pergunte", s.composer)
//                       .on_input([](std::string t) { return ChatMsg::input(std::move(t)); })
//                       .on_submit(ChatMsg::send())
//                       .width(Fill);
//   return column(transcript(s), row(std::move(composer), send_button(s)).spacing(8))
//       .spacing(12)
//       .padding(16);
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/kit/node.hpp"

namespace tarnvik::ui::kit {

// The untyped part of every element: the node and the setters that carry no message.
// Setters that do not apply to the node's kind are ignored.
class ElementBase {
  public:
    NodePtr node() const { return node_; }
    Kind kind() const { return node_->kind; }

  protected:
    explicit ElementBase(std::shared_ptr<Node> n) : node_(std::move(n)) {}
    Node& mut();  // copies the node first when another element shares it

    void set_width(Length l);
    void set_height(Length l);
    void set_max_width(float px);
    void set_max_height(float px);
    void set_padding(Padding p);
    void set_spacing(float s);
    void set_align(Align a);
    void set_align_x(Align a);
    void set_align_y(Align a);
    void set_id(std::string id);
    void set_name(std::string name);
    void set_focus_on_mount(bool focus);
    void set_pass_focus_to(std::string id);
    void set_focus_to(FocusRequest request);
    void set_checked(bool checked);
    void set_elide(bool elide);
    void set_size(float size);
    void set_line_height(float factor);
    void set_font(Font f);
    void set_color(Color c);
    void set_wrap(bool wrap);
    void set_secure(bool secure);
    void set_placeholder(std::string p);
    void set_label(std::string l);
    void set_step(float step);
    void set_direction(ScrollDirection d);
    void set_anchor_end(bool anchor);
    void set_bar_width(float w);
    void set_reveal(std::string id);
    void set_leeway(float px);
    void set_interaction(Interaction i);
    void set_fit(ContentFit f);
    void set_gap(float g);
    void set_clip(bool clip);
    void set_page_keys_to(std::string id);
    void set_joined_above(bool joined);
    void set_joined_below(bool joined);
    void set_style(ContainerStyle s);
    void set_style(ButtonStyle s);
    void set_style(TextInputStyle s);
    void set_style(PickListStyle s);
    void set_style(MenuStyle s);
    void set_style(ScrollbarStyle s);
    void set_style(ToggleStyle s);
    void set_style(SliderStyle s);
    void set_style(ProgressStyle s);
    void set_style(SplitStyle s);
    void set_style(TextStyle s);

    void set_on_press(AnyMessage m);
    void set_on_release(AnyMessage m);
    void set_on_right_press(AnyMessage m);
    void set_on_enter(AnyMessage m);
    void set_on_exit(AnyMessage m);
    void set_on_submit(AnyMessage m);
    void set_on_text(TextMapper f);
    void set_on_toggle(std::function<AnyMessage(bool)> f);
    void set_on_float(std::function<AnyMessage(float)> f);
    void add_mapper(Mapper m);

    std::shared_ptr<Node> node_;
};

#define TARNVIK_KIT_SETTER(method, setter, type) \
    Element method(type v)&& {                   \
        setter(std::move(v));                    \
        return std::move(*this);                 \
    }                                            \
    Element& method(type v)& {                   \
        setter(std::move(v));                    \
        return *this;                            \
    }

template <class M>
class Element : public ElementBase {
  public:
    using Message = M;

    explicit Element(std::shared_ptr<Node> n) : ElementBase(std::move(n)) {}

    // A leaf that emits nothing joins any tree.
    template <class N = M, class = std::enable_if_t<!std::is_same_v<N, Never>>>
    Element(Element<Never> e) : ElementBase(std::const_pointer_cast<Node>(e.node())) {}  // NOLINT

    TARNVIK_KIT_SETTER(width, set_width, Length)
    TARNVIK_KIT_SETTER(height, set_height, Length)
    TARNVIK_KIT_SETTER(max_width, set_max_width, float)
    TARNVIK_KIT_SETTER(max_height, set_max_height, float)
    TARNVIK_KIT_SETTER(padding, set_padding, Padding)
    TARNVIK_KIT_SETTER(spacing, set_spacing, float)
    TARNVIK_KIT_SETTER(align_items, set_align, Align)
    TARNVIK_KIT_SETTER(align_x, set_align_x, Align)
    TARNVIK_KIT_SETTER(align_y, set_align_y, Align)
    TARNVIK_KIT_SETTER(id, set_id, std::string)
    TARNVIK_KIT_SETTER(name, set_name, std::string)
    // The control takes the keyboard focus when it appears (not when it is only updated).
    TARNVIK_KIT_SETTER(focus_on_mount, set_focus_on_mount, bool)
    // While this control holds the focus, a render that removes, disables or hides it gives the
    // focus to the element with this id (when it is there and usable) rather than to the
    // neighbouring tab stop.
    TARNVIK_KIT_SETTER(pass_focus_to, set_pass_focus_to, std::string)
    // Any element: when a render brings it with another turn than the render before (not when
    // it appears), the element with the target id takes the focus after that render, wherever
    // the focus was. A press that changes what the window shows raises the turn, so the focus
    // goes to the new view's main control and not to whatever control comes next in the tab
    // order (the focused control may be gone with the old view).
    TARNVIK_KIT_SETTER(focus_to, set_focus_to, FocusRequest)
    // Buttons: one option of a choice, shown to assistive technology as a toggle that is
    // checked while `checked` is set. A press only sends the message: the view says which
    // option is checked.
    TARNVIK_KIT_SETTER(checked, set_checked, bool)
    TARNVIK_KIT_SETTER(size, set_size, float)
    TARNVIK_KIT_SETTER(line_height, set_line_height, float)
    TARNVIK_KIT_SETTER(font, set_font, Font)
    TARNVIK_KIT_SETTER(color, set_color, Color)
    TARNVIK_KIT_SETTER(wrap, set_wrap, bool)
    TARNVIK_KIT_SETTER(elide, set_elide, bool)
    TARNVIK_KIT_SETTER(secure, set_secure, bool)
    TARNVIK_KIT_SETTER(placeholder, set_placeholder, std::string)
    TARNVIK_KIT_SETTER(label, set_label, std::string)
    TARNVIK_KIT_SETTER(step, set_step, float)
    TARNVIK_KIT_SETTER(direction, set_direction, ScrollDirection)
    TARNVIK_KIT_SETTER(anchor_end, set_anchor_end, bool)
    TARNVIK_KIT_SETTER(bar_width, set_bar_width, float)
    TARNVIK_KIT_SETTER(reveal, set_reveal, std::string)
    TARNVIK_KIT_SETTER(leeway, set_leeway, float)
    TARNVIK_KIT_SETTER(interaction, set_interaction, Interaction)
    TARNVIK_KIT_SETTER(fit, set_fit, ContentFit)
    TARNVIK_KIT_SETTER(gap, set_gap, float)
    TARNVIK_KIT_SETTER(clip, set_clip, bool)
    // Columns and rows: PageUp, PageDown, Home and End (with or without Ctrl) that no control
    // inside takes scroll the element with this id instead (a text field keeps its keys).
    TARNVIK_KIT_SETTER(page_keys_to, set_page_keys_to, std::string)
    // Containers: the styled box goes on into the container just above (below), edge to
    // edge: that edge and its corners are left open, and the box casts no shadow of its own.
    // The pieces of one long bubble, each a row of a virtual list.
    TARNVIK_KIT_SETTER(joined_above, set_joined_above, bool)
    TARNVIK_KIT_SETTER(joined_below, set_joined_below, bool)
    TARNVIK_KIT_SETTER(style, set_style, ContainerStyle)
    TARNVIK_KIT_SETTER(style, set_style, ButtonStyle)
    TARNVIK_KIT_SETTER(style, set_style, TextInputStyle)
    TARNVIK_KIT_SETTER(style, set_style, PickListStyle)
    TARNVIK_KIT_SETTER(style, set_style, MenuStyle)
    TARNVIK_KIT_SETTER(style, set_style, ScrollbarStyle)
    TARNVIK_KIT_SETTER(style, set_style, ToggleStyle)
    TARNVIK_KIT_SETTER(style, set_style, SliderStyle)
    TARNVIK_KIT_SETTER(style, set_style, ProgressStyle)
    TARNVIK_KIT_SETTER(style, set_style, SplitStyle)
    TARNVIK_KIT_SETTER(style, set_style, TextStyle)

    // Buttons and mouse areas: the message of a press. A button without one is disabled.
    template <class N>
    auto on_press(N message) && {
        set_on_press(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    template <class N>
    auto on_press_if(bool enabled, N message) && {
        if (enabled) set_on_press(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    template <class N>
    auto on_press_maybe(std::optional<N> message) && {
        if (message) set_on_press(AnyMessage::of(std::move(*message)));
        return retype<N>();
    }
    // Mouse areas; sliders (the release after a drag).
    template <class N>
    auto on_release(N message) && {
        set_on_release(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    template <class N>
    auto on_right_press(N message) && {
        set_on_right_press(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    template <class N>
    auto on_enter(N message) && {
        set_on_enter(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    template <class N>
    auto on_exit(N message) && {
        set_on_exit(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    // Text inputs and editors: the message for the new whole text after every change,
    // typed, pasted or set through assistive technology. Without it the field is read-only.
    template <class F>
    auto on_input(F f) && {
        using N = std::invoke_result_t<F, std::string>;
        set_on_text([f = std::move(f)](std::string t) { return AnyMessage::of(f(std::move(t))); });
        return retype<N>();
    }
    template <class N>
    auto on_submit(N message) && {
        set_on_submit(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    template <class N>
    auto on_submit_if(bool enabled, N message) && {
        if (enabled) set_on_submit(AnyMessage::of(std::move(message)));
        return retype<N>();
    }
    // Togglers.
    template <class F>
    auto on_toggle(F f) && {
        using N = std::invoke_result_t<F, bool>;
        set_on_toggle([f = std::move(f)](bool on) { return AnyMessage::of(f(on)); });
        return retype<N>();
    }
    // Pane splits: the new ratio while the split is dragged.
    template <class F>
    auto on_resize(F f) && {
        using N = std::invoke_result_t<F, float>;
        set_on_float([f = std::move(f)](float r) { return AnyMessage::of(f(r)); });
        return retype<N>();
    }

    // Turns every message from inside into another type.
    template <class F>
    auto map(F f) && {
        using N = std::invoke_result_t<F, M>;
        if constexpr (!std::is_same_v<M, Never>) add_mapper(make_mapper<F, M>(std::move(f)));
        return Element<N>(std::move(node_));
    }

  private:
    template <class N>
    Element<typename JoinMessage<M, N>::type> retype() {
        return Element<typename JoinMessage<M, N>::type>(std::move(node_));
    }
};

#undef TARNVIK_KIT_SETTER

using Widget = Element<Never>;

// --- builders -----------------------------------------------------------------------------

namespace detail {
std::shared_ptr<Node> make_parent(Kind kind, std::vector<NodePtr> children);
template <class... Es>
std::vector<NodePtr> nodes_of(Es&&... es) {
    std::vector<NodePtr> out;
    out.reserve(sizeof...(Es));
    (out.push_back(es.node()), ...);
    return out;
}
template <class M>
std::vector<NodePtr> nodes_of_vector(std::vector<Element<M>>&& es) {
    std::vector<NodePtr> out;
    out.reserve(es.size());
    for (auto& e : es) out.push_back(e.node());
    return out;
}
template <class... Es>
using JoinOf = typename JoinAll<typename std::decay_t<Es>::Message...>::type;
}  // namespace detail

// Children one below the other.
template <class... Es>
Element<detail::JoinOf<Es...>> column(Es&&... children) {
    return Element<detail::JoinOf<Es...>>(
        detail::make_parent(Kind::Column, detail::nodes_of(children...)));
}
template <class M>
Element<M> column(std::vector<Element<M>> children) {
    return Element<M>(
        detail::make_parent(Kind::Column, detail::nodes_of_vector(std::move(children))));
}

// Children side by side.
template <class... Es>
Element<detail::JoinOf<Es...>> row(Es&&... children) {
    return Element<detail::JoinOf<Es...>>(
        detail::make_parent(Kind::Row, detail::nodes_of(children...)));
}
template <class M>
Element<M> row(std::vector<Element<M>> children) {
    return Element<M>(detail::make_parent(Kind::Row, detail::nodes_of_vector(std::move(children))));
}

// Layers over each other, the first at the bottom, each filling the stack.
template <class... Es>
Element<detail::JoinOf<Es...>> stack(Es&&... layers) {
    return Element<detail::JoinOf<Es...>>(
        detail::make_parent(Kind::Stack, detail::nodes_of(layers...)));
}
template <class M>
Element<M> stack(std::vector<Element<M>> layers) {
    return Element<M>(detail::make_parent(Kind::Stack, detail::nodes_of_vector(std::move(layers))));
}

// One child with padding, alignment and a container style (background, border, shadow).
template <class M>
Element<M> container(Element<M> child) {
    return Element<M>(detail::make_parent(Kind::Container, {child.node()}));
}

Widget text(std::string content);

// A button around any content, or around a text label. Disabled until it has a message.
template <class M>
Element<M> button(Element<M> content) {
    return Element<M>(detail::make_parent(Kind::Button, {content.node()}));
}
Widget button(std::string label);

// A one-line field. The placeholder is also its accessible name.
Widget text_input(std::string placeholder, std::string value);

// A multi-line field.
Widget text_editor(std::string value);

// A drop-down choice of texts; `on_select` gets the chosen option.
template <class F>
auto pick_list(std::vector<std::string> options, std::optional<std::string> selected, F on_select) {
    using N = std::invoke_result_t<F, std::string>;
    auto n = make_node(Kind::PickList);
    auto& p = n->as<PickListProps>();
    p.options = std::move(options);
    p.selected = std::move(selected);
    p.on_select = [f = std::move(on_select)](std::string s) {
        return AnyMessage::of(f(std::move(s)));
    };
    return Element<N>(std::move(n));
}

// A switch; give it `on_toggle` to enable it.
Widget toggler(bool is_on);

// A horizontal slider over [min, max].
template <class F>
auto slider(float min, float max, float value, F on_change) {
    using N = std::invoke_result_t<F, float>;
    auto n = make_node(Kind::Slider);
    auto& p = n->as<SliderProps>();
    p.min = min;
    p.max = max;
    p.value = value;
    p.on_change = [f = std::move(on_change)](float v) { return AnyMessage::of(f(v)); };
    return Element<N>(std::move(n));
}

Widget progress_bar(float min, float max, float value);

// Scrolls its child; the scroll position survives re-renders.
template <class M>
Element<M> scrollable(Element<M> child) {
    return Element<M>(detail::make_parent(Kind::Scrollable, {child.node()}));
}

// Two panes split along `axis` at `ratio` (of the first pane), with a drag handle.
template <class A, class B>
Element<typename JoinMessage<A, B>::type> pane_split(Axis axis, float ratio, Element<A> first,
                                                     Element<B> second) {
    std::shared_ptr<Node> n = detail::make_parent(Kind::PaneSplit, {first.node(), second.node()});
    auto& p = n->as<PaneSplitProps>();
    p.axis = axis;
    p.ratio = ratio;
    return Element<typename JoinMessage<A, B>::type>(std::move(n));
}

// A picture of encoded image bytes.
Widget image(std::shared_ptr<const ImageData> data);

// An SVG icon from markup with static storage, tinted by its style.
Widget svg(std::string_view markup);

// Shows `tip` near the child while the pointer rests on it.
template <class M>
Element<M> tooltip(Element<M> child, std::string tip, TooltipPosition position) {
    std::shared_ptr<Node> n = detail::make_parent(Kind::Tooltip, {child.node()});
    auto& p = n->as<TooltipProps>();
    p.text = std::move(tip);
    p.position = position;
    return Element<M>(std::move(n));
}

// Pointer events on any content: press, release, right press, enter and exit messages.
template <class M>
Element<M> mouse_area(Element<M> child) {
    return Element<M>(detail::make_parent(Kind::MouseArea, {child.node()}));
}

// Empty room: Shrink by default; give it a width or height.
Widget space();
Widget horizontal_space();  // width Fill
Widget vertical_space();    // height Fill

// A widget of another module (the selectable text) that the host makes through its
// CustomWidget interface.
template <class M = Never>
Element<M> custom(std::shared_ptr<const CustomWidget> widget) {
    auto n = make_node(Kind::Custom);
    n->as<CustomProps>().widget = std::move(widget);
    return Element<M>(std::move(n));
}

// A subtree that the host builds and reconciles only when `key` differs from the key of
// the lazy element it mounted at this place last time: while the keys are equal the
// widgets stay exactly as they are and `build` is not called. `build(key)` must depend on
// the key alone (messages included) and capture nothing by reference: it runs during the
// render, or never. Wrap each entry of a long list in one, keyed by what it shows, and an
// update to one entry costs that entry only:
//
//   rows.push_back(kit::lazy(EntryKey{e.id, e.text}, [](const EntryKey& k) { return entry_view(k);
//   }));
//
// The key needs `==`; keys of other types or from other builders never match. Setters
// other than `map` do not apply to the lazy element itself; give lengths, ids and styles to
// what `build` returns.
template <class K, class F>
auto lazy(K key, F build) {
    using Built = std::invoke_result_t<F, const K&>;
    using M = typename Built::Message;
    auto shared = std::make_shared<const K>(std::move(key));
    auto n = make_node(Kind::Lazy);
    auto& p = n->as<LazyProps>();
    p.key = shared;
    p.key_type = detail::type_key<std::pair<K, F>>();
    p.key_equal = [](const void* a, const void* b) {
        return *static_cast<const K*>(a) == *static_cast<const K*>(b);
    };
    p.build = [shared, f = std::move(build)]() -> NodePtr { return f(*shared).node(); };
    return Element<M>(std::move(n));
}

// A scrolling column of `count` rows of which the host makes only those in view and a
// margin around them, so a list of 20,000 entries costs the rows on screen. `row(i)` gives
// row i (an element; wrap it in `kit::lazy` so a mounted row with an equal key is left
// alone) and `estimate(i, width)` the height of a row no widget has measured yet, so the
// scroll bar spans the whole list. `row` may read the data the view was built from by
// reference (a long transcript is not copied per render): the host calls it during the
// render and afterwards, while that tree is the one on screen, as the list scrolls or is
// resized; the program keeps that data until it renders again. `generation` names the
// list's data: another value forgets the measured heights (another conversation).
template <class F, class E>
auto virtual_list(size_t count, F row, E estimate, uint64_t generation = 0) {
    using M = typename std::invoke_result_t<F, size_t>::Message;
    auto n = make_node(Kind::VirtualList);
    auto& p = n->as<VirtualListProps>();
    p.count = count;
    p.row = [f = std::move(row)](size_t i) -> NodePtr { return f(i).node(); };
    p.estimate = std::move(estimate);
    p.generation = generation;
    return Element<M>(std::move(n));
}

}  // namespace tarnvik::ui::kit
