// Reopening a stored conversation in the chat (see home.hpp).
#include <utility>

#include "db/sessions.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/common/language.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/record_mappers.hpp"

namespace tarnvik::ui::state {
namespace {

const Tr kNotFound{"sessão não encontrada", "session not found", "未找到会话"};
const Tr kNoDatabase{"banco de dados indisponível", "database unavailable", "数据库不可用"};
const Tr kCouldNotReopen{
    "Não foi possível reabrir a sessão: ", "Could not reopen the session: ", "无法重新打开会话："};

// The session's messages, or the reason it cannot be reopened.
Result<std::vector<db::StoredMessage>, UiText> load_session(const AppState& s,
                                                            std::string_view id) {
    if (id.empty()) return Err(UiText(kNotFound));
    if (!s.pool) return Err(UiText(kNoDatabase));
    const runtime::GuiAllow allow_gui("the reopened session's messages");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return Err(UiText(conn.error().display()));
    auto found = db::session_exists(*conn, id);
    if (!found) return Err(UiText(found.error().display()));
    if (!*found) return Err(UiText(kNotFound));
    auto rows = db::list_session_messages(*conn, id);
    if (!rows) return Err(UiText(rows.error().display()));
    return std::move(rows).value();
}

}  // namespace

bool reopen_session(AppState& s, std::string_view session_id) {
    auto rows = load_session(s, session_id);
    if (!rows) {
        log::error(kAppTarget, "Falha ao reabrir sessão: " + rows.error().str());
        // The failure shows on the screen whose row was pressed.
        UiText shown = UiText(kCouldNotReopen) + rows.error();
        if (s.screen == Screen::History) {
            s.history_notice = std::move(shown);
        } else if (s.screen == Screen::ZuvezaMap) {
            s.zuveza_panel.error = shown;
        } else {
            s.notice = std::move(shown);
        }
        return false;
    }
    // Only a session that loaded replaces the conversation on screen.
    cancel_ai_request(s, false);
    s.chat.pending_attachment.reset();
    s.chat.last_attachment.reset();
    s.chat.transcript = transcript_from_messages(*rows);
    s.chat.session_id = std::string(session_id);
    s.chat.pending_message_id.reset();
    s.chat.last_prompt.reset();
    s.notice.reset();
    s.history_notice.reset();
    s.chat.last_context_plan.reset();
    s.chat.last_metrics.reset();
    s.chat.last_load_progress.reset();
    s.chat.generating = false;
    switch_screen(s, Screen::Council);
    return true;
}

}  // namespace tarnvik::ui::state
