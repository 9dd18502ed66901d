// The variant name of a message, and the chat view's messages mapped into `Message`.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

std::string_view message_name(const Message& m) {
    return std::visit([](const auto& alt) -> std::string_view { return alt.kName; }, m.v);
}

Message chat_screen_message_to_message(ChatScreenMessage m) {
    using namespace chat_screen_msg;
    return std::visit(
        [](auto&& x) -> Message {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, InputEdited>) {
                return msg::CouncilInputChanged{std::move(x.text)};
            } else if constexpr (std::is_same_v<T, Submit>) {
                return msg::SendCouncilPrompt{};
            } else if constexpr (std::is_same_v<T, Stop>) {
                return msg::CancelAi{};
            } else if constexpr (std::is_same_v<T, Retry>) {
                return msg::RetryAi{};
            } else if constexpr (std::is_same_v<T, Escalate>) {
                return msg::EscalateLast{};
            } else if constexpr (std::is_same_v<T, AttachFile>) {
                return msg::AttachChatFile{};
            } else if constexpr (std::is_same_v<T, DropAttachment>) {
                return msg::ClearChatAttachment{};
            } else if constexpr (std::is_same_v<T, PickBrain>) {
                return msg::ChatBrainPicked{std::move(x.label)};
            } else if constexpr (std::is_same_v<T, OpenBrainsScreen>) {
                return msg::Navigate{Screen::Brains};
            } else if constexpr (std::is_same_v<T, ToggleInspector>) {
                return msg::ToggleChatInspector{};
            } else {
                static_assert(std::is_same_v<T, CopyEntry>);
                return msg::CopyChatMessage{x.index};
            }
        },
        std::move(m.v));
}

}  // namespace tarnvik::ui::state
