#pragma once
// The chat screen: the transcript of the current session (or the welcome panel), the
// operator notice with its retry and keys buttons, a row of status chips and meters, the
// composer row (attach, the composer, the attachment chip, the brain picker, "+ Provedor",
// send or stop), and the inspector beside it when open. A pure function of what the shell
// hands it; the main layout maps its messages one to one into `Message`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/stream/chat_types.hpp"
#include "ui/common/chat_records.hpp"
#include "ui/common/language.hpp"
#include "ui/common/records.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/chat/state.hpp"

namespace tarnvik::ui::chat {

using ScreenElement = kit::Element<ChatScreenMessage>;

// The slice of the application state the view reads, under the state's names. The shell fills
// it where it places the view; the texts and lists are borrowed for that one build, the
// transcript for as long as the tree is on screen (its virtual list makes the rows that
// scroll into view from it).
struct ChatScreenInput {
    bool dark_theme = true;
    common::Instant animation_origin{};
    common::Instant last_tick_at{};
    common::CouncilMode council_mode = common::CouncilMode::Geral;
    std::span<const ChatEntry> transcript;
    std::string_view session_id;  // another one is another list
    bool generating = false;
    std::optional<common::UiText> notice;
    // Whether the turn has a pending message and a last prompt (a retry needs both).
    bool has_pending_message = false;
    bool has_last_prompt = false;
    std::string_view composer_text;
    std::optional<std::string_view> pending_attachment_name;
    std::span<const std::string> brain_labels;
    std::string_view picked_brain_label;
    bool chat_inspector_open = false;
    size_t recalled_memory_count = 0;
    std::optional<SavingsReceipt> zuveza_receipt;
    bool cascade_enabled = false;
    bool tier0_routed = false;
    std::optional<ai::GgufGenerationMetrics> last_metrics;
    std::optional<ai::GgufLoadProgress> last_load_progress;
    std::optional<ai::GgufContextPlan> last_context_plan;
};

// The input with the chat's own part read from its state; the shell adds the rest (the look,
// the clock, the mode and the cascade switch).
ChatScreenInput screen_input(const ChatState& c);

ScreenElement view_chat_screen(const ChatScreenInput& s);

// The copy icon (13 px) and "Copiar" / "Copy" / "复制"; disabled without a message.
ScreenElement chat_copy_button(std::optional<ChatScreenMessage> message);

// Texts of the status row and the inspector, in the interface language.

// "{} tok" below 1000, else "{:.1}k tok".
std::string token_count_text(uint64_t n);
// "ZUVEZA −{p}% · {s} enviados vs {b} do histórico" for a receipt of s tokens sent against
// a baseline of b; none unless b > 0 and s < b.
std::optional<std::string> savings_meter_text(uint64_t sent, uint64_t baseline);
// "AGUARDANDO RUNTIME", "VALIDANDO GGUF", "AJUSTANDO RAM / VRAM", "CARREGANDO PESOS",
// "MODELO PRONTO".
std::string_view load_phase_label(ai::LoadPhase phase);
std::string load_line_text(const ai::GgufLoadProgress& p);
std::string context_meter_text(const ai::GgufContextPlan& plan);
std::string speed_line_text(const ai::GgufGenerationMetrics& m);
std::string_view routing_badge_text(std::string_view picked_brain_label, common::CouncilMode mode);
// Whether the notice is about keys or a missing brain (the keys button goes with it).
bool notice_offers_keys(std::string_view notice);
// The inspector's synthesis: the index of the latest answer with visible text.
std::optional<size_t> synthesis_index(std::span<const ChatEntry> transcript);

}  // namespace tarnvik::ui::chat
