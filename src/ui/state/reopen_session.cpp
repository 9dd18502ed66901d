// Reopening a stored conversation in the chat (see reopen_session.hpp).
#include <utility>

#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/record_mappers.hpp"
#include "ui/state/reopen_session.hpp"

namespace tarnvik::ui::state {
namespace {

const common::Tr kNotFound{"sessão não encontrada", "session not found", "未找到会话"};
const common::Tr kNoDatabase{"banco de dados indisponível", "database unavailable", "数据库不可用"};
const common::Tr kCouldNotReopen{
    "Não foi possível reabrir a sessão: ", "Could not reopen the session: ", "无法重新打开会话："};

using Loaded = ReopenedEntries;

// The session's messages as transcript entries, or the reason it cannot be reopened. Runs
// on the blocking pool: a long conversation takes a while to read and map.
Loaded load_session(const db::DbPool& pool, const std::string& id) {
    // Each step returns its own error text at once, so a failed checkout never reaches the queries
    // below.
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(common::UiText(conn.error().display()));
    auto found = db::session_exists(*conn, id);
    if (!found) return Err(common::UiText(found.error().display()));
    // Asking for the session first keeps an unknown id apart from a stored session that has no
    // messages yet: the first is an error, the second succeeds with an empty transcript.
    if (!*found) return Err(common::UiText(kNotFound));
    auto rows = db::list_session_messages(*conn, id);
    if (!rows) return Err(common::UiText(rows.error().display()));
    return transcript_from_messages(*rows);
}

// The failure shows on the screen whose row was pressed.
void show_failure(AppState& s, const common::UiText& reason) {
    // The log gets the bare reason behind a fixed Portuguese prefix; the screen gets the
    // translated prefix instead.
    log::error(kAppTarget, "Falha ao reabrir sessão: " + reason.str());
    common::UiText shown = common::UiText(kCouldNotReopen) + reason;
    if (s.screen == common::Screen::History) {
        s.history_notice = std::move(shown);
    } else if (s.screen == common::Screen::ZuvezaMap) {
        memory::show_error(s.zuveza_panel, std::move(shown));
    } else {
        chat::show_notice(s.chat, std::move(shown));
    }
}

}  // namespace

AppTask reopen_session(AppState& s, std::string_view session_id,
                       std::optional<std::string> pending_message_id,
                       std::optional<std::string> pending_prompt) {
    // The number goes up before the checks below, so a request that fails at once also overtakes a
    // load still running. With load 4 under way, a call with an empty id makes the counter 5, and
    // result 4 is then dropped by session_reopened.
    const uint64_t seq = ++s.reopen_seq;
    if (session_id.empty() || !s.pool) {
        show_failure(s, common::UiText(session_id.empty() ? kNotFound : kNoDatabase));
        return AppTask::none();
    }
    // The job owns copies of the pool and the id, because session_id is only a view and the state
    // must not be read from the pool thread.
    return AppTask::perform(
        "chat.reopen_session", runtime::PoolKind::Blocking,
        [pool = *s.pool, seq, id = std::string(session_id),
         pending_message_id = std::move(pending_message_id),
         pending_prompt = std::move(pending_prompt)]() mutable -> Message {
            // The load has to finish in its own statement, since the next one moves id into the
            // message.
            Loaded loaded = load_session(pool, id);
            return msg::SessionReopened{seq, std::move(id), std::move(loaded),
                                        std::move(pending_message_id), std::move(pending_prompt)};
        },
        [seq, id = std::string(session_id)](const std::string& cause) -> Message {
            // The pending values were moved into the job above, so a failed task reports none; it
            // still carries seq and passes the same staleness test.
            return msg::SessionReopened{seq, id, Loaded(Err(common::UiText(cause))), std::nullopt,
                                        std::nullopt};
        });
}

bool session_reopened(AppState& s, const msg::SessionReopened& m) {
    // This test comes before the error branch, so the failure of an overtaken load is not shown
    // either.
    if (m.seq != s.reopen_seq) return false;
    if (!m.result) {
        show_failure(s, m.result.error());
        return false;
    }
    // Removes the notice that an earlier failed attempt may have left on the History screen.
    s.history_notice.reset();
    switch_screen(s, common::Screen::Council);
    hand_focus_to_view(s, true);
    return true;
}

}  // namespace tarnvik::ui::state
