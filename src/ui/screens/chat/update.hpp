#pragma once
// The chat screen's update: the arms that change its own state and nothing else. It takes
// only that state (as the council's update takes only its own), so it builds and tests
// without the whole application state. The shell maps the view's messages one to one into
// `Message`; its arms for the composer, the attachment chip, the brain picker and the
// inspector forward here, and the ones that need the application (the send pipeline, the
// attachment job, the clipboard, the Brains screen) stay in the shell.
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/stream/chat_types.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/chat/state.hpp"

namespace tarnvik::ui::chat {

// One arm per view message; the ones the shell takes do nothing here. `now` marks a composer
// edit for the draft autosave.
void chat_update(state::ChatState& c, state::ChatScreenMessage m, state::Instant now);

// The chat stream's events as far as the chat's own state goes. An event counts only while
// it belongs to the current request (its number equals `request_seq`); tokens, load
// progress and the fallback also need a running generation.
bool is_current_request(const state::ChatState& c, uint64_t request);
bool is_current_generation(const state::ChatState& c, uint64_t request);
// The answer being written: the last entry when it is an answer.
state::ChatEntry* last_answer(state::ChatState& c);

void stream_token(state::ChatState& c, uint64_t request, std::string_view text);
void stream_load_progress(state::ChatState& c, uint64_t request, ai::GgufLoadProgress progress);
void stream_context_plan(state::ChatState& c, uint64_t request, ai::GgufContextPlan plan);
void stream_metrics(state::ChatState& c, uint64_t request, ai::GgufGenerationMetrics metrics);
// The brain that answers instead: the answer's label.
void stream_fallback(state::ChatState& c, uint64_t request, std::string label);
// A receipt of an earlier or stopped request would feed this turn's cost record: dropped.
void savings_receipt(state::ChatState& c, state::SavingsReceipt receipt);

}  // namespace tarnvik::ui::chat
