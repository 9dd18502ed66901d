// The end of a chat turn: stop, failure, retry, escalation, and the finished answer with
// its memories and cost record (see chat.hpp).
#include <utility>

#include "ai/provider_texts.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/screens/chat/chat_text.hpp"
#include "ui/screens/chat/completion_telemetry.hpp"
#include "ui/services/memory_services.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::state {
namespace {

ChatEntry* last_assistant(AppState& s) {
    if (s.chat.transcript.empty() || !s.chat.transcript.back().is_assistant()) return nullptr;
    return &s.chat.transcript.back();
}

}  // namespace

void cancel_ai_request(AppState& s, bool show_marker) {
    auto handle = std::exchange(s.chat.cancel_handle, std::nullopt);
    const bool was_running = handle.has_value() || s.chat.generating;
    if (handle) runtime::trigger_cancel(*handle);
    if (was_running) {
        mark_pending_prompt_status(s, "cancelled");
        ++s.chat.request_seq;
    }
    s.chat.generating = false;
    s.chat.pending_message_id.reset();
    if (auto* last = last_assistant(s)) {
        std::string stripped = ai::strip_think_blocks(last->content);
        if (!stripped.empty()) {
            if (show_marker) stripped += "\n\n" + std::string(chat::interrupted_marker_text());
            last->content = std::move(stripped);
        } else if (show_marker) {
            last->content = std::string(chat::interrupted_marker_text());
        } else {
            s.chat.transcript.pop_back();
        }
    }
}

void discard_failed_answer(AppState& s) {
    const auto* last = last_assistant(s);
    if (!last) return;
    if (chat::is_blank(last->content) || chat::is_failed_answer(last->content))
        s.chat.transcript.pop_back();
}

AppTask retry_interrupted_prompt(AppState& s) {
    if (s.chat.pending_message_id && s.chat.last_prompt) {
        discard_failed_answer(s);
        s.notice.reset();
        return send_chat_prompt(s, true);
    }
    s.notice = UiText(chat::no_retry_notice_text());
    return AppTask::none();
}

AppTask escalate_last_prompt(AppState& s) {
    if (!s.chat.last_prompt || s.chat.generating) return AppTask::none();
    discard_failed_answer(s);
    s.chat.escalate_next = true;
    s.chat.composer_text = *s.chat.last_prompt;
    s.chat.pending_attachment = s.chat.last_attachment;
    s.notice.reset();
    return send_chat_prompt(s, false);
}

bool complete_chat_request(AppState& s, const std::optional<std::string>& cut_off) {
    s.chat.generating = false;
    s.chat.cancel_handle.reset();
    std::optional<std::string> stripped;
    if (auto* last = last_assistant(s)) stripped = ai::strip_think_blocks(last->content);
    if (stripped && !stripped->empty()) {
        // What arrived stays, stored with the mark that it is not whole.
        if (cut_off) {
            *stripped += "\n\n" + chat::cut_off_marker_text(*cut_off);
            s.notice = chat::cut_off_notice(*cut_off);
            log::warn(kAppTarget, "resposta incompleta guardada",
                      {log::display("reason", *cut_off)});
        }
        last_assistant(s)->content = std::move(*stripped);
        persist_answer_and_extract_memories(s, cut_off.has_value());
        record_completion_telemetry(s, true);
        return true;
    }
    // Nothing visible: the turn failed, and is recorded so.
    record_completion_telemetry(s, false);
    if (last_assistant(s)) s.chat.transcript.pop_back();
    mark_pending_prompt_status(s, "failed");
    s.notice = UiText(chat::reasoning_only_notice_text());
    return false;
}

void fail_chat_request(AppState& s, std::string_view error) {
    s.chat.generating = false;
    s.chat.cancel_handle.reset();
    if (auto* last = last_assistant(s)) {
        std::string stripped = ai::strip_think_blocks(last->content);
        if (stripped.empty()) {
            s.chat.transcript.pop_back();
        } else {
            last->content = stripped + "\n\n" + std::string(chat::error_marker_text());
        }
    }
    mark_pending_prompt_status(s, "failed");
    s.notice = chat::chat_failure_notice(error);
    // A load that never finished would leave its last percentage shown.
    if (s.chat.last_load_progress && s.chat.last_load_progress->phase != ai::LoadPhase::Ready)
        s.chat.last_load_progress.reset();
}

void persist_answer_and_extract_memories(AppState& s, bool cut_off) {
    const std::optional<std::string> user_message =
        std::exchange(s.chat.pending_message_id, std::nullopt);
    const std::optional<std::string> not_stored =
        std::exchange(s.chat.turn_not_stored, std::nullopt);
    // With a database, an answer that is not stored is said in the chat; it stays in the
    // transcript, where the operator can copy it.
    auto refused = [&](const std::string& reason) {
        if (s.pool) s.notice = chat::answer_not_stored_notice(reason);
    };
    if (!s.chat.session_id) {
        if (not_stored) refused(*not_stored);
        return;
    }
    const ChatEntry* answer = nullptr;
    for (size_t i = s.chat.transcript.size(); i-- > 0;) {
        if (s.chat.transcript[i].is_assistant() && !s.chat.transcript[i].content.empty()) {
            answer = &s.chat.transcript[i];
            break;
        }
    }
    if (!answer || !s.pool) return;
    const runtime::GuiAllow allow_gui("the finished answer's rows");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return refused(conn.error().display());
    const std::optional<std::string_view> advisor =
        answer->label ? std::optional<std::string_view>(*answer->label) : std::nullopt;
    auto stored =
        db::insert_message(*conn, *s.chat.session_id, "advisor", advisor, answer->content);
    if (!stored) {
        log::error(kAppTarget, "Falha ao persistir síntese: " + stored.error().display());
        return refused(stored.error().display());
    }
    // The answer is stored but not its prompt: that stays the operator's last word.
    if (not_stored) s.notice = chat::prompt_not_stored_notice(*not_stored);
    const bool cut_at_limit = s.chat.last_metrics && s.chat.last_metrics->hit_output_limit;
    if (!user_message || cut_at_limit || cut_off) return;
    if (auto r =
            services::extract_selective_memories(*conn, *s.chat.session_id, *user_message, *stored);
        !r) {
        log::error(kAppTarget, "Falha ao extrair memórias seletivas da sessão: " + r.error());
    }
}

void record_completion_telemetry(AppState& s, bool answered) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("the turn's telemetry row");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    chat::CompletionFigures f;
    f.transcript = &s.chat.transcript;
    f.session_id = s.chat.session_id;
    f.metrics = s.chat.last_metrics;
    if (s.chat.zuveza_receipt && s.chat.zuveza_receipt->request == s.chat.request_seq)
        f.receipt_sent_tokens = s.chat.zuveza_receipt->sent_tokens;
    f.answered = answered;
    auto record = chat::completion_telemetry_record(f);
    if (!record) return;
    if (auto w = db::insert_telemetry_event(*conn, *record); !w) {
        log::error(kAppTarget, "Falha ao gravar telemetria de custo: " + w.error().text());
    }
}

}  // namespace tarnvik::ui::state
