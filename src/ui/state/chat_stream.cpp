// One overload per chat stream event: an event without one does not compile.
#include "ui/state/chat_stream.hpp"

#include <utility>

namespace tarnvik::ui::state {
namespace {

namespace cs = chat::chat_stream_msg;

// Converts the events of the chat's stream into the shell's messages.
// chat_stream_message_to_message visits the alternative an event holds and overload resolution
// picks the matching as_message, which carries the fields over and moves the larger ones. Most
// events keep their request number, by which a late one can be told from the current turn's.
Message as_message(cs::AiToken m) {
    return msg::AiToken{m.request, std::move(m.text)};
}
Message as_message(cs::AiLoadProgress m) {
    return msg::AiLoadProgress{m.request, std::move(m.progress)};
}
Message as_message(cs::AiContextPlanned m) {
    return msg::AiContextPlanned{m.request, std::move(m.plan)};
}
Message as_message(cs::AiMetrics m) {
    return msg::AiMetrics{m.request, std::move(m.metrics)};
}
Message as_message(cs::AiFallback m) {
    return msg::AiFallback{m.request, std::move(m.label)};
}
Message as_message(cs::AiDone m) {
    return msg::AiDone{m.request, std::move(m.cut_off)};
}
Message as_message(cs::AiFailed m) {
    return msg::AiFailed{m.request, std::move(m.error)};
}
Message as_message(cs::AiForwarderFinished m) {
    return msg::AiForwarderFinished{m.request};
}
Message as_message(cs::CouncilRecall m) {
    // Carries a count and no request number, so it cannot be matched to a particular request.
    return msg::CouncilRecall{m.count};
}
Message as_message(cs::ZuvezaReceipt m) {
    return msg::ZuvezaReceipt{m.request, m.sent_tokens, m.baseline_tokens};
}
Message as_message(cs::ChatPromptStored m) {
    return msg::ChatPromptStored{m.request, std::move(m.session_id), std::move(m.message_id),
                                 std::move(m.not_stored)};
}

}  // namespace

Message chat_stream_message_to_message(chat::ChatStreamMessage m) {
    // The event is taken by value and moved into the visitor, so its texts pass on without a copy.
    return std::visit([](auto&& one) { return as_message(std::forward<decltype(one)>(one)); },
                      std::move(m.v));
}

}  // namespace tarnvik::ui::state
