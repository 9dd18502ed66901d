// The update dispatch: every alternative of a sum type reaches its own arm, and an arm set
// that misses an alternative is told apart at compile time (so `dispatch` refuses it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ui/kit/dispatch.hpp"

namespace kit = tarnvik::ui::kit;

// A named namespace: the arm sets below that only the check looks at stay undefined.
namespace kit_dispatch_test {

struct Typed {
    std::string text;
};
struct Cleared {};
struct Owned {
    std::unique_ptr<int> value;
};

struct Sum {
    using Variant = std::variant<Typed, Cleared, Owned>;
    Variant v;
};

struct Counter {
    std::string text;
    int cleared = 0;
    int owned = 0;
};

struct Other {};

std::string arm(Counter& s, Typed m) {
    s.text = std::move(m.text);
    return "typed";
}
std::string arm(Counter& s, Cleared) {
    ++s.cleared;
    s.text.clear();
    return "cleared";
}
std::string arm(Counter& s, Owned m) {
    s.owned = *m.value;
    return "owned";
}

constexpr auto kArms = [](Counter& s, auto&& m) -> decltype(arm(s, std::forward<decltype(m)>(m))) {
    return arm(s, std::forward<decltype(m)>(m));
};

// Arm sets that only the check looks at: declared, never defined.
namespace partial {
// No arm for `Owned`.
std::string arm(Counter& s, Typed m);
std::string arm(Counter& s, Cleared m);
}  // namespace partial

struct PartialArms {
    template <class M>
    auto operator()(Counter& s, M&& m) const -> decltype(partial::arm(s, std::forward<M>(m)));
};

namespace elsewhere {
// Every alternative, but over another state.
std::string arm(Other& s, Typed m);
std::string arm(Other& s, Cleared m);
std::string arm(Other& s, Owned m);
}  // namespace elsewhere

struct OtherArms {
    template <class S, class M>
    auto operator()(S& s, M&& m) const -> decltype(elsewhere::arm(s, std::forward<M>(m)));
};

// What `dispatch` asserts before it visits: a full set passes, a set with a gap or over
// another state does not.
static_assert(kit::kArmsCover<decltype(kArms), Counter, Sum>);
static_assert(kit::kArmsCover<decltype(kArms), Counter, Sum&&>);
static_assert(!kit::kArmsCover<PartialArms, Counter, Sum>);
static_assert(!kit::kArmsCover<OtherArms, Counter, Sum>);
static_assert(kit::kArmsCover<OtherArms, Other, Sum>);

TEST(KitDispatch, EachAlternativeReachesItsOwnArm) {
    Counter s;
    EXPECT_EQ(kit::dispatch(s, Sum{Typed{"rascunho"}}, kArms), "typed");
    EXPECT_EQ(s.text, "rascunho");
    EXPECT_EQ(kit::dispatch(s, Sum{Cleared{}}, kArms), "cleared");
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.cleared, 1);
    // A move-only payload travels into its arm.
    Sum owned{Owned{std::make_unique<int>(7)}};
    EXPECT_EQ(kit::dispatch(s, std::move(owned), kArms), "owned");
    EXPECT_EQ(s.owned, 7);
    EXPECT_EQ(s.cleared, 1);
}

}  // namespace kit_dispatch_test
