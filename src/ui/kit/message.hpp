#pragma once
// Messages travel through the view tree as type-erased values: a button holds the message
// it emits, a map node turns one message type into another. `AnyMessage` is that value; the
// typed `Element<M>` and `Subscription<M>` keep the type at compile time around it.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarnvik::ui::kit {

// The message type of an element that emits nothing. Such an element fits into a tree of
// any message type.
struct Never {
    bool operator==(const Never&) const = default;
};

namespace detail {
template <class T>
const void* type_key() {
    static const char key = 0;
    return &key;
}
}  // namespace detail

class AnyMessage {
  public:
    AnyMessage() = default;

    template <class M>
    static AnyMessage of(M message) {
        AnyMessage a;
        a.value_ = std::make_shared<const std::decay_t<M>>(std::move(message));
        a.type_ = detail::type_key<std::decay_t<M>>();
        return a;
    }

    bool empty() const { return value_ == nullptr; }
    explicit operator bool() const { return value_ != nullptr; }

    template <class M>
    bool is() const {
        return type_ == detail::type_key<M>();
    }
    // The message when it is an M, else null.
    template <class M>
    const M* get() const {
        return is<M>() ? static_cast<const M*>(value_.get()) : nullptr;
    }

  private:
    std::shared_ptr<const void> value_;
    const void* type_ = nullptr;
};

// Turns the message of a mapped subtree into the message of its parent.
using Mapper = std::function<AnyMessage(const AnyMessage&)>;

template <class F, class M>
Mapper make_mapper(F f) {
    return [f = std::move(f)](const AnyMessage& in) -> AnyMessage {
        const M* m = in.get<M>();
        if (!m) return {};
        return AnyMessage::of(f(*m));
    };
}

// The message type of a tree holding parts of types A and B: Never joins anything.
template <class A, class B>
struct JoinMessage {
    static_assert(std::is_same_v<A, B>,
                  "one view tree carries one message type; map the part first");
    using type = A;
};
template <class B>
struct JoinMessage<Never, B> {
    using type = B;
};
template <class A>
struct JoinMessage<A, Never> {
    using type = A;
};
template <>
struct JoinMessage<Never, Never> {
    using type = Never;
};
template <class... Ms>
struct JoinAll {
    using type = Never;
};
template <class M, class... Ms>
struct JoinAll<M, Ms...> {
    using type = typename JoinMessage<M, typename JoinAll<Ms...>::type>::type;
};

}  // namespace tarnvik::ui::kit
