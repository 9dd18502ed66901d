// The chat screen's update: the dispatch over its view's messages and the stream events that
// change only the chat's state.
#include "ui/screens/chat/update.hpp"

#include <utility>

#include "ui/kit/dispatch.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace cm = state::chat_screen_msg;
using state::ChatState;
using state::Instant;

namespace arms {

void arm(ChatState& c, cm::InputEdited m, Instant now) {
    c.composer_text = std::move(m.text);
    c.draft_dirty = true;
    ++c.draft_edits;
    c.draft_edited_at = now;
}

void arm(ChatState& c, cm::DropAttachment, Instant) {
    c.pending_attachment.reset();
}

void arm(ChatState& c, cm::PickBrain m, Instant) {
    c.picked_brain_label = std::move(m.label);
}

void arm(ChatState& c, cm::ToggleInspector, Instant) {
    c.chat_inspector_open = !c.chat_inspector_open;
}

// The shell takes these: they start or end a turn, read a file, open another screen or use
// the clipboard.
void arm(ChatState&, cm::Submit, Instant) {}
void arm(ChatState&, cm::Stop, Instant) {}
void arm(ChatState&, cm::Retry, Instant) {}
void arm(ChatState&, cm::Escalate, Instant) {}
void arm(ChatState&, cm::AttachFile, Instant) {}
void arm(ChatState&, cm::OpenBrainsScreen, Instant) {}
void arm(ChatState&, cm::CopyEntry, Instant) {}

}  // namespace arms

}  // namespace

void chat_update(ChatState& c, state::ChatScreenMessage m, Instant now) {
    // Every view message has its overload of `arms::arm`.
    const auto kArms =
        [now](ChatState& s, auto&& x) -> decltype(arms::arm(s, std::forward<decltype(x)>(x), now)) {
        return arms::arm(s, std::forward<decltype(x)>(x), now);
    };
    kit::dispatch(c, std::move(m), kArms);
}

bool is_current_request(const ChatState& c, uint64_t request) {
    return request == c.request_seq;
}

bool is_current_generation(const ChatState& c, uint64_t request) {
    return is_current_request(c, request) && c.generating;
}

state::ChatEntry* last_answer(ChatState& c) {
    if (c.transcript.empty() || !c.transcript.back().is_assistant()) return nullptr;
    return &c.transcript.back();
}

void stream_token(ChatState& c, uint64_t request, std::string_view text) {
    if (!is_current_generation(c, request)) return;
    if (auto* e = last_answer(c)) e->content += text;
}

void stream_load_progress(ChatState& c, uint64_t request, ai::GgufLoadProgress progress) {
    if (is_current_generation(c, request)) c.last_load_progress = std::move(progress);
}

void stream_context_plan(ChatState& c, uint64_t request, ai::GgufContextPlan plan) {
    if (is_current_request(c, request)) c.last_context_plan = plan;
}

void stream_metrics(ChatState& c, uint64_t request, ai::GgufGenerationMetrics metrics) {
    if (is_current_request(c, request)) c.last_metrics = metrics;
}

void stream_fallback(ChatState& c, uint64_t request, std::string label) {
    if (!is_current_generation(c, request)) return;
    if (auto* e = last_answer(c)) e->label = std::move(label);
}

void savings_receipt(ChatState& c, state::SavingsReceipt receipt) {
    if (is_current_request(c, receipt.request)) c.zuveza_receipt = receipt;
}

}  // namespace tarnvik::ui::chat
