#pragma once
// The main layout, the right pane of the window: a top bar, the recovery banner when the
// last run left something behind, the band of a failed settings write (settings_notice.hpp),
// the current screen's view, and a footer with the
// operating mode and the memory savings. The Council route shows the chat screen in its chat
// and code modes.
#include "ui/layout/look.hpp"
#include "ui/screens/chat/chat_screen.hpp"

namespace tarnvik::ui::layout {

El main_layout_view(const state::AppState& s);

// What the chat screen's view reads of `s`, borrowing its texts and lists.
chat::ChatScreenInput chat_screen_input(const state::AppState& s);

// Whether a cloud brain is configured: an OpenAI, Moonshot, Z.ai or OpenCode key, a custom
// brain, or the hosted service's URL together with its token.
bool cloud_configured(const state::AppState& s);
// Whether a local brain is configured: the compact student's folder or a local GGUF model.
bool local_configured(const state::AppState& s);

// Whether the Council route shows the model store card: its chat mode with no brain of any
// kind configured.
bool shows_model_store(const state::AppState& s);

// The top bar's route label ("COMMAND", "CHAT", ...), the same in every language but the
// image lab's, which is the program's own text.
std::string_view route_label(common::Screen screen);

}  // namespace tarnvik::ui::layout
