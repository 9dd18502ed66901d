/*
 * Looks things up in a view tree by its nodes alone and fires their handlers as a user action
 * would. A lookup walks the tree depth first, through lazy content and virtual list rows as well
 * as plain children, and yields the first match with its path to the root. The `raw_` methods then
 * take the message from the matched node and pass it up that path. Results hold bare node
 * pointers, so the caller must keep the tree alive while using them.
 */
#include "ui/kit/inspect.hpp"

#include <functional>

#include "ui/kit/custom.hpp"

namespace tarnvik::ui::kit {

namespace {

using Pred = std::function<bool(const Node&)>;

bool walk(const Node& n, std::vector<const Node*>& path, const Pred& pred, Found& out) {
    // Pushed before the test, so the path includes the matched node itself: a `map` called on that
    // very element counts too.
    path.push_back(&n);
    if (pred(n)) {
        out.node = &n;
        // Reversed to run from the match to the root, so the innermost mapper comes first: a
        // button in a column in a lazy element gives button, column, lazy.
        out.path_up.assign(path.rbegin(), path.rend());
        return true;
    }
    if (n.kind == Kind::Lazy && walk(*lazy_child(n), path, pred, out)) return true;
    if (n.kind == Kind::VirtualList) {
        for (const auto& r : virtual_rows(n)) {
            if (walk(*r, path, pred, out)) return true;
        }
    }
    for (const auto& c : n.children) {
        if (walk(*c, path, pred, out)) return true;
    }
    // Only a failed branch pops, which leaves the path as the caller had it for the next sibling.
    // After a match the path is already copied out.
    path.pop_back();
    return false;
}

Found find(const ElementBase& root, const Pred& pred) {
    Found out;
    std::vector<const Node*> path;
    if (auto r = root.node()) walk(*r, path, pred, out);
    return out;
}

std::string_view shown_text(const Node& n) {
    if (n.kind == Kind::Text) return n.as<TextProps>().content;
    if (n.kind == Kind::Custom) {
        if (const auto& w = n.as<CustomProps>().widget) return w->text();
    }
    return {};
}

// Visits in the same order as `walk`, parents before their content, but has no early stop.
void each(const Node& n, const std::function<void(const Node&)>& f) {
    f(n);
    if (n.kind == Kind::Lazy) each(*lazy_child(n), f);
    if (n.kind == Kind::VirtualList) {
        for (const auto& r : virtual_rows(n)) each(*r, f);
    }
    for (const auto& c : n.children) each(*c, f);
}

}  // namespace

Found find_text(const ElementBase& root, std::string_view text) {
    return find(root, [&](const Node& n) {
        // The kind test matters for an empty `text`: `shown_text` is empty for other kinds too,
        // and the root could match.
        return (n.kind == Kind::Text || n.kind == Kind::Custom) && shown_text(n) == text;
    });
}

// An empty needle matches the first text or custom node, since it is found at position 0 of any
// string.
Found find_text_containing(const ElementBase& root, std::string_view needle) {
    return find(root, [&](const Node& n) {
        return (n.kind == Kind::Text || n.kind == Kind::Custom) &&
               shown_text(n).find(needle) != std::string_view::npos;
    });
}

Found find_button(const ElementBase& root, std::string_view label) {
    return find(root, [&](const Node& n) {
        return n.kind == Kind::Button && n.accessible_name() == label;
    });
}

Found find_field(const ElementBase& root, std::string_view name) {
    return find(root, [&](const Node& n) {
        return (n.kind == Kind::TextInput || n.kind == Kind::TextEditor ||
                n.kind == Kind::PickList) &&
               n.accessible_name() == name;
    });
}

Found find_id(const ElementBase& root, std::string_view id) {
    return find(root, [&](const Node& n) { return n.id == id; });
}

Found find_kind(const ElementBase& root, Kind kind, size_t nth) {
    size_t seen = 0;
    // `seen` goes up only on nodes of the right kind, because `&&` stops before it otherwise.
    // `nth` counts from 0: with 1, the first match compares 0 and fails, the second compares 1 and
    // is returned.
    return find(root, [&](const Node& n) { return n.kind == kind && seen++ == nth; });
}

size_t count_kind(const ElementBase& root, Kind kind) {
    size_t count = 0;
    if (auto r = root.node()) each(*r, [&](const Node& n) { count += n.kind == kind; });
    return count;
}

std::vector<std::string> all_texts(const ElementBase& root) {
    std::vector<std::string> out;
    if (auto r = root.node()) {
        each(*r, [&](const Node& n) {
            if (n.kind == Kind::Text || n.kind == Kind::Custom) {
                auto t = shown_text(n);
                // Copied into a string, so this list outlives the tree.
                if (!t.empty()) out.emplace_back(t);
            }
        });
    }
    return out;
}

std::vector<const Node*> unnamed_interactive(const ElementBase& root) {
    std::vector<const Node*> out;
    if (auto r = root.node()) {
        each(*r, [&](const Node& n) {
            if (n.interactive() && n.accessible_name().empty()) out.push_back(&n);
        });
    }
    return out;
}

bool Found::enabled() const {
    if (!node) return false;
    switch (node->kind) {
        case Kind::Button:
            return !node->as<ButtonProps>().on_press.empty();
        case Kind::TextInput:
            return static_cast<bool>(node->as<TextInputProps>().on_input);
        case Kind::TextEditor:
            return static_cast<bool>(node->as<TextEditorProps>().on_input);
        case Kind::PickList:
            return static_cast<bool>(node->as<PickListProps>().on_select);
        case Kind::Toggler:
            return static_cast<bool>(node->as<TogglerProps>().on_toggle);
        case Kind::Slider:
            return static_cast<bool>(node->as<SliderProps>().on_change);
        // Pane splits and mouse areas land here as well, so they report false even with a handler
        // set.
        default:
            return false;
    }
}

AnyMessage Found::raw_press() const {
    if (!node) return {};
    if (node->kind == Kind::Button) return map_up(node->as<ButtonProps>().on_press, path_up);
    if (node->kind == Kind::MouseArea) return map_up(node->as<MouseAreaProps>().on_press, path_up);
    return {};
}

AnyMessage Found::raw_submit() const {
    if (!node || node->kind != Kind::TextInput) return {};
    return map_up(node->as<TextInputProps>().on_submit, path_up);
}

// `text` is the whole new content of a field, or the chosen option of a pick list, which is not
// checked against its options.
AnyMessage Found::raw_input(std::string text) const {
    if (!node) return {};
    TextMapper f;
    if (node->kind == Kind::TextInput) f = node->as<TextInputProps>().on_input;
    if (node->kind == Kind::TextEditor) f = node->as<TextEditorProps>().on_input;
    if (node->kind == Kind::PickList) f = node->as<PickListProps>().on_select;
    // A field without a handler is read-only and gives an empty message; calling the empty
    // function would throw.
    if (!f) return {};
    return map_up(f(std::move(text)), path_up);
}

AnyMessage Found::raw_toggle(bool on) const {
    if (!node || node->kind != Kind::Toggler) return {};
    const auto& f = node->as<TogglerProps>().on_toggle;
    return f ? map_up(f(on), path_up) : AnyMessage();
}

// `v` reaches the handler as given, without clamping to the slider's range.
AnyMessage Found::raw_value(float v) const {
    if (!node) return {};
    std::function<AnyMessage(float)> f;
    if (node->kind == Kind::Slider) f = node->as<SliderProps>().on_change;
    if (node->kind == Kind::PaneSplit) f = node->as<PaneSplitProps>().on_resize;
    return f ? map_up(f(v), path_up) : AnyMessage();
}

}  // namespace tarnvik::ui::kit
