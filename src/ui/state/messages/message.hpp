#pragma once
// `Message`: the one event type of the GUI loop. Every user action, key shortcut, window
// event, timer tick, background result and chat stream event reaches the application as one
// `Message`, and the one update function consumes it. Variants are declared in a fixed
// order; nothing is stored or sent by variant number. A value owns its payload, so copying
// deep-copies it; shared handles inside (the research worker) are shared.
//
// The diagnostic text form (message_debug.hpp) prints "<redacted>" for typed keys: a
// message is never logged whole.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ai/stream/chat_types.hpp"
#include "ui/state/messages/screen_messages.hpp"

namespace tarnvik::ui::state {

// Every user action, shortcut, window event, tick, background result and chat stream event.
namespace msg {
struct Navigate {
    Screen screen;
    template <class V>
    void fields(V& v) const {
        v(screen);
    }
    static constexpr std::string_view kName = "Navigate";
};
struct InputChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "InputChanged";
};
struct SendRequest {
    static constexpr std::string_view kName = "SendRequest";
};
struct ToggleTheme {
    static constexpr std::string_view kName = "ToggleTheme";
};
struct WindowFocusChanged {
    bool focused = false;
    template <class V>
    void fields(V& v) const {
        v(focused);
    }
    static constexpr std::string_view kName = "WindowFocusChanged";
};
struct ToggleSidebar {
    static constexpr std::string_view kName = "ToggleSidebar";
};
struct ToggleNavGroup {
    size_t index = 0;
    template <class V>
    void fields(V& v) const {
        v(index);
    }
    static constexpr std::string_view kName = "ToggleNavGroup";
};
struct PaneResized {
    PaneResizeEvent event;
    template <class V>
    void fields(V& v) const {
        v(event);
    }
    static constexpr std::string_view kName = "PaneResized";
};
struct WindowResized {
    float width = 0.0f;
    template <class V>
    void fields(V& v) const {
        v(width);
    }
    static constexpr std::string_view kName = "WindowResized";
};
struct ResetSidebarWidth {
    static constexpr std::string_view kName = "ResetSidebarWidth";
};
struct CouncilModeChanged {
    CouncilMode mode;
    template <class V>
    void fields(V& v) const {
        v(mode);
    }
    static constexpr std::string_view kName = "CouncilModeChanged";
};
struct UiTick {
    Instant at;
    template <class V>
    void fields(V& v) const {
        v(at);
    }
    static constexpr std::string_view kName = "UiTick";
};
struct ZuvezaPanel {
    ZuvezaPanelMessage inner;
    template <class V>
    void fields(V& v) const {
        v(inner);
    }
    static constexpr std::string_view kName = "ZuvezaPanel";
};
struct ScriptoriumPanel {
    ScriptoriumPanelMessage inner;
    template <class V>
    void fields(V& v) const {
        v(inner);
    }
    static constexpr std::string_view kName = "ScriptoriumPanel";
};
struct ScriptoriumWorkerReady {
    TextResult<ScriptoriumWorker> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "ScriptoriumWorkerReady";
};
struct Dashboard {
    DashboardMessage inner;
    template <class V>
    void fields(V& v) const {
        v(inner);
    }
    static constexpr std::string_view kName = "Dashboard";
};
struct CouncilInputChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "CouncilInputChanged";
};
struct SendCouncilPrompt {
    static constexpr std::string_view kName = "SendCouncilPrompt";
};
struct CancelAi {
    static constexpr std::string_view kName = "CancelAi";
};
struct ShortcutSend {
    static constexpr std::string_view kName = "ShortcutSend";
};
struct ShortcutCommand {
    static constexpr std::string_view kName = "ShortcutCommand";
};
struct ShortcutNewSession {
    static constexpr std::string_view kName = "ShortcutNewSession";
};
struct AiToken {
    uint64_t request = 0;
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(text);
    }
    static constexpr std::string_view kName = "AiToken";
};
struct AiLoadProgress {
    uint64_t request = 0;
    ai::GgufLoadProgress progress;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(progress);
    }
    static constexpr std::string_view kName = "AiLoadProgress";
};
struct AiContextPlanned {
    uint64_t request = 0;
    ai::GgufContextPlan plan;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(plan);
    }
    static constexpr std::string_view kName = "AiContextPlanned";
};
struct AiMetrics {
    uint64_t request = 0;
    ai::GgufGenerationMetrics metrics;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(metrics);
    }
    static constexpr std::string_view kName = "AiMetrics";
};
struct AiFallback {
    uint64_t request = 0;
    std::string label;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(label);
    }
    static constexpr std::string_view kName = "AiFallback";
};
struct AiDone {
    uint64_t request = 0;
    template <class V>
    void fields(V& v) const {
        v(request);
    }
    static constexpr std::string_view kName = "AiDone";
};
struct AiFailed {
    uint64_t request = 0;
    std::string error;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(error);
    }
    static constexpr std::string_view kName = "AiFailed";
};
struct AiForwarderFinished {
    uint64_t request = 0;
    template <class V>
    void fields(V& v) const {
        v(request);
    }
    static constexpr std::string_view kName = "AiForwarderFinished";
};
struct FontLoaded {
    TextResult<void> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "FontLoaded";
};
struct CathedralCommand {
    CathedralCommandMessage inner;
    template <class V>
    void fields(V& v) const {
        v(inner);
    }
    static constexpr std::string_view kName = "CathedralCommand";
};
struct Module {
    PanelsMessage inner;
    template <class V>
    void fields(V& v) const {
        v(inner);
    }
    static constexpr std::string_view kName = "Module";
};
struct OpenSession {
    std::string session_id;
    template <class V>
    void fields(V& v) const {
        v(session_id);
    }
    static constexpr std::string_view kName = "OpenSession";
};
struct NewCouncilSession {
    static constexpr std::string_view kName = "NewCouncilSession";
};
struct CouncilBriefChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "CouncilBriefChanged";
};
struct CouncilSeatModelChanged {
    size_t seat = 0;
    std::string brain_id;
    template <class V>
    void fields(V& v) const {
        v(seat);
        v(brain_id);
    }
    static constexpr std::string_view kName = "CouncilSeatModelChanged";
};
struct CouncilResetSeatModels {
    static constexpr std::string_view kName = "CouncilResetSeatModels";
};
struct CouncilClearResearch {
    static constexpr std::string_view kName = "CouncilClearResearch";
};
struct CouncilStart {
    std::optional<std::string> addendum;
    template <class V>
    void fields(V& v) const {
        v(addendum);
    }
    static constexpr std::string_view kName = "CouncilStart";
};
struct CouncilCancel {
    static constexpr std::string_view kName = "CouncilCancel";
};
struct CouncilEvt {
    CouncilEvent event;
    template <class V>
    void fields(V& v) const {
        v(event);
    }
    static constexpr std::string_view kName = "CouncilEvt";
};
struct CouncilApprove {
    static constexpr std::string_view kName = "CouncilApprove";
};
struct CouncilObjectionToggle {
    static constexpr std::string_view kName = "CouncilObjectionToggle";
};
struct CouncilObjectionChanged {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "CouncilObjectionChanged";
};
struct CouncilResend {
    static constexpr std::string_view kName = "CouncilResend";
};
struct CouncilDiscard {
    static constexpr std::string_view kName = "CouncilDiscard";
};
struct CommissionScriptorium {
    std::string brief;
    template <class V>
    void fields(V& v) const {
        v(brief);
    }
    static constexpr std::string_view kName = "CommissionScriptorium";
};
struct CascadeToggled {
    bool on = false;
    template <class V>
    void fields(V& v) const {
        v(on);
    }
    static constexpr std::string_view kName = "CascadeToggled";
};
struct EconomyToggled {
    bool on = false;
    template <class V>
    void fields(V& v) const {
        v(on);
    }
    static constexpr std::string_view kName = "EconomyToggled";
};
struct PixelPackToggled {
    bool on = false;
    template <class V>
    void fields(V& v) const {
        v(on);
    }
    static constexpr std::string_view kName = "PixelPackToggled";
};
struct EscalateLast {
    static constexpr std::string_view kName = "EscalateLast";
};
struct CouncilRecall {
    size_t count = 0;  // memories recalled for the latest chat request
    template <class V>
    void fields(V& v) const {
        v(count);
    }
    static constexpr std::string_view kName = "CouncilRecall";
};
struct EmbedsUpgraded {
    size_t count = 0;
    template <class V>
    void fields(V& v) const {
        v(count);
    }
    static constexpr std::string_view kName = "EmbedsUpgraded";
};
struct AttachChatFile {
    static constexpr std::string_view kName = "AttachChatFile";
};
struct ChatFileLoaded {
    TextResult<std::optional<ChatAttachment>> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "ChatFileLoaded";
};
struct ClearChatAttachment {
    static constexpr std::string_view kName = "ClearChatAttachment";
};
struct ChatBrainPicked {
    std::string label;
    template <class V>
    void fields(V& v) const {
        v(label);
    }
    static constexpr std::string_view kName = "ChatBrainPicked";
};
struct ToggleChatInspector {
    static constexpr std::string_view kName = "ToggleChatInspector";
};
struct CopyChatMessage {
    size_t index = 0;
    template <class V>
    void fields(V& v) const {
        v(index);
    }
    static constexpr std::string_view kName = "CopyChatMessage";
};
struct CopyCouncilEntry {
    size_t index = 0;
    template <class V>
    void fields(V& v) const {
        v(index);
    }
    static constexpr std::string_view kName = "CopyCouncilEntry";
};
struct CopyCouncilReport {
    static constexpr std::string_view kName = "CopyCouncilReport";
};
// The savings receipt of a chat request: estimated tokens sent and of the whole session.
// It carries its request number, so a receipt of an earlier or stopped request is dropped.
struct ZuvezaReceipt {
    uint64_t request = 0;
    uint64_t sent_tokens = 0;
    uint64_t baseline_tokens = 0;
    template <class V>
    void fields(V& v) const {
        v(request);
        v(sent_tokens);
        v(baseline_tokens);
    }
    static constexpr std::string_view kName = "ZuvezaReceipt";
};
struct OnboardingNext {
    static constexpr std::string_view kName = "OnboardingNext";
};
struct OnboardingBack {
    static constexpr std::string_view kName = "OnboardingBack";
};
struct OnboardingSkip {
    static constexpr std::string_view kName = "OnboardingSkip";
};
struct OnboardingFinish {
    static constexpr std::string_view kName = "OnboardingFinish";
};
struct OnboardingConfigureBrains {
    static constexpr std::string_view kName = "OnboardingConfigureBrains";
};
struct ExportDiagnostics {
    static constexpr std::string_view kName = "ExportDiagnostics";
};
struct DiagnosticsExported {
    TextResult<std::string> result;
    template <class V>
    void fields(V& v) const {
        v(result);
    }
    static constexpr std::string_view kName = "DiagnosticsExported";
};
struct RestoreRecovery {
    static constexpr std::string_view kName = "RestoreRecovery";
};
struct DismissRecovery {
    static constexpr std::string_view kName = "DismissRecovery";
};
struct RetryAi {
    static constexpr std::string_view kName = "RetryAi";
};
struct LangSelected {
    UiLanguage language;
    template <class V>
    void fields(V& v) const {
        v(language);
    }
    static constexpr std::string_view kName = "LangSelected";
};
struct GoldenProviderPicked {
    StaticText provider_id;
    template <class V>
    void fields(V& v) const {
        v(provider_id);
    }
    static constexpr std::string_view kName = "GoldenProviderPicked";
};
struct GoldenKeyChanged {
    std::string key;
    template <class V>
    void fields(V& v) const {
        v(kRedacted);
    }
    static constexpr std::string_view kName = "GoldenKeyChanged";
};
struct GoldenKeySubmit {
    static constexpr std::string_view kName = "GoldenKeySubmit";
};
struct EscapePressed {
    static constexpr std::string_view kName = "EscapePressed";
};
}  // namespace msg

struct Message {
    using Variant = std::variant<
        msg::Navigate, msg::InputChanged, msg::SendRequest, msg::ToggleTheme,
        msg::WindowFocusChanged, msg::ToggleSidebar, msg::ToggleNavGroup, msg::PaneResized,
        msg::WindowResized, msg::ResetSidebarWidth, msg::CouncilModeChanged, msg::UiTick,
        msg::ZuvezaPanel, msg::ScriptoriumPanel, msg::ScriptoriumWorkerReady, msg::Dashboard,
        msg::CouncilInputChanged, msg::SendCouncilPrompt, msg::CancelAi, msg::ShortcutSend,
        msg::ShortcutCommand, msg::ShortcutNewSession, msg::AiToken, msg::AiLoadProgress,
        msg::AiContextPlanned, msg::AiMetrics, msg::AiFallback, msg::AiDone, msg::AiFailed,
        msg::AiForwarderFinished, msg::FontLoaded, msg::CathedralCommand, msg::Module,
        msg::OpenSession, msg::NewCouncilSession, msg::CouncilBriefChanged,
        msg::CouncilSeatModelChanged, msg::CouncilResetSeatModels, msg::CouncilClearResearch,
        msg::CouncilStart, msg::CouncilCancel, msg::CouncilEvt, msg::CouncilApprove,
        msg::CouncilObjectionToggle, msg::CouncilObjectionChanged, msg::CouncilResend,
        msg::CouncilDiscard, msg::CommissionScriptorium, msg::CascadeToggled, msg::EconomyToggled,
        msg::PixelPackToggled, msg::EscalateLast, msg::CouncilRecall, msg::EmbedsUpgraded,
        msg::AttachChatFile, msg::ChatFileLoaded, msg::ClearChatAttachment, msg::ChatBrainPicked,
        msg::ToggleChatInspector, msg::CopyChatMessage, msg::CopyCouncilEntry,
        msg::CopyCouncilReport, msg::ZuvezaReceipt, msg::OnboardingNext, msg::OnboardingBack,
        msg::OnboardingSkip, msg::OnboardingFinish, msg::OnboardingConfigureBrains,
        msg::ExportDiagnostics, msg::DiagnosticsExported, msg::RestoreRecovery,
        msg::DismissRecovery, msg::RetryAi, msg::LangSelected, msg::GoldenProviderPicked,
        msg::GoldenKeyChanged, msg::GoldenKeySubmit, msg::EscapePressed>;
    Variant v;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, Message>>>
    Message(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<Message::Variant> == 78);

// What the chat screen's view emits; the main layout maps it into `Message`.
namespace chat_screen_msg {
struct InputEdited {
    std::string text;
    template <class V>
    void fields(V& v) const {
        v(text);
    }
    static constexpr std::string_view kName = "InputEdited";
};
struct Submit {
    static constexpr std::string_view kName = "Submit";
};
struct Stop {
    static constexpr std::string_view kName = "Stop";
};
struct Retry {
    static constexpr std::string_view kName = "Retry";
};
struct Escalate {
    static constexpr std::string_view kName = "Escalate";
};
struct AttachFile {
    static constexpr std::string_view kName = "AttachFile";
};
struct DropAttachment {
    static constexpr std::string_view kName = "DropAttachment";
};
struct PickBrain {
    std::string label;
    template <class V>
    void fields(V& v) const {
        v(label);
    }
    static constexpr std::string_view kName = "PickBrain";
};
struct OpenBrainsScreen {
    static constexpr std::string_view kName = "OpenBrainsScreen";
};
struct ToggleInspector {
    static constexpr std::string_view kName = "ToggleInspector";
};
struct CopyEntry {
    size_t index = 0;
    template <class V>
    void fields(V& v) const {
        v(index);
    }
    static constexpr std::string_view kName = "CopyEntry";
};
}  // namespace chat_screen_msg

struct ChatScreenMessage {
    using Variant =
        std::variant<chat_screen_msg::InputEdited, chat_screen_msg::Submit, chat_screen_msg::Stop,
                     chat_screen_msg::Retry, chat_screen_msg::Escalate, chat_screen_msg::AttachFile,
                     chat_screen_msg::DropAttachment, chat_screen_msg::PickBrain,
                     chat_screen_msg::OpenBrainsScreen, chat_screen_msg::ToggleInspector,
                     chat_screen_msg::CopyEntry>;
    Variant v;
    template <class T,
              class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                       !std::is_same_v<std::decay_t<T>, ChatScreenMessage>>>
    ChatScreenMessage(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit by design
};
static_assert(std::variant_size_v<ChatScreenMessage::Variant> == 11);

// The chat view's messages become plain `Message` variants one to one.
Message chat_screen_message_to_message(ChatScreenMessage m);

// The alternative of `m` when it holds a `T`.
template <class T>
const T* get_if(const Message& m) {
    return std::get_if<T>(&m.v);
}
template <class T>
bool holds(const Message& m) {
    return std::holds_alternative<T>(m.v);
}

// The variant name ("Navigate", "AiToken").
std::string_view message_name(const Message& m);

}  // namespace tarnvik::ui::state
