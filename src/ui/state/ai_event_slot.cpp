#include "ui/state/ai_event_slot.hpp"

#include <utility>

namespace tarnvik::ui::state {

AiEventSlot new_ai_event_slot() {
    return std::make_shared<AiEventSlotCell>();
}

void install_ai_event_sender(const AiEventSlot& slot, AiEventSender sender) {
    if (!slot) return;
    std::optional<AiEventSender> old;
    {
        std::lock_guard lock(slot->mu);
        old = std::exchange(slot->sender, std::move(sender));
    }
    // The replaced sender is released outside the lock.
}

std::optional<AiEventSender> current_ai_event_sender(const AiEventSlot& slot) {
    if (!slot) return std::nullopt;
    std::lock_guard lock(slot->mu);
    return slot->sender;
}

void send_ai_event_step(const AiEventSlot& slot, Message message) {
    auto sender = current_ai_event_sender(slot);
    if (!sender) return;
    // A closed channel hands the message back as a failed send; it is dropped.
    (void)sender->send(std::move(message));
}

void forward_ai_event_task(const AiEventSlot& slot, std::string& pending, uint64_t request) {
    if (pending.empty()) return;
    std::string text = std::exchange(pending, std::string());
    send_ai_event_step(slot, msg::Chat{chat::chat_msg::AiToken{request, std::move(text)}});
}

}  // namespace tarnvik::ui::state
