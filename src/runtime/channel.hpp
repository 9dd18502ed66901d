#pragma once
// Multi-producer, single-consumer channels. Bounded ones (capacity > 0) make a sender wait
// while the buffer is full: the "ai-stream" channel of the shell holds 128 events. An
// unbounded one (capacity 0) never makes a sender wait, so a generation worker is never
// held up by its consumer. The receiver may set a waker that runs after every send and on
// close, which is how the GUI thread learns that items are waiting without blocking on them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/cancel.hpp"

namespace tarnvik::runtime {

enum class TrySend { Sent, Full, Closed };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
    explicit ChannelState(size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    size_t capacity;  // 0 = unbounded
    size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> waker;

    bool full() const { return capacity != 0 && items.size() >= capacity; }
    void wake() {
        std::function<void()> w;
        {
            std::lock_guard lock(mu);
            w = waker;
        }
        if (w) w();
    }
};
}  // namespace detail

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { detach(); }

    explicit operator bool() const { return s_ != nullptr; }

    // Waits while the channel is full. False when the receiver is gone.
    bool send(T value) const { return send_impl(std::move(value), nullptr); }

    // Like send, but gives up (false) when `cancel` is set while waiting for room.
    bool send(T value, const CancelHandle& cancel) const {
        return send_impl(std::move(value), &cancel);
    }

    TrySend try_send(T value) const {
        if (!s_) return TrySend::Closed;
        {
            std::lock_guard lock(s_->mu);
            if (!s_->receiver_alive) return TrySend::Closed;
            if (s_->full()) return TrySend::Full;
            s_->items.push_back(std::move(value));
        }
        s_->not_empty.notify_one();
        s_->wake();
        return TrySend::Sent;
    }

    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lock(s_->mu);
        return !s_->receiver_alive;
    }

  private:
    bool send_impl(T value, const CancelHandle* cancel) const {
        if (!s_) return false;
        uint64_t waker_id = 0;
        auto state = s_;
        if (cancel)
            waker_id = cancel->add_waker([state] {
                // Taking the lock orders this wake-up after the waiter's predicate check.
                { std::lock_guard l(state->mu); }
                state->not_full.notify_all();
            });
        bool sent = false;
        {
            std::unique_lock lock(s_->mu);
            s_->not_full.wait(lock, [&] {
                return !s_->receiver_alive || !s_->full() || (cancel && cancel->is_cancelled());
            });
            if (s_->receiver_alive && !s_->full()) {
                s_->items.push_back(std::move(value));
                sent = true;
            }
        }
        if (cancel) cancel->remove_waker(waker_id);
        if (sent) {
            s_->not_empty.notify_one();
            s_->wake();
        }
        return sent;
    }
    void attach() {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        ++s_->senders;
    }
    void detach() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lock(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) {
            s_->not_empty.notify_all();
            s_->wake();
        }
        s_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// What a receive gave: an item, the end of the channel (every sender gone and nothing
// left), a cancel, or (for timed receives) nothing yet.
enum class RecvStatus { Item, Closed, Cancelled, TimedOut };

template <class T>
struct Received {
    RecvStatus status = RecvStatus::Closed;
    std::optional<T> item;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ~Receiver() { close(); }

    explicit operator bool() const { return s_ != nullptr; }

    // Waits for an item; none once every sender is gone and the buffer is empty.
    std::optional<T> recv() { return recv_impl(nullptr, std::nullopt).item; }

    // Waits for an item or the cancel, whichever comes first.
    Received<T> recv(const CancelHandle& cancel) { return recv_impl(&cancel, std::nullopt); }

    Received<T> recv_for(std::chrono::milliseconds d) { return recv_impl(nullptr, d); }
    Received<T> recv_for(std::chrono::milliseconds d, const CancelHandle& cancel) {
        return recv_impl(&cancel, d);
    }

    std::optional<T> try_recv() {
        if (!s_) return std::nullopt;
        std::optional<T> out;
        {
            std::lock_guard lock(s_->mu);
            if (s_->items.empty()) return std::nullopt;
            out.emplace(std::move(s_->items.front()));
            s_->items.pop_front();
        }
        s_->not_full.notify_one();
        return out;
    }

    // True once every sender is gone and nothing is left to read.
    bool is_finished() const {
        if (!s_) return true;
        std::lock_guard lock(s_->mu);
        return s_->senders == 0 && s_->items.empty();
    }

    size_t pending() const {
        if (!s_) return 0;
        std::lock_guard lock(s_->mu);
        return s_->items.size();
    }

    // Runs after every send and when the last sender goes. It must not block; it runs on
    // the sending thread.
    void set_waker(std::function<void()> w) {
        if (!s_) return;
        std::lock_guard lock(s_->mu);
        s_->waker = std::move(w);
    }

    // Drops the receiving end: pending and later sends fail, buffered items are discarded.
    void close() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mu);
            s_->receiver_alive = false;
            s_->items.clear();
            s_->waker = nullptr;
        }
        s_->not_full.notify_all();
        s_.reset();
    }

  private:
    Received<T> recv_impl(const CancelHandle* cancel, std::optional<std::chrono::milliseconds> d) {
        Received<T> r;
        if (!s_) return r;
        uint64_t waker_id = 0;
        auto state = s_;
        if (cancel)
            waker_id = cancel->add_waker([state] {
                { std::lock_guard l(state->mu); }
                state->not_empty.notify_all();
            });
        {
            std::unique_lock lock(s_->mu);
            auto ready = [&] {
                return !s_->items.empty() || s_->senders == 0 || (cancel && cancel->is_cancelled());
            };
            bool ok = true;
            if (d) {
                ok = s_->not_empty.wait_for(lock, *d, ready);
            } else {
                s_->not_empty.wait(lock, ready);
            }
            if (!s_->items.empty() && !(cancel && cancel->is_cancelled())) {
                r.status = RecvStatus::Item;
                r.item.emplace(std::move(s_->items.front()));
                s_->items.pop_front();
            } else if (cancel && cancel->is_cancelled()) {
                r.status = RecvStatus::Cancelled;
            } else if (!ok) {
                r.status = RecvStatus::TimedOut;
            } else {
                r.status = RecvStatus::Closed;
            }
        }
        if (cancel) cancel->remove_waker(waker_id);
        if (r.status == RecvStatus::Item) s_->not_full.notify_one();
        return r;
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
struct ChannelPair {
    Sender<T> tx;
    Receiver<T> rx;
};

// A bounded channel of `capacity` items (capacity > 0).
template <class T>
ChannelPair<T> bounded_channel(size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
ChannelPair<T> unbounded_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace tarnvik::runtime
