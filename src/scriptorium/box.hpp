#pragma once
// A heap box with value semantics: copying copies the boxed value into a new box, an empty
// box copies without allocating. Used for the finished research bundle inside a progress
// item, so that progress items stay small while most of them carry no bundle.
#include <memory>
#include <utility>

namespace tarnvik::scriptorium {

template <class T>
class Box {
  public:
    Box() = default;
    explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    explicit operator bool() const { return p_ != nullptr; }
    bool has_value() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    const T* get() const { return p_.get(); }
    void reset() { p_.reset(); }

  private:
    std::unique_ptr<T> p_;
};

}  // namespace tarnvik::scriptorium
