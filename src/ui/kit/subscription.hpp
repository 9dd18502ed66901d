#pragma once
// `Subscription<M>`: the sources of messages that are not widget actions or task results,
// declared from state after every update. The host keeps a subscription running while one
// with the same identity is declared again, stops the ones that disappear and starts new
// ones. Kinds: a channel the host creates (its sender handed out once at start), a stream
// from a shared receiver, an interval timer, and a key-and-window listener.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/channel.hpp"
#include "ui/kit/events.hpp"
#include "ui/kit/message.hpp"

namespace tarnvik::ui::kit {

// The erased form the host works with.
struct SubscriptionItem {
    enum class Type : uint8_t { Channel, Receiver, Interval, Events };
    Type type = Type::Interval;
    std::string identity;
    // Channel: creates the channel when started and hands its sender to `on_start`; returns
    // the drain (take every waiting message; false once the channel is finished) and how to
    // set its waker.
    struct Source {
        std::function<std::vector<AnyMessage>()> drain;
        std::function<bool()> finished;
        std::function<void(std::function<void()>)> set_waker;
    };
    std::function<Source()> start;
    std::chrono::milliseconds interval{0};
    std::function<AnyMessage(std::chrono::steady_clock::time_point)> on_tick;
    std::function<AnyMessage(const Event&)> on_event;
    std::vector<Mapper> mappers;  // applied in order to every message

    AnyMessage map(AnyMessage m) const {
        for (const auto& f : mappers) {
            if (m.empty()) break;
            m = f(m);
        }
        return m;
    }
};

template <class M>
class Subscription {
  public:
    using Message = M;

    static Subscription none() { return Subscription(); }

    static Subscription batch(std::vector<Subscription> subs) {
        Subscription out;
        for (auto& s : subs) {
            for (auto& i : s.items_) out.items_.push_back(std::move(i));
        }
        return out;
    }

    // A channel of capacity `capacity` (0: unbounded) that the host creates once when the
    // subscription starts; `on_start` gets its sender; every message sent into it arrives
    // in sending order.
    static Subscription channel(std::string identity, size_t capacity,
                                std::function<void(runtime::Sender<M>)> on_start) {
        SubscriptionItem item;
        item.type = SubscriptionItem::Type::Channel;
        item.identity = "channel:" + identity;
        item.start = [capacity, on_start = std::move(on_start)]() {
            auto pair = capacity == 0 ? runtime::unbounded_channel<M>()
                                      : runtime::bounded_channel<M>(capacity);
            auto rx = std::make_shared<runtime::Receiver<M>>(std::move(pair.rx));
            on_start(std::move(pair.tx));
            return source_of(rx, [](M m) { return m; });
        };
        Subscription s;
        s.items_.push_back(std::move(item));
        return s;
    }

    // Every item of a receiver shared with its producer, mapped by `f`. The identity is the
    // text together with the receiver's address, so a new receiver is a new stream. When
    // its senders are gone the stream yields nothing more.
    template <class T, class F>
    static Subscription receiver(std::string identity, std::shared_ptr<runtime::Receiver<T>> rx,
                                 F f) {
        SubscriptionItem item;
        item.type = SubscriptionItem::Type::Receiver;
        item.identity =
            "receiver:" + identity + "@" + std::to_string(reinterpret_cast<uintptr_t>(rx.get()));
        item.start = [rx, f = std::move(f)]() { return source_of(rx, f); };
        Subscription s;
        s.items_.push_back(std::move(item));
        return s;
    }

    // A tick every `interval`; the identity is the interval (and an optional tag).
    template <class F>
    static Subscription every(std::chrono::milliseconds interval, F on_tick, std::string tag = {}) {
        SubscriptionItem item;
        item.type = SubscriptionItem::Type::Interval;
        item.identity = "every:" + std::to_string(interval.count()) + ":" + tag;
        item.interval = interval;
        item.on_tick = [on_tick = std::move(on_tick)](std::chrono::steady_clock::time_point t) {
            return AnyMessage::of(on_tick(t));
        };
        Subscription s;
        s.items_.push_back(std::move(item));
        return s;
    }

    // Every key press (also those a focused field used) and window event, given to a plain
    // function; its address is the identity.
    static Subscription events(std::optional<M> (*listener)(const Event&)) {
        SubscriptionItem item;
        item.type = SubscriptionItem::Type::Events;
        item.identity = "events:" + std::to_string(reinterpret_cast<uintptr_t>(listener));
        item.on_event = [listener](const Event& e) -> AnyMessage {
            auto m = listener(e);
            return m ? AnyMessage::of(std::move(*m)) : AnyMessage();
        };
        Subscription s;
        s.items_.push_back(std::move(item));
        return s;
    }

    template <class F>
    auto map(F f) && {
        using N = std::invoke_result_t<F, M>;
        Subscription<N> out;
        auto mapper = make_mapper<F, M>(std::move(f));
        for (auto& i : items_) {
            i.mappers.push_back(mapper);
            out.push_item(std::move(i));
        }
        return out;
    }

    const std::vector<SubscriptionItem>& items() const { return items_; }
    std::vector<SubscriptionItem> take_items() && { return std::move(items_); }
    void push_item(SubscriptionItem i) { items_.push_back(std::move(i)); }

  private:
    template <class T, class F>
    static SubscriptionItem::Source source_of(std::shared_ptr<runtime::Receiver<T>> rx, F f) {
        SubscriptionItem::Source src;
        src.drain = [rx, f]() {
            std::vector<AnyMessage> out;
            while (auto item = rx->try_recv()) out.push_back(AnyMessage::of(f(std::move(*item))));
            return out;
        };
        src.finished = [rx]() { return rx->is_finished(); };
        src.set_waker = [rx](std::function<void()> w) { rx->set_waker(std::move(w)); };
        return src;
    }
    std::vector<SubscriptionItem> items_;
};

}  // namespace tarnvik::ui::kit
