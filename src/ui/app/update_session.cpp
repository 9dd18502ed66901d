// The arms that cross the chat and the council: a new session (the chat's transcript and the
// council's run both end), the chat's recalled-memory count, and the council's context as
// the shell builds it.
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/state/ai_event_slot.hpp"
#include "ui/state/chat.hpp"

namespace tarnvik::ui::app::arms {

using state::Screen;

council::CouncilContext council_context(AppState& s) {
    council::CouncilContext ctx;
    if (s.pool) ctx.pool = &*s.pool;
    ctx.catalogue = [&s] { return state::council_brain_catalog(s); };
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
    AppTask out = state::cancel_ai_request(s, false);
    out.and_then(plug(
        s,
        council::CouncilUpdate(council::end_run(
            s.council, council_context(s), "new_session",
            state::tr({"Deliberação encerrada para abrir uma nova sessão",
                       "Deliberation ended to open a new session", "为开启新会话已结束审议"}))),
        wrap_council));
    s.chat.transcript.clear();
    s.chat.session_id.reset();
    s.chat.pending_message_id.reset();
    s.chat.prompt_request.reset();
    s.notice.reset();
    s.chat.composer_text.clear();
    s.chat.pending_attachment.reset();
    s.chat.last_attachment.reset();
    out.and_then(state::write_setting(s, chat::save_council_draft_text(s.chat)));
    s.chat.last_context_plan.reset();
    s.chat.last_metrics.reset();
    s.chat.last_load_progress.reset();
    if (m.mode) s.council_mode = *m.mode;
    if (s.screen != Screen::Council) state::switch_screen(s, Screen::Council);
    return out;
}

AppTask arm(AppState& s, msg::CouncilRecall m) {
    s.chat.recalled_memory_count = m.count;
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
