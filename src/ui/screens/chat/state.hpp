#pragma once
// The chat screen's state (the shell holds it in `AppState::chat`): the composer and its
// draft markers, the transcript of the current session, the brain picker, the attachment,
// the turn in flight, the figures of the latest request that the status row shows and the
// notice above the composer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "runtime/cancel.hpp"
#include "ui/common/chat_records.hpp"
#include "ui/common/language.hpp"
#include "ui/common/records.hpp"
#include "ui/screens/chat/rows.hpp"

namespace tarnvik::ui::chat {

using common::ChatAttachment;
using common::Instant;
using common::UiText;

struct ChatState {
    std::string composer_text;
    std::optional<Instant> draft_edited_at;  // the composer draft's autosave marker
    bool draft_dirty = false;
    uint64_t draft_edits = 0;         // counts the composer's edits; a save names the one it saved
    bool draft_save_running = false;  // an autosave job has not reported yet
    // The notice a failed draft write set, while it stands: a later write that stores the
    // draft takes it away.
    std::optional<UiText> draft_failure_notice;
    std::vector<ChatEntry> transcript;
    std::optional<std::string> session_id;
    std::optional<std::string> pending_message_id;
    // Why the current turn's prompt rows could not be stored; none when they were (or when
    // there is no database at all).
    std::optional<std::string> turn_not_stored;
    // The send whose prompt job has not reported its rows yet.
    std::optional<uint64_t> prompt_request;
    // `request_seq` when the conversation on screen began: its sends have higher numbers.
    uint64_t conversation_start = 0;
    // The lane of the jobs that write the chat's rows, in the order they were made.
    chat::ChatRows rows = chat::new_chat_rows();
    std::string picked_brain_label = "AUTO";
    std::vector<std::string> brain_labels{"AUTO"};
    std::optional<ChatAttachment> pending_attachment;
    std::optional<ChatAttachment> last_attachment;
    std::optional<std::string> last_prompt;
    uint64_t request_seq = 0;
    std::optional<runtime::CancelHandle> cancel_handle;
    bool generating = false;
    bool escalate_next = false;  // one-shot: the next AUTO routing takes the frontier order
    bool chat_inspector_open = false;
    std::optional<ai::GgufGenerationMetrics> last_metrics;
    std::optional<ai::GgufLoadProgress> last_load_progress;
    std::optional<ai::GgufContextPlan> last_context_plan;
    size_t recalled_memory_count = 0;
    std::optional<SavingsReceipt> zuveza_receipt;
    // Set by the chat routing per send: the answer came from the cheap (tier-0) order.
    bool tier0_routed = false;
    // What the operator must know about the last send, stop or file (a refusal, a failure,
    // an unstored row), and what start-up, a reopen or the recovery has to say.
    std::optional<UiText> notice;
};

}  // namespace tarnvik::ui::chat
