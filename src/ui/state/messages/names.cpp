// Variant names of the one-byte enums, as the diagnostic text form prints them, and the
// small helpers of the message types.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

std::string_view memory_kind_variant_name(MemoryKind k) {
    switch (k) {
        case MemoryKind::Episode:
            return "Episode";
        case MemoryKind::Fact:
            return "Fact";
        case MemoryKind::Preference:
            return "Preference";
        case MemoryKind::Decision:
            return "Decision";
        case MemoryKind::Task:
            return "Task";
    }
    return "?";
}

std::string_view seat_phase_variant_name(SeatPhase p) {
    switch (p) {
        case SeatPhase::Waiting:
            return "Waiting";
        case SeatPhase::Running:
            return "Running";
        case SeatPhase::Complete:
            return "Complete";
        case SeatPhase::Failed:
            return "Failed";
    }
    return "?";
}

std::string_view brains_tab_variant_name(BrainsTab t) {
    return t == BrainsTab::Mine ? "Mine" : "Store";
}

std::string_view model_goal_variant_name(ModelGoal g) {
    switch (g) {
        case ModelGoal::Chat:
            return "Chat";
        case ModelGoal::Code:
            return "Code";
        case ModelGoal::Reasoning:
            return "Reasoning";
        case ModelGoal::Multilingual:
            return "Multilingual";
        case ModelGoal::Light:
            return "Light";
        case ModelGoal::Exotic:
            return "Exotic";
        case ModelGoal::Uncensored:
            return "Uncensored";
        case ModelGoal::Vision:
            return "Vision";
        case ModelGoal::Image:
            return "Image";
    }
    return "?";
}

std::string_view council_mode_variant_name(CouncilMode m) {
    switch (m) {
        case CouncilMode::Geral:
            return "Geral";
        case CouncilMode::Code:
            return "Code";
        case CouncilMode::Council:
            return "Council";
        case CouncilMode::Scriptorium:
            return "Scriptorium";
    }
    return "?";
}

std::string_view theme_mode_variant_name(ThemeMode m) {
    return m == ThemeMode::Light ? "Light" : "Dark";
}

std::string_view command_target_variant_name(CommandTarget t) {
    switch (t) {
        case CommandTarget::Chat:
            return "Chat";
        case CommandTarget::Council:
            return "Council";
        case CommandTarget::Scriptorium:
            return "Scriptorium";
        case CommandTarget::Quorvandi:
            return "Quorvandi";
        case CommandTarget::Brains:
            return "Brains";
        case CommandTarget::Zuveza:
            return "Zuveza";
    }
    return "?";
}

const std::string& ChatAttachment::name() const {
    if (const auto* img = std::get_if<chat_attachment::Image>(&v)) return img->image.name;
    return std::get<chat_attachment::File>(v).name;
}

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
