// The variant name of a message, and the chat view's messages mapped into `Message`.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

// Visits only the outer variant, so a wrapped screen message yields its wrapper's name and not
// that of the inner message.
std::string_view message_name(const Message& m) {
    // The return type is spelled out because std::visit needs the same result type from every
    // alternative; an alternative without `kName` fails to compile here.
    return std::visit([](const auto& alt) -> std::string_view { return alt.kName; }, m.v);
}

Message chat_screen_message_to_message(chat::ChatScreenMessage m) {
    using namespace chat::chat_screen_msg;
    namespace cm = chat::chat_msg;
    // Visiting `std::move(m.v)` hands the lambda an rvalue, so the strings below are moved out of
    // the by-value parameter without a copy. The fixed `Message` return type lets branches build
    // different wrappers.
    return std::visit(
        [](auto&& x) -> Message {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, InputEdited>) {
                return msg::Chat{cm::CouncilInputChanged{std::move(x.text)}};
            } else if constexpr (std::is_same_v<T, Submit>) {
                return msg::Chat{cm::SendCouncilPrompt{}};
            } else if constexpr (std::is_same_v<T, Stop>) {
                return msg::Chat{cm::CancelAi{}};
            } else if constexpr (std::is_same_v<T, Retry>) {
                return msg::Chat{cm::RetryAi{}};
            } else if constexpr (std::is_same_v<T, Escalate>) {
                return msg::Chat{cm::EscalateLast{}};
            } else if constexpr (std::is_same_v<T, AttachFile>) {
                return msg::Chat{cm::AttachChatFile{}};
            } else if constexpr (std::is_same_v<T, DropAttachment>) {
                return msg::Chat{cm::ClearChatAttachment{}};
            } else if constexpr (std::is_same_v<T, PickBrain>) {
                return msg::Chat{cm::ChatBrainPicked{std::move(x.label)}};
            } else if constexpr (std::is_same_v<T, OpenBrainsScreen>) {
                // The one branch that leaves the chat: it becomes a shell navigation and not a
                // `msg::Chat`.
                return msg::Navigate{common::Screen::Brains};
            } else if constexpr (std::is_same_v<T, ToggleInspector>) {
                return msg::Chat{cm::ToggleChatInspector{}};
            } else {
                // Keeps the chain exhaustive: a twelfth alternative would land in this branch and
                // stop the build.
                static_assert(std::is_same_v<T, CopyEntry>);
                return msg::Chat{cm::CopyChatMessage{x.index}};
            }
        },
        std::move(m.v));
}

}  // namespace tarnvik::ui::state
