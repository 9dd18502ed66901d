// The end of a chat turn: stop, failure, retry, escalation, and the finished answer with
// its memories and cost record, and a new session (see turn.hpp).
#include <utility>

#include "ai/provider_texts.hpp"
#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/screens/chat/chat_text.hpp"
#include "ui/screens/chat/completion_telemetry.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/log_target.hpp"
#include "ui/screens/chat/rows.hpp"
#include "ui/screens/chat/turn.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/services/memory_services.hpp"

namespace tarnvik::ui::chat {

void clear_request_figures(ChatState& c) {
    c.last_context_plan.reset();
    c.last_metrics.reset();
    c.last_load_progress.reset();
}

ChatTask cancel_ai_request(ChatState& c, const ChatContext& ctx, bool show_marker) {
    auto handle = std::exchange(c.cancel_handle, std::nullopt);
    const bool was_running = handle.has_value() || c.generating;
    if (handle) runtime::trigger_cancel(*handle);
    ChatTask out;
    if (was_running) {
        out = mark_pending_prompt_status(c, ctx, "cancelled");
        ++c.request_seq;
    }
    c.generating = false;
    c.pending_message_id.reset();
    if (auto* last = last_answer(c)) {
        std::string stripped = ai::strip_think_blocks(last->content);
        if (!stripped.empty()) {
            if (show_marker) stripped += "\n\n" + std::string(chat::interrupted_marker_text());
            last->content = std::move(stripped);
        } else if (show_marker) {
            last->content = std::string(chat::interrupted_marker_text());
        } else {
            c.transcript.pop_back();
        }
    }
    return out;
}

void discard_failed_answer(ChatState& c) {
    const auto* last = last_answer(c);
    if (!last) return;
    if (chat::is_blank(last->content) || chat::is_failed_answer(last->content))
        c.transcript.pop_back();
}

ChatUpdate retry_interrupted_prompt(ChatState& c, const ChatContext& ctx) {
    if (c.pending_message_id && c.last_prompt) {
        discard_failed_answer(c);
        c.notice.reset();
        return send_chat_prompt(c, ctx, true);
    }
    c.notice = UiText(chat::no_retry_notice_text());
    return ChatUpdate::none();
}

ChatUpdate escalate_last_prompt(ChatState& c, const ChatContext& ctx) {
    if (!c.last_prompt || c.generating) return ChatUpdate::none();
    discard_failed_answer(c);
    c.escalate_next = true;
    c.composer_text = *c.last_prompt;
    c.pending_attachment = c.last_attachment;
    c.notice.reset();
    return send_chat_prompt(c, ctx, false);
}

TurnEnd complete_chat_request(ChatState& c, const ChatContext& ctx,
                              const std::optional<std::string>& cut_off) {
    c.generating = false;
    c.cancel_handle.reset();
    std::optional<std::string> stripped;
    if (auto* last = last_answer(c)) stripped = ai::strip_think_blocks(last->content);
    if (stripped && !stripped->empty()) {
        // What arrived stays, stored with the mark that it is not whole.
        if (cut_off) {
            *stripped += "\n\n" + chat::cut_off_marker_text(*cut_off);
            c.notice = chat::cut_off_notice(*cut_off);
            log::warn(kChatLogTarget, "resposta incompleta guardada",
                      {log::display("reason", *cut_off)});
        }
        last_answer(c)->content = std::move(*stripped);
        if (!ctx.pool) {
            (void)persist_answer_and_extract_memories(c, ctx, cut_off.has_value());
            return {ChatTask::none(), true};
        }
        return {persist_answer_and_extract_memories(c, ctx, cut_off.has_value()), false};
    }
    // Nothing visible: the turn failed, and is recorded so.
    ChatTask out = record_completion_telemetry(c, ctx, false);
    if (last_answer(c)) c.transcript.pop_back();
    out.and_then(mark_pending_prompt_status(c, ctx, "failed"));
    c.notice = UiText(chat::reasoning_only_notice_text());
    return {std::move(out), false};
}

ChatTask fail_chat_request(ChatState& c, const ChatContext& ctx, std::string_view error) {
    c.generating = false;
    c.cancel_handle.reset();
    if (auto* last = last_answer(c)) {
        std::string stripped = ai::strip_think_blocks(last->content);
        if (stripped.empty()) {
            c.transcript.pop_back();
        } else {
            last->content = stripped + "\n\n" + std::string(chat::error_marker_text());
        }
    }
    ChatTask out = mark_pending_prompt_status(c, ctx, "failed");
    c.notice = chat::chat_failure_notice(error);
    // A load that never finished would leave its last percentage shown.
    if (c.last_load_progress && c.last_load_progress->phase != ai::LoadPhase::Ready)
        c.last_load_progress.reset();
    return out;
}

ChatTask persist_answer_and_extract_memories(ChatState& c, const ChatContext& ctx, bool cut_off) {
    const std::optional<std::string> user_message =
        std::exchange(c.pending_message_id, std::nullopt);
    // The turn is answered: its prompt's rows, stored later, leave nothing to retry.
    c.prompt_request.reset();
    const std::optional<std::string> not_stored = std::exchange(c.turn_not_stored, std::nullopt);
    const uint64_t request = c.request_seq;
    const ChatEntry* answer = nullptr;
    for (size_t i = c.transcript.size(); i-- > 0;) {
        if (c.transcript[i].is_assistant() && !c.transcript[i].content.empty()) {
            answer = &c.transcript[i];
            break;
        }
    }
    // A session the window does not know yet (the prompt's rows are still being written,
    // or were refused) is the one the prompt job stores: the answer's job runs after it.
    std::optional<chat::AnswerRows> rows;
    if (answer && ctx.pool) {
        const bool cut_at_limit = c.last_metrics && c.last_metrics->hit_output_limit;
        rows = chat::AnswerRows{
            request,     c.session_id, answer->label, answer->content, !(cut_at_limit || cut_off),
            user_message};
    }
    if (!ctx.pool) return ChatTask::none();
    auto telemetry = completion_record(c, true);
    // With a database, an answer that is not stored is said in the chat; it stays in the
    // transcript, where the operator can copy it. Without a session its prompt's rows were
    // refused, and that is the reason.
    std::optional<chat::NotStored> refused_before;
    if (!c.session_id && not_stored) refused_before = chat::NotStored{*not_stored, false};
    auto place = take_row_place(c, ctx);
    return ChatTask::perform(
        "chat.rows", runtime::PoolKind::Blocking,
        [place, lane = c.rows, pool = *ctx.pool, request, rows = std::move(rows),
         telemetry = std::move(telemetry), refused_before = std::move(refused_before),
         not_stored]() mutable -> ChatMessage {
            place->wait_turn();
            std::optional<chat::NotStored> refused = refused_before;
            if (rows) {
                refused = chat::store_turn_rows(*lane, pool, std::move(rows), telemetry);
            } else if (telemetry) {
                chat::store_turn_telemetry(*lane, pool, *telemetry);
            }
            // The prompt as the lane holds it now: this job's round may have stored it.
            std::optional<std::string> prompt_refused = not_stored;
            bool prompt_retried = false;
            if (auto prompt = chat::stored_prompt_of(*lane, request)) {
                prompt_refused = prompt->not_stored;
                prompt_retried = prompt->retried;
            }
            place->done();
            std::optional<std::string> answer_refused;
            if (refused) answer_refused = refused->cause;
            return chat_msg::ChatTurnStored{request, std::move(answer_refused),
                                            std::move(prompt_refused), refused && refused->retried,
                                            prompt_retried};
        });
}

std::optional<telemetry::event::TelemetryEvent> completion_record(const ChatState& c,
                                                                  bool answered) {
    chat::CompletionFigures f;
    f.transcript = &c.transcript;
    f.session_id = c.session_id;
    f.metrics = c.last_metrics;
    if (c.zuveza_receipt && c.zuveza_receipt->request == c.request_seq)
        f.receipt_sent_tokens = c.zuveza_receipt->sent_tokens;
    f.answered = answered;
    return chat::completion_telemetry_record(f);
}

void prompt_stored(ChatState& c, const chat_msg::ChatPromptStored& m) {
    // The session of an earlier send of this conversation (one stopped before its rows
    // came, or one whose rows were stored on a later try) is the conversation's.
    if (!c.session_id && m.request > c.conversation_start) c.session_id = m.session_id;
    // The prompt job and the request task both report the rows; the first one counts. A
    // prompt not stored stays the send's, so its status is written once it is.
    if (c.prompt_request != m.request) return;
    if (!m.not_stored) c.prompt_request.reset();
    // A stopped turn keeps no pending prompt (the stop raised the request number); a turn
    // that failed before its prompt was stored takes it now, for a retry in place.
    if (m.request != c.request_seq) return;
    if (m.message_id) c.pending_message_id = m.message_id;
    // An ended turn takes the id alone: its notice says how it ended.
    if (!c.generating) return;
    c.turn_not_stored = m.not_stored;
    if (m.not_stored) c.notice = chat::prompt_not_stored_notice(*m.not_stored, m.retried);
}

void turn_stored(ChatState& c, const chat_msg::ChatTurnStored& m) {
    // What is still refused after the answer's save stays the operator's last word about
    // the turn, the prompt included; rows stored since say nothing here.
    if (m.answer_refused && m.prompt_refused) {
        c.notice = chat::turn_not_stored_notice(*m.prompt_refused, *m.answer_refused, m.retried);
    } else if (m.answer_refused) {
        c.notice = chat::answer_not_stored_notice(*m.answer_refused, m.retried);
    } else if (m.prompt_refused) {
        c.notice = chat::prompt_not_stored_notice(*m.prompt_refused, m.prompt_retried);
    }
}

void rows_stored_later(ChatState& c, const chat_msg::ChatRowsStored& m) {
    // A notice that promised another try is answered once nothing is left refused.
    if (m.left == 0 && c.notice && c.notice->has(chat::rows_retried_text()))
        c.notice = UiText(chat::rows_stored_later_text());
}

std::shared_ptr<runtime::LanePlace> take_row_place(ChatState& c, const ChatContext& ctx) {
    hear_rows_stored_later(c, ctx);
    return runtime::take_shared_place(*c.rows->lane);
}

void hear_rows_stored_later(ChatState& c, const ChatContext& ctx) {
    // Rows stored on a later try come back to the window as their messages.
    if (ctx.sink) {
        chat::report_rows_stored_later(*c.rows, [sink = ctx.sink](chat::RowsStoredLater later) {
            for (auto& p : later.prompts)
                sink(chat_msg::ChatPromptStored{p.request, std::move(p.session_id),
                                                std::move(p.message_id), std::nullopt, false});
            sink(chat_msg::ChatRowsStored{later.stored, later.left});
        });
    }
}

ChatTask record_completion_telemetry(ChatState& c, const ChatContext& ctx, bool answered) {
    if (!ctx.pool) return ChatTask::none();
    auto record = completion_record(c, answered);
    if (!record) return ChatTask::none();
    auto place = take_row_place(c, ctx);
    return ChatTask::fire("chat.rows", runtime::PoolKind::Blocking,
                          [place, lane = c.rows, pool = *ctx.pool, record = std::move(*record)] {
                              place->wait_turn();
                              chat::store_turn_telemetry(*lane, pool, record);
                              place->done();
                          });
}

namespace {

// Leaving the conversation on screen: the running turn stops without its marker, and the
// turn's ids, the attachments, the notice and the latest request's figures go with it. The
// old conversation goes first: the cancel then has no last answer to rewrite (16 MiB of it
// can take a while).
ChatTask leave_conversation(ChatState& c, const ChatContext& ctx) {
    c.transcript.clear();
    ChatTask out = cancel_ai_request(c, ctx, false);
    c.conversation_start = c.request_seq;
    c.pending_message_id.reset();
    c.prompt_request.reset();
    c.pending_attachment.reset();
    c.last_attachment.reset();
    c.notice.reset();
    clear_request_figures(c);
    return out;
}

}  // namespace

ChatUpdate new_chat_session(ChatState& c, const ChatContext& ctx) {
    ChatUpdate out(leave_conversation(c, ctx));
    c.session_id.reset();
    c.composer_text.clear();
    out.request(save_council_draft_text(c));
    return out;
}

ChatUpdate open_stored_session(ChatState& c, const ChatContext& ctx,
                               std::vector<ChatEntry> transcript, std::string session_id) {
    ChatUpdate out(leave_conversation(c, ctx));
    c.transcript = std::move(transcript);
    c.session_id = std::move(session_id);
    c.last_prompt.reset();
    return out;
}

}  // namespace tarnvik::ui::chat
