// The update arms of the chat screen and of the chat stream events. The ones that change
// only the chat's state forward to the screen's update (ui/screens/chat/update.hpp); the
// others need the application. An event is applied only while it belongs to the current
// request (its number equals `request_seq`); tokens, load progress, fallback, done and
// failed also need a running generation.
#include "base/text/text.hpp"
#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/app/clipboard.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/reopen_session.hpp"
#include "ui/state/startup_tasks.hpp"

namespace tarnvik::ui::app::arms {
namespace {

namespace cm = state::chat_screen_msg;
using state::Screen;

// The arms of the chat's own state, with the instant of a composer edit.
AppTask chat_own(AppState& s, state::ChatScreenMessage m) {
    // The instant is read once here and passed in, so chat_update gets the time of the edit as an
    // argument. Arms that only drop an attachment or pick a brain come through here too and hand
    // over an instant as well.
    chat::chat_update(s.chat, std::move(m), state::now_instant());
    return AppTask::none();
}

// SessionReopened sets this notice only when an unanswered prompt came back. Recovery carries the
// prompt's ids and its text but no files, which is why the text asks for attachments to be
// selected again.
state::UiText restore_notice() {
    return state::UiText(
        state::Tr{"A geração anterior não terminou. Tente de novo para continuar sem duplicar o "
                  "prompt; anexos precisam ser "
                  "selecionados novamente.",
                  "The previous generation did not finish. Try again to continue without "
                  "duplicating the prompt; attachments "
                  "must be selected again.",
                  "上一次生成未完成。重试可继续且不会重复提示词；附件需要重新选择。"});
}

// The lists that show a finished turn's rows: the recent sessions, the usage ledger, the
// embeddings and the cost rollup.
AppTask reload_after_turn(AppState& s) {
    // The four loads are joined into one task so that a caller has a single value to return. The
    // two panels loads go through wrap_panels, which turns their results into msg::Module, so they
    // come back through the panels' arm.
    AppTask out = memory::embeddings_upgrade_task(s.pool);
    out.and_then(cost_rollup_load(s));
    out.and_then(wrap_panels(panels::load_recent_sessions(s.panels)));
    out.and_then(wrap_panels(panels::load_usage_ledger(s.panels)));
    return out;
}

}  // namespace

// The token, load progress, context plan, metrics and fallback arms make no check themselves. They
// pass the request number down with the payload, and the chat screen's function decides whether
// the event still applies.
AppTask arm(AppState& s, msg::AiToken m) {
    chat::stream_token(s.chat, m.request, m.text);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiLoadProgress m) {
    chat::stream_load_progress(s.chat, m.request, std::move(m.progress));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiContextPlanned m) {
    chat::stream_context_plan(s.chat, m.request, m.plan);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiMetrics m) {
    chat::stream_metrics(s.chat, m.request, m.metrics);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiFallback m) {
    chat::stream_fallback(s.chat, m.request, std::move(m.label));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiDone m) {
    // The check stands here because complete_chat_request works on the whole application state. If
    // request 5 is running and a late end of request 4 arrives, the numbers differ and nothing is
    // touched.
    if (!chat::is_current_generation(s.chat, m.request)) return AppTask::none();
    auto end = state::complete_chat_request(s, m.cut_off);
    // Normally the task in end.rows is returned and the lists wait for ChatTurnStored, which
    // reloads them once the rows exist. When answered_unstored is set, the reload is returned from
    // here instead.
    if (!end.answered_unstored) return std::move(end.rows);
    return reload_after_turn(s);
}

AppTask arm(AppState& s, msg::ChatPromptStored m) {
    state::prompt_stored(s, m);
    return AppTask::none();
}

// The answer's rows are stored: the lists that show them reload.
AppTask arm(AppState& s, msg::ChatTurnStored m) {
    // The outcome is put into the state before the reload tasks are built from that same state.
    state::turn_stored(s, m);
    return reload_after_turn(s);
}

AppTask arm(AppState& s, msg::AiFailed m) {
    // A failure of a replaced request must not end the generation that took its place, so it is
    // dropped before fail_chat_request can change the state or show the error.
    if (!chat::is_current_generation(s.chat, m.request)) return AppTask::none();
    return state::fail_chat_request(s, m.error);
}

// This changes no state: the end of a generation is handled by the AiDone and AiFailed arms, so it
// does not matter whether this message comes before or after them.
AppTask arm(AppState&, msg::AiForwarderFinished m) {
    log::debug(state::kAppTarget, "AI stream forwarder stopped",
               {log::unum("generation", m.request)});
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilInputChanged m) {
    return chat_own(s, cm::InputEdited{std::move(m.text)});
}

AppTask arm(AppState& s, msg::SendCouncilPrompt) {
    return state::send_chat_prompt(s, false);
}

AppTask arm(AppState& s, msg::ShortcutSend) {
    // Only the text is tested, so a pending attachment with a blank composer does not send. The
    // screen is tested too, because the shortcut's message says nothing about where it was
    // pressed.
    if (s.chat.generating || text::is_blank(s.chat.composer_text) || s.screen != Screen::Council)
        return AppTask::none();
    // Sending goes through the SendCouncilPrompt arm, so both ways of sending stay the same if
    // that arm changes.
    return arm(s, msg::SendCouncilPrompt{});
}

AppTask arm(AppState& s, msg::CancelAi) {
    return state::cancel_ai_request(s, true);
}

AppTask arm(AppState& s, msg::RetryAi) {
    return state::retry_interrupted_prompt(s);
}

AppTask arm(AppState& s, msg::EscalateLast) {
    return state::escalate_last_prompt(s);
}

AppTask arm(AppState& s, msg::AttachChatFile) {
    return state::pick_chat_attachment(s.services);
}

// The result holds an optional, which gives three outcomes. An error becomes the notice and leaves
// an earlier attachment in place; an empty optional changes nothing; a file replaces the pending
// attachment and clears the notice.
AppTask arm(AppState& s, msg::ChatFileLoaded m) {
    if (!m.result.has_value()) {
        s.notice = m.result.error();
        return AppTask::none();
    }
    auto& picked = m.result.value();
    if (!picked) return AppTask::none();
    // The name has to be read before the move below takes the file's contents.
    log::info(state::kAppTarget, "anexo do chat carregado: " + picked->name());
    s.chat.pending_attachment = std::move(*picked);
    s.notice.reset();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ClearChatAttachment) {
    return chat_own(s, cm::DropAttachment{});
}

AppTask arm(AppState& s, msg::ChatBrainPicked m) {
    return chat_own(s, cm::PickBrain{std::move(m.label)});
}

AppTask arm(AppState& s, msg::ToggleChatInspector) {
    return chat_own(s, cm::ToggleInspector{});
}

AppTask arm(AppState& s, msg::ZuvezaReceipt m) {
    chat::savings_receipt(s.chat, {m.request, m.sent_tokens, m.baseline_tokens});
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CopyChatMessage m) {
    // The index was taken when the message was made, and the transcript may have been cleared
    // since. Index 3 on an empty transcript is simply ignored.
    if (m.index >= s.chat.transcript.size()) return AppTask::none();
    const auto& e = s.chat.transcript[m.index];
    // Think blocks are stripped from assistant messages only; what the user wrote is copied
    // exactly, even if it contains similar tags.
    return copy_to_clipboard_task(
        s.services, e.is_assistant() ? state::strip_think_blocks(e.content) : e.content);
}

AppTask arm(AppState& s, msg::RestoreRecovery) {
    // Taking the value out leaves s.recovery empty, so a second press finds nothing and does no
    // work.
    auto recovery = std::exchange(s.recovery, std::nullopt);
    if (!recovery) return AppTask::none();
    AppTask out;
    // The pending prompt and the draft are independent: either can be present without the other,
    // and the council screen opens in both cases.
    if (recovery->pending) {
        const auto& p = *recovery->pending;
        // The message id and the prompt's text travel with the reopen, so that the SessionReopened
        // arm can restore them after the session has loaded.
        out = state::reopen_session(s, p.session_id, p.message_id, p.content);
    }
    if (recovery->draft) s.chat.composer_text = *recovery->draft;
    state::switch_screen(s, Screen::Council);
    return out;
}

AppTask arm(AppState& s, msg::SessionReopened m) {
    // The recovery banner's unanswered prompt comes back once its session is on screen.
    auto reopened = state::session_reopened(s, m);
    if (!reopened) return AppTask::none();
    // A session opened through OpenSession passes no message id, so it gets neither a restored
    // prompt nor the notice.
    if (m.pending_message_id) {
        s.chat.pending_message_id = std::move(m.pending_message_id);
        s.chat.last_prompt = std::move(m.pending_prompt);
        s.notice = restore_notice();
    }
    return std::move(*reopened);
}

AppTask arm(AppState& s, msg::DismissRecovery) {
    auto recovery = std::exchange(s.recovery, std::nullopt);
    AppTask out;
    if (recovery && recovery->pending && s.pool) {
        // The task runs on a blocking thread after this arm has returned, so it captures copies of
        // the pool and of the pending ids; a reference to the local recovery would dangle.
        out = AppTask::fire("chat.dismiss_pending", runtime::PoolKind::Blocking,
                            [pool = *s.pool, pending = *recovery->pending] {
                                // Marking the prompt is best effort: without a connection nothing
                                // is written, and the result of the status write is ignored. The
                                // banner is already gone by then.
                                if (auto conn = db::pool_checkout(pool)) {
                                    (void)db::set_message_status(*conn, pending.session_id,
                                                                 pending.message_id, "dismissed");
                                }
                            });
    }
    // The draft is saved even when there was no pending prompt or no pool, so dismissing leaves
    // the stored draft equal to the composer's current text.
    out.and_then(state::write_setting(s, chat::save_council_draft_text(s.chat)));
    return out;
}

}  // namespace tarnvik::ui::app::arms
