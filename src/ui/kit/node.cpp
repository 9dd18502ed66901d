/*
 * Creates the nodes of the view tree and answers questions about them that take more than reading
 * one field. make_node pairs a kind with its property struct, and the other functions rely on that
 * pairing when they call as<>(). Lazy subtrees and virtual rows are built on first request and
 * cached in mutable fields of the const node, so later requests get the same nodes back.
 */
#include "ui/kit/node.hpp"

#include "ui/kit/custom.hpp"

namespace tarnvik::ui::kit {

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::Column:
            return "column";
        case Kind::Row:
            return "row";
        case Kind::Container:
            return "container";
        case Kind::Text:
            return "text";
        case Kind::Button:
            return "button";
        case Kind::TextInput:
            return "text_input";
        case Kind::TextEditor:
            return "text_editor";
        case Kind::PickList:
            return "pick_list";
        case Kind::Toggler:
            return "toggler";
        case Kind::Slider:
            return "slider";
        case Kind::ProgressBar:
            return "progress_bar";
        case Kind::Scrollable:
            return "scrollable";
        case Kind::PaneSplit:
            return "pane_split";
        case Kind::Stack:
            return "stack";
        case Kind::Canvas:
            return "canvas";
        case Kind::Image:
            return "image";
        case Kind::Svg:
            return "svg";
        case Kind::Tooltip:
            return "tooltip";
        case Kind::MouseArea:
            return "mouse_area";
        case Kind::Space:
            return "space";
        case Kind::Custom:
            return "custom";
        case Kind::Lazy:
            return "lazy";
        case Kind::VirtualList:
            return "virtual_list";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // without a name. This return covers values outside the enum.
    return "?";
}

// The props must match the kind, since as<P>() is a std::get that throws on a mismatch. A kind
// without a case here would keep BoxProps, the first alternative of the variant. Lengths not set
// here stay Shrink.
std::shared_ptr<Node> make_node(Kind kind) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    switch (kind) {
        case Kind::Column:
        case Kind::Row:
        case Kind::Stack:
            n->props = BoxProps{};
            break;
        case Kind::Container:
            n->props = ContainerProps{};
            break;
        case Kind::Text:
            n->props = TextProps{};
            break;
        case Kind::Button:
            n->props = ButtonProps{};
            break;
        case Kind::TextInput:
            n->props = TextInputProps{};
            n->width = Fill;
            break;
        case Kind::TextEditor:
            n->props = TextEditorProps{};
            n->width = Fill;
            n->height = Fixed(120);
            break;
        case Kind::PickList:
            n->props = PickListProps{};
            break;
        case Kind::Toggler:
            n->props = TogglerProps{};
            break;
        case Kind::Slider:
            n->props = SliderProps{};
            n->width = Fill;
            break;
        case Kind::ProgressBar:
            n->props = ProgressProps{};
            n->width = Fill;
            n->height = Fixed(8);
            break;
        case Kind::Scrollable:
            n->props = ScrollableProps{};
            n->width = Fill;
            n->height = Fill;
            break;
        case Kind::PaneSplit:
            n->props = PaneSplitProps{};
            n->width = Fill;
            n->height = Fill;
            break;
        case Kind::Canvas:
            n->props = CanvasProps{};
            n->width = Fill;
            n->height = Fill;
            break;
        case Kind::Image:
            n->props = ImageProps{};
            break;
        case Kind::Svg:
            n->props = SvgProps{};
            n->width = Fixed(16);
            n->height = Fixed(16);
            break;
        case Kind::Tooltip:
            n->props = TooltipProps{};
            break;
        case Kind::MouseArea:
            n->props = MouseAreaProps{};
            break;
        case Kind::Space:
            n->props = SpaceProps{};
            break;
        case Kind::Custom:
            n->props = CustomProps{};
            n->width = Fill;
            break;
        case Kind::Lazy:
            n->props = LazyProps{};
            break;
        case Kind::VirtualList:
            n->props = VirtualListProps{};
            n->width = Fill;
            n->height = Fill;
            break;
    }
    return n;
}

const NodePtr& lazy_child(const Node& lazy) {
    const auto& p = lazy.as<LazyProps>();
    if (!p.built && p.build) p.built = p.build();
    // A missing builder or a null result becomes an empty space and is cached too, so callers can
    // dereference the result unchecked and the builder is not run again.
    if (!p.built) p.built = make_node(Kind::Space);
    return p.built;
}

// The result shares ownership, so it stays alive when the lazy chain above it is released. Null
// comes back as null.
NodePtr expand(const NodePtr& node) {
    NodePtr at = node;
    while (at && at->kind == Kind::Lazy) at = lazy_child(*at);
    return at;
}

// The result may sit in a lazy node's cache, so the node passed in must outlive the reference.
const Node& expand(const Node& node) {
    const Node* at = &node;
    while (at->kind == Kind::Lazy) at = lazy_child(*at).get();
    return *at;
}

const std::vector<NodePtr>& virtual_rows(const Node& list) {
    const auto& p = list.as<VirtualListProps>();
    // The size tells whether the rows are built: with a count of 3 and an empty cache the loop
    // makes rows 0, 1 and 2, and the next call finds 3 and returns them unchanged.
    if (p.inspected.size() != p.count) {
        p.inspected.clear();
        p.inspected.reserve(p.count);
        for (size_t i = 0; i < p.count; ++i) {
            NodePtr r = p.row ? p.row(i) : nullptr;
            // A null row still takes up its place, which keeps index i of the vector equal to row
            // i.
            p.inspected.push_back(r ? std::move(r) : make_node(Kind::Space));
        }
    }
    return p.inspected;
}

bool same_key(const Node& a, const Node& b) {
    if (a.kind != Kind::Lazy || b.kind != Kind::Lazy) return false;
    const auto& x = a.as<LazyProps>();
    const auto& y = b.as<LazyProps>();
    // The types are compared first because key_equal gets untyped pointers and must not be handed
    // a key of another type. Two nodes that both lack a key count as different.
    if (x.key_type != y.key_type || !x.key_equal || !x.key || !y.key) return false;
    return x.key.get() == y.key.get() || x.key_equal(x.key.get(), y.key.get());
}

namespace {
// The first text below a node, depth-first (a button's label).
std::string first_text(const Node& n) {
    // The text of a lazy subtree sits behind its builder, so asking for a name can build it.
    if (n.kind == Kind::Lazy) return first_text(expand(n));
    if (n.kind == Kind::Text) return n.as<TextProps>().content;
    if (n.kind == Kind::Custom) {
        const auto& w = n.as<CustomProps>().widget;
        // A custom widget's text is final, even when empty: its children are not searched.
        if (w) return std::string(w->text());
    }
    for (const auto& c : n.children) {
        auto t = first_text(*c);
        // Empty texts are passed over, so a button holding "" and then "Save" is named "Save".
        if (!t.empty()) return t;
    }
    return {};
}
}  // namespace

std::string Node::accessible_name() const {
    if (!name.empty()) return name;
    switch (kind) {
        case Kind::Button:
        case Kind::MouseArea:
            return first_text(*this);
        case Kind::TextInput:
            return as<TextInputProps>().placeholder;
        case Kind::TextEditor:
            return as<TextEditorProps>().placeholder;
        case Kind::PickList:
            return as<PickListProps>().placeholder;
        case Kind::Toggler:
            return as<TogglerProps>().label;
        case Kind::Text:
            return as<TextProps>().content;
        case Kind::Tooltip:
            return as<TooltipProps>().text;
        // The remaining kinds, sliders among them, have no text to derive a name from and stay
        // unnamed unless the view sets one.
        default:
            return {};
    }
}

bool Node::interactive() const {
    switch (kind) {
        case Kind::Button:
        case Kind::TextInput:
        case Kind::TextEditor:
        case Kind::PickList:
        case Kind::Toggler:
        case Kind::Slider:
        case Kind::Scrollable:
        case Kind::VirtualList:
            return true;  // a focus stop: the keys scroll it
        // A mouse area ends up here although it can emit messages.
        default:
            return false;
    }
}

// Mappers run in stored order, node by node, so each one receives what the one before it produced.
// With f and g on the emitting node and h on its parent, the result is h(g(f(message))).
AnyMessage map_up(AnyMessage message, const std::vector<const Node*>& path_up) {
    for (const Node* n : path_up) {
        for (const auto& f : n->mappers) {
            // A mapper from make_mapper returns an empty message when the type does not match.
            // Stopping here keeps the later mappers from being called with it.
            if (message.empty()) return message;
            message = f(message);
        }
    }
    return message;
}

}  // namespace tarnvik::ui::kit
