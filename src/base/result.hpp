/*
 * Carries either a value or an error through a return type. A plain value converts to a success;
 * Err wraps an error in Unexpected, which converts to a Result whose error type can be built from
 * it. Accessors only assert the state, so callers test first, and TARNVIK_TRY does that test and
 * returns the error from the enclosing function.
 */
#pragma once
// A small `Result<T, E>`: g++ 12 has no std::expected. Errors are values; no exception
// crosses a module boundary.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace tarnvik {

template <class E>
struct Unexpected {
    E error;
};

// The decayed type makes Unexpected own its error: an lvalue is copied in, an rvalue moved.
template <class E>
Unexpected<std::decay_t<E>> Err(E&& e) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}
// A string literal prefers this overload to the template, so it arrives as an Error and not as a
// character pointer.
inline Unexpected<Error> Err(const char* text) {
    return Unexpected<Error>{Error(text)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    // Lets a value be built in place from whatever T can be constructed from. Result itself is
    // excluded, since this forwarding constructor would otherwise beat the copy constructor for a
    // non-const Result.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
    template <class G>
    Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}  // NOLINT

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    bool ok() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    // The reference points into this Result, so one taken from a temporary must be used or moved
    // from before the full expression ends.
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        assert(!has_value());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

    // Copies the held value, even when called on a temporary.
    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    // The constructors pick the alternative by index, not by type, so T and E may be the same
    // type.
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> u) : err_(E(std::move(u.error))), failed_(true) {}  // NOLINT

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    bool ok() const { return has_value(); }
    void value() const { assert(has_value()); }
    E& error() & {
        assert(failed_);
        return err_;
    }
    const E& error() const& {
        assert(failed_);
        return err_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(err_);
    }

  private:
    // A success holds a default-made E here, so E must be default constructible; `failed_` alone
    // decides the state.
    E err_{};
    bool failed_ = false;
};

using Status = Result<void, Error>;

inline Status Ok() {
    return {};
}

}  // namespace tarnvik

// Propagates the error of an expression yielding a Result; evaluates to nothing.
#define TARNVIK_TRY(expr)                                                      \
    do {                                                                       \
        auto&& _tarnvik_r = (expr);                                            \
        if (!_tarnvik_r) return ::tarnvik::Err(std::move(_tarnvik_r).error()); \
    } while (0)
