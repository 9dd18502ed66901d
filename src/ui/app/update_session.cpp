// The chat plugged into the shell, and the arms that cross the chat and the council: a new
// session (the chat's transcript and the council's run both end), the recovery banner and a
// reopened session, and the screens' contexts as the shell builds them.
#include "base/text/text.hpp"
#include "db/sessions.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/state/ai_event_slot.hpp"
#include "ui/state/reopen_session.hpp"

namespace tarnvik::ui::app::arms {

using common::Screen;

// The context mixes pointers into s with copied values. The pool, credentials, keys and seams are
// pointers, so it must not outlive s; the mode and the settings are as they were at the call.
// Build a new one for each update instead of keeping it.
chat::ChatContext chat_context(AppState& s) {
    chat::ChatContext ctx;
    // Without a database the pointer keeps its default, so users of the context must allow for a
    // missing pool.
    if (s.pool) ctx.pool = &*s.pool;
    ctx.credentials = &s.credentials;
    ctx.keys = &s.keys_read;
    ctx.mode = s.council_mode;
    ctx.cascade_enabled = s.settings.cascade_enabled;
    ctx.economy_output = s.settings.economy_output;
    ctx.now = state::now_instant();
    ctx.local_model = s.panels.local_model.model_path;
    ctx.local_projector = s.panels.local_model.projector_path;
    // The request task's events reach the window through the "ai-stream" channel.
    ctx.sink = [slot = s.ai_event_slot](chat::ChatMessage m) {
        // The sink holds its own copy of the slot and no reference to s, since the request task
        // calls it while the window may be changing the state. The msg::Chat wrapper brings each
        // event back through the chat arm.
        state::send_ai_event_step(slot, msg::Chat{std::move(m)});
    };
    ctx.seams = &s.services.chat;
    ctx.pick_file = s.services.pick_file;
    return ctx;
}

state::Message wrap_chat(chat::ChatMessage m) {
    return msg::Chat{std::move(m)};
}

AppTask arm(AppState& s, msg::Chat m) {
    return plug(s, chat::chat_update(s.chat, std::move(m.inner), chat_context(s)), wrap_chat);
}

AppTask arm(AppState& s, msg::ShortcutSend) {
    // The chat decides whether its text and state allow sending, but it does not know which screen
    // is open, so that is tested here.
    if (s.screen != Screen::Council || !chat::shortcut_may_send(s.chat)) return AppTask::none();
    return arm(s, msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
}

council::CouncilContext council_context(AppState& s) {
    council::CouncilContext ctx;
    if (s.pool) ctx.pool = &*s.pool;
    // The catalogue is built when it is asked for, not with the context, so updates that do not
    // need it pay nothing. It captures s by reference and must be called only while s is alive.
    ctx.catalogue = [&s] { return state::council_brain_catalog(s); };
    ctx.keys = &s.keys_read;
    // The deliberation's events reach the window through the "ai-stream" channel.
    ctx.sink = [slot = s.ai_event_slot](council::CouncilMessage m) {
        state::send_ai_event_step(slot, msg::Council{std::move(m)});
    };
    return ctx;
}

state::Message wrap_council(council::CouncilMessage m) {
    return msg::Council{std::move(m)};
}

AppTask arm(AppState& s, msg::NewCouncilSession m) {
    // The chat ends first and the council's run second, each with its own wrapper, and their
    // follow-up tasks are joined. Both contexts are built before the mode changes below, so the
    // old session is closed under its old mode.
    AppTask out = plug(s, chat::new_chat_session(s.chat, chat_context(s)), wrap_chat);
    out.and_then(plug(
        s,
        council::CouncilUpdate(council::end_run(
            s.council, council_context(s), "new_session",
            common::tr({"Deliberação encerrada para abrir uma nova sessão",
                        "Deliberation ended to open a new session", "为开启新会话已结束审议"}))),
        wrap_council));
    if (m.mode) s.council_mode = *m.mode;
    if (s.screen != Screen::Council) state::switch_screen(s, Screen::Council);
    return out;
}

AppTask arm(AppState& s, msg::RestoreRecovery) {
    // The exchange empties s.recovery, so the banner's data is used once even if the message
    // arrives twice.
    auto recovery = std::exchange(s.recovery, std::nullopt);
    if (!recovery) return AppTask::none();
    AppTask out;
    if (recovery->pending) {
        const auto& p = *recovery->pending;
        out = state::reopen_session(s, p.session_id, p.message_id, p.content);
    }
    if (recovery->draft) chat::restore_draft(s.chat, *recovery->draft);
    state::switch_screen(s, Screen::Council);
    return out;
}

AppTask arm(AppState& s, msg::SessionReopened m) {
    // The recovery banner's unanswered prompt comes back once its session is on screen.
    if (!state::session_reopened(s, m)) return AppTask::none();
    // m is taken apart in steps: the session and its id move here, the pending fields below.
    // value() needs a successful result, so this must stay behind the session_reopened check.
    AppTask out =
        plug(s,
             chat::open_stored_session(s.chat, chat_context(s), std::move(m.result).value(),
                                       std::move(m.session_id)),
             wrap_chat);
    // The prompt is restored after the session is opened, so that it lands in the stored session
    // and not in the chat being replaced.
    if (m.pending_message_id)
        chat::restore_pending_prompt(s.chat, std::move(m.pending_message_id),
                                     std::move(m.pending_prompt));
    return out;
}

AppTask arm(AppState& s, msg::DismissRecovery) {
    auto recovery = std::exchange(s.recovery, std::nullopt);
    AppTask out;
    if (recovery && recovery->pending && s.pool) {
        // Pool and ids are captured by value because the arm's locals are gone when the blocking
        // task runs. If no connection can be had, the message keeps its status.
        out = AppTask::fire("chat.dismiss_pending", runtime::PoolKind::Blocking,
                            [pool = *s.pool, pending = *recovery->pending] {
                                if (auto conn = db::pool_checkout(pool)) {
                                    (void)db::set_message_status(*conn, pending.session_id,
                                                                 pending.message_id, "dismissed");
                                }
                            });
    }
    // This is joined to the task above, or stands alone when there was no pending prompt to mark.
    out.and_then(state::write_setting(s, chat::save_council_draft_text(s.chat)));
    return out;
}

}  // namespace tarnvik::ui::app::arms
