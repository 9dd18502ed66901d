#pragma once
// The AI event slot: the shared cell through which code off the GUI thread finds the
// sender of the "ai-stream" channel. The subscription installs the sender when it starts the
// channel; the chat request task takes a copy for each event and drops the event while the
// slot is empty. The mutex is held only to copy or replace the sender.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/channel.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

// The identity and capacity of the chat stream channel.
inline constexpr std::string_view kAiStreamId = "ai-stream";
inline constexpr size_t kAiStreamCapacity = 128;

using AiEventSender = runtime::Sender<Message>;

struct AiEventSlotCell {
    std::mutex mu;
    std::optional<AiEventSender> sender;
};
using AiEventSlot = std::shared_ptr<AiEventSlotCell>;

// A new slot holding no sender.
AiEventSlot new_ai_event_slot();

// Stores `sender`, dropping the one stored before.
void install_ai_event_sender(const AiEventSlot& slot, AiEventSender sender);

// A copy of the stored sender, or none while the slot is empty.
std::optional<AiEventSender> current_ai_event_sender(const AiEventSlot& slot);

// Delivers one message into the channel: dropped when the slot is empty or the channel is
// closed; otherwise waits while the channel is full. Runs off the GUI thread.
void send_ai_event_step(const AiEventSlot& slot, Message message);

// Flushes a request's pending token text as one AiToken (nothing when it is empty) and
// leaves the pending text empty.
void forward_ai_event_task(const AiEventSlot& slot, std::string& pending, uint64_t request);

}  // namespace tarnvik::ui::state
