// The end of a chat turn: stop, failure, retry, escalation, and the finished answer with
// its memories and cost record (see chat.hpp).
#include <utility>

#include "ai/provider_texts.hpp"
#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/screens/chat/chat_text.hpp"
#include "ui/screens/chat/completion_telemetry.hpp"
#include "ui/screens/chat/rows.hpp"
#include "ui/services/memory_services.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::state {
namespace {

// Ends a chat turn in each of its ways: stopped, failed, finished, retried or escalated. The
// ending functions settle the last assistant entry, then return a task that updates the prompt's
// status or stores answer and cost record in the chat's row lane. prompt_stored and turn_stored
// bring the results of those jobs back into the state. pending_message_id ties the steps together:
// a failure keeps it so the prompt can be retried, while a stop or a finished answer clears it.
ChatEntry* last_assistant(AppState& s) {
    if (s.chat.transcript.empty() || !s.chat.transcript.back().is_assistant()) return nullptr;
    return &s.chat.transcript.back();
}

}  // namespace

AppTask cancel_ai_request(AppState& s, bool show_marker) {
    // The handle is taken out of the state, so stopping twice triggers it once. A turn also counts
    // as running when just the generating flag is left.
    auto handle = std::exchange(s.chat.cancel_handle, std::nullopt);
    const bool was_running = handle.has_value() || s.chat.generating;
    if (handle) runtime::trigger_cancel(*handle);
    AppTask out;
    if (was_running) {
        // Comes before the reset of pending_message_id, which it reads. If the row's ids have not
        // arrived yet, it marks the row by the send's number instead.
        out = mark_pending_prompt_status(s, "cancelled");
        // With the number raised, a late ChatPromptStored of the stopped turn no longer matches,
        // so prompt_stored will not make its prompt pending again.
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
            // No visible text and no marker: the entry is removed so that no blank answer stays
            // behind.
            s.chat.transcript.pop_back();
        }
    }
    return out;
}

void discard_failed_answer(AppState& s) {
    const auto* last = last_assistant(s);
    if (!last) return;
    if (chat::is_blank(last->content) || chat::is_failed_answer(last->content))
        s.chat.transcript.pop_back();
}

// pending_message_id is there only while a stored prompt is unanswered, so a stopped turn gets the
// notice. The old answer must go before the send pushes a new empty one.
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
    // Sent as a new prompt rather than a retry: the text goes back through the composer, gets its
    // own entry and row, and choose_chat_route spends the flag on this send.
    s.chat.escalate_next = true;
    s.chat.composer_text = *s.chat.last_prompt;
    s.chat.pending_attachment = s.chat.last_attachment;
    s.notice.reset();
    return send_chat_prompt(s, false);
}

TurnEnd complete_chat_request(AppState& s, const std::optional<std::string>& cut_off) {
    s.chat.generating = false;
    s.chat.cancel_handle.reset();
    std::optional<std::string> stripped;
    if (auto* last = last_assistant(s)) stripped = ai::strip_think_blocks(last->content);
    // An answer made up of think blocks alone is empty once stripped and is handled below as a
    // failed turn.
    if (stripped && !stripped->empty()) {
        // What arrived stays, stored with the mark that it is not whole.
        if (cut_off) {
            *stripped += "\n\n" + chat::cut_off_marker_text(*cut_off);
            s.notice = chat::cut_off_notice(*cut_off);
            log::warn(kAppTarget, "resposta incompleta guardada",
                      {log::display("reason", *cut_off)});
        }
        // Written back before the storing call, which reads the answer from the transcript;
        // otherwise the think blocks would be stored and the cut-off mark lost. The entry exists,
        // since stripped was taken from it.
        last_assistant(s)->content = std::move(*stripped);
        if (!s.pool) {
            (void)persist_answer_and_extract_memories(s, cut_off.has_value());
            // Without a pool the call above stores nothing, but it still clears the pending id and
            // the refusal, so the finished prompt is not offered for retry.
            return {AppTask::none(), true};
        }
        return {persist_answer_and_extract_memories(s, cut_off.has_value()), false};
    }
    // Nothing visible: the turn failed, and is recorded so.
    AppTask out = record_completion_telemetry(s, false);
    // The cost record above is built from the transcript, so the empty entry is removed only after
    // it.
    if (last_assistant(s)) s.chat.transcript.pop_back();
    // The id stays in the state, so retry_interrupted_prompt can still send this prompt again.
    out.and_then(mark_pending_prompt_status(s, "failed"));
    s.notice = UiText(chat::reasoning_only_notice_text());
    return {std::move(out), false};
}

AppTask fail_chat_request(AppState& s, std::string_view error) {
    s.chat.generating = false;
    s.chat.cancel_handle.reset();
    if (auto* last = last_assistant(s)) {
        std::string stripped = ai::strip_think_blocks(last->content);
        if (stripped.empty()) {
            s.chat.transcript.pop_back();
        } else {
            // Text that had arrived is kept with the error marker below it; an entry without
            // visible text is dropped above.
            last->content = stripped + "\n\n" + std::string(chat::error_marker_text());
        }
    }
    AppTask out = mark_pending_prompt_status(s, "failed");
    s.notice = chat::chat_failure_notice(error);
    // A load that never finished would leave its last percentage shown.
    if (s.chat.last_load_progress && s.chat.last_load_progress->phase != ai::LoadPhase::Ready)
        s.chat.last_load_progress.reset();
    return out;
}

AppTask persist_answer_and_extract_memories(AppState& s, bool cut_off) {
    // Both values belong to this turn and are taken out even if nothing can be stored, so a later
    // turn cannot pick them up.
    const std::optional<std::string> user_message =
        std::exchange(s.chat.pending_message_id, std::nullopt);
    const std::optional<std::string> not_stored =
        std::exchange(s.chat.turn_not_stored, std::nullopt);
    const uint64_t request = s.chat.request_seq;
    const ChatEntry* answer = nullptr;
    // Walks back to the newest assistant entry with text, passing over empty ones. Testing before
    // the decrement lets the unsigned index reach 0 without wrapping: with 3 entries it looks at
    // 2, 1 and 0.
    for (size_t i = s.chat.transcript.size(); i-- > 0;) {
        if (s.chat.transcript[i].is_assistant() && !s.chat.transcript[i].content.empty()) {
            answer = &s.chat.transcript[i];
            break;
        }
    }
    std::optional<chat::AnswerRows> rows;
    if (s.chat.session_id && answer && s.pool) {
        const bool cut_at_limit = s.chat.last_metrics && s.chat.last_metrics->hit_output_limit;
        // The prompt's id goes along only with a whole answer. One that hit the output limit or
        // was cut off is stored without it, so it does not count as settling the prompt.
        rows = chat::AnswerRows{*s.chat.session_id, answer->label, answer->content,
                                cut_at_limit || cut_off ? std::nullopt : user_message};
    }
    if (!s.pool) return AppTask::none();
    auto telemetry = completion_record(s, true);
    // With a database, an answer that is not stored is said in the chat; it stays in the
    // transcript, where the operator can copy it. Without a session its prompt's rows were
    // refused, and that is the reason.
    std::optional<std::string> refused_before;
    if (!s.chat.session_id && not_stored) refused_before = not_stored;
    // The send took its place earlier, so these rows are written after the prompt's own.
    auto place = std::make_shared<runtime::LanePlace>(s.chat.rows->lane->take());
    return AppTask::perform(
        "chat.rows", runtime::PoolKind::Blocking,
        [place, pool = *s.pool, request, rows = std::move(rows), telemetry = std::move(telemetry),
         refused_before = std::move(refused_before), not_stored]() -> Message {
            place->wait_turn();
            std::optional<std::string> refused = refused_before;
            std::optional<std::string> prompt_refused;
            if (rows) {
                // Replaces the earlier reason with this insert's result. The two do not collide:
                // rows need a session, and refused_before is set only without one.
                refused = chat::store_answer_rows(pool, *rows);
                // The answer is stored but not its prompt: that stays the operator's last word.
                if (!refused) prompt_refused = not_stored;
            }
            // The cost record is written even when the answer was refused, because the request was
            // made all the same.
            if (telemetry) chat::store_turn_telemetry(pool, *telemetry);
            place->done();
            return msg::ChatTurnStored{request, std::move(refused), std::move(prompt_refused)};
        });
}

std::optional<telemetry::event::TelemetryEvent> completion_record(const AppState& s,
                                                                  bool answered) {
    chat::CompletionFigures f;
    f.transcript = &s.chat.transcript;
    f.session_id = s.chat.session_id;
    f.metrics = s.chat.last_metrics;
    // A receipt counts only for the current request: with request_seq at 7, one numbered 6 is left
    // out of the record.
    if (s.chat.zuveza_receipt && s.chat.zuveza_receipt->request == s.chat.request_seq)
        f.receipt_sent_tokens = s.chat.zuveza_receipt->sent_tokens;
    f.answered = answered;
    return chat::completion_telemetry_record(f);
}

void prompt_stored(AppState& s, const msg::ChatPromptStored& m) {
    // The prompt job and the request task both report the rows; the first one counts.
    if (s.chat.prompt_request != m.request) return;
    // Clearing the number makes the second report of the same rows fail the test above.
    s.chat.prompt_request.reset();
    // Adopted before the check for a stopped turn, so that after a stopped first prompt the next
    // one joins the session already created instead of opening another.
    if (!s.chat.session_id) s.chat.session_id = m.session_id;
    // A stopped turn keeps no pending prompt.
    if (!s.chat.generating || m.request != s.chat.request_seq) return;
    s.chat.pending_message_id = m.message_id;
    s.chat.turn_not_stored = m.not_stored;
    if (m.not_stored) s.notice = chat::prompt_not_stored_notice(*m.not_stored);
}

void turn_stored(AppState& s, const msg::ChatTurnStored& m) {
    // A refused answer takes precedence over a refused prompt, as the notice holds one message.
    // With neither, the current notice is left alone.
    if (m.answer_refused) {
        s.notice = chat::answer_not_stored_notice(*m.answer_refused);
    } else if (m.prompt_refused) {
        s.notice = chat::prompt_not_stored_notice(*m.prompt_refused);
    }
}

AppTask record_completion_telemetry(AppState& s, bool answered) {
    if (!s.pool) return AppTask::none();
    auto record = completion_record(s, answered);
    if (!record) return AppTask::none();
    // The lane place is taken once a record exists and a job is sure to follow. The record is
    // moved into the job, which therefore does not read the state from its pool thread.
    auto place = std::make_shared<runtime::LanePlace>(s.chat.rows->lane->take());
    return AppTask::fire("chat.rows", runtime::PoolKind::Blocking,
                         [place, pool = *s.pool, record = std::move(*record)] {
                             place->wait_turn();
                             chat::store_turn_telemetry(pool, record);
                             place->done();
                         });
}

}  // namespace tarnvik::ui::state
