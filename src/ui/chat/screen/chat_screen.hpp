#pragma once
// The chat screen: the transcript of the current session (or the welcome panel), the
// operator notice with its retry and keys buttons, a row of status chips and meters, the
// composer row (attach, the composer, the attachment chip, the brain picker, "+ Provedor",
// send or stop), and the inspector beside it when open. A pure function of the state; the
// main layout maps its messages one to one into `Message`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/element.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::chat {

using ScreenElement = kit::Element<state::ChatScreenMessage>;

ScreenElement view_chat_screen(const state::AppState& s);

// The copy icon (13 px) and "Copiar" / "Copy" / "复制"; disabled without a message.
ScreenElement chat_copy_button(std::optional<state::ChatScreenMessage> message);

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
std::string_view routing_badge_text(std::string_view picked_brain_label, state::CouncilMode mode);
// Whether the notice is about keys or a missing brain (the keys button goes with it).
bool notice_offers_keys(std::string_view notice);
// The inspector's synthesis: the index of the latest answer with visible text.
std::optional<size_t> synthesis_index(const std::vector<state::ChatEntry>& transcript);

}  // namespace tarnvik::ui::chat
