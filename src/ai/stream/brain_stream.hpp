#pragma once
// A brain stream: a lazy, pull-based sequence of ChatStreamEvent. Opening one starts no
// work; the first next() does. Destroying a stream abandons its work (a transfer is
// aborted, a worker sees its channel closed).
#include <functional>
#include <memory>
#include <optional>

#include "ai/stream/chat_types.hpp"
#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"
#include "runtime/pool.hpp"

namespace tarnvik::ai {

class BrainStream {
  public:
    virtual ~BrainStream() = default;
    // Waits for the next event; none when the stream has ended (also after a cancel).
    virtual std::optional<ChatStreamEvent> next() = 0;
};

using BrainStreamPtr = std::unique_ptr<BrainStream>;

// A stream with a fixed list of events (the one-event failure streams of route choice).
BrainStreamPtr events_stream(std::vector<ChatStreamEvent> events);

// A stream fed by a producer that runs on `pool` once the stream is first pulled. The
// producer sends into an unbounded channel (it never waits on the consumer) and finishes
// by returning; sends fail quietly once the stream is gone. The stream waits for the next
// item and for the cancel at once and ends without an event on cancel.
using StreamProducer = std::function<void(runtime::Sender<ChatStreamEvent>, runtime::CancelHandle)>;
BrainStreamPtr producer_stream(runtime::PoolKind pool, runtime::CancelHandle cancel,
                               StreamProducer producer);

// Pulls every event until the end; for tests and simple consumers.
std::vector<ChatStreamEvent> drain(BrainStream& s);

}  // namespace tarnvik::ai
