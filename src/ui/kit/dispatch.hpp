#pragma once
// How an update hands a message to its handler: visit the sum type's variant and call the
// screen's arm set, one `arm(State&, ns::X)` overload per alternative. An alternative
// without an arm is a compile error, never a message silently dropped; one that does
// nothing on purpose gets an empty arm saying why.
//
// The arm overloads live in each screen's own namespace, where the kit's lookup cannot
// reach them, so the screen passes them in as one callable with a detecting return type:
//
//   constexpr auto kArms = [](PanelsState& s, auto&& m)
//       -> decltype(arms::arm(s, std::forward<decltype(m)>(m))) {
//       return arms::arm(s, std::forward<decltype(m)>(m));
//   };
//   return kit::dispatch(s, std::move(message), kArms);
//
// A sum type is a struct whose `v` is a `std::variant` named by its `Variant` alias.
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnvik::ui::kit {

template <class Arms, class State, class Variant>
struct ArmsCoverVariant : std::false_type {};

template <class Arms, class State, class... Alt>
struct ArmsCoverVariant<Arms, State, std::variant<Alt...>>
    : std::bool_constant<(std::is_invocable_v<const Arms&, State&, Alt&&> && ...)> {};

// True when `arms` takes every alternative of the sum type `Sum` with a `State&`.
template <class Arms, class State, class Sum>
inline constexpr bool kArmsCover =
    ArmsCoverVariant<Arms, State, typename std::remove_cvref_t<Sum>::Variant>::value;

// Calls the arm of the alternative `m` holds; every arm returns the same type.
template <class State, class Sum, class Arms>
decltype(auto) dispatch(State& s, Sum&& m, const Arms& arms) {
    static_assert(kArmsCover<Arms, State, Sum>, "a message alternative has no arm");
    return std::visit(
        [&](auto&& x) -> decltype(auto) { return arms(s, std::forward<decltype(x)>(x)); },
        std::forward<Sum>(m).v);
}

}  // namespace tarnvik::ui::kit
