/*
 * Provides two pull-based event streams: one replays a ready list, the other runs a producer on a
 * worker pool and passes its events over a channel. The pool gets the producer at the first pull,
 * not at construction. In both, an empty result from next() means the end.
 */
#include "ai/stream/brain_stream.hpp"

#include <utility>

namespace tarnvik::ai {
namespace {

class EventsStream final : public BrainStream {
  public:
    explicit EventsStream(std::vector<ChatStreamEvent> events) : events_(std::move(events)) {}
    std::optional<ChatStreamEvent> next() override {
        if (pos_ >= events_.size()) return std::nullopt;
        return std::move(events_[pos_++]);
    }

  private:
    std::vector<ChatStreamEvent> events_;
    size_t pos_ = 0;
};

class ProducerStream final : public BrainStream {
  public:
    ProducerStream(runtime::PoolKind pool, runtime::CancelHandle cancel, StreamProducer producer)
        : pool_(pool), cancel_(std::move(cancel)), producer_(std::move(producer)) {}

    std::optional<ChatStreamEvent> next() override {
        if (!started_) {
            // Set before the cancel test, so a stream cancelled before its first pull does not
            // submit its producer on a later one either.
            started_ = true;
            if (cancel_.is_cancelled()) return std::nullopt;
            auto ch = runtime::unbounded_channel<ChatStreamEvent>();
            rx_ = std::move(ch.rx);
            // The task owns the producer, the sender and its own cancel handle, so it does not
            // touch this object, which may be gone first.
            runtime::pool_for(pool_).submit(
                [producer = std::move(producer_), tx = std::move(ch.tx),
                 cancel = cancel_]() mutable { producer(std::move(tx), cancel); });
        }
        if (!rx_) return std::nullopt;
        auto r = rx_.recv(cancel_);
        if (r.status != runtime::RecvStatus::Item) return std::nullopt;
        return std::move(*r.item);
    }

  private:
    runtime::PoolKind pool_;
    runtime::CancelHandle cancel_;
    StreamProducer producer_;
    bool started_ = false;
    runtime::Receiver<ChatStreamEvent> rx_;
};

}  // namespace

BrainStreamPtr events_stream(std::vector<ChatStreamEvent> events) {
    return std::make_unique<EventsStream>(std::move(events));
}

BrainStreamPtr producer_stream(runtime::PoolKind pool, runtime::CancelHandle cancel,
                               StreamProducer producer) {
    return std::make_unique<ProducerStream>(pool, std::move(cancel), std::move(producer));
}

// Blocks until next() gives none; a Done or Failed event is kept in the list and does not itself
// stop the loop.
std::vector<ChatStreamEvent> drain(BrainStream& s) {
    std::vector<ChatStreamEvent> out;
    while (auto e = s.next()) out.push_back(std::move(*e));
    return out;
}

}  // namespace tarnvik::ai
