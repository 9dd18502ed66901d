#pragma once
// Services of the home and system screens that act on the whole state: reopening a stored
// session, the research re-arm after brain or key changes, and the Settings screen's facts
// job.
#include <optional>
#include <string>
#include <string_view>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// Starts the job that loads the stored session's messages ("chat.reopen_session", off the
// GUI thread); it completes with `SessionReopened`. An empty id or no database fails at once
// (no task). `pending_message_id` and `pending_prompt` (the recovery banner's unanswered
// prompt) travel with the load and come back in its message.
AppTask reopen_session(AppState& s, std::string_view session_id,
                       std::optional<std::string> pending_message_id = std::nullopt,
                       std::optional<std::string> pending_prompt = std::nullopt);
// Applies a `SessionReopened` of the latest load: when the messages loaded, cancels the
// running turn, drops attachments, makes them the transcript of that session and shows the
// chat. An id without a session or a database error changes nothing else: it is logged and
// shown ("Não foi possível reabrir a sessão: {}") under the History screen's figures when
// the operator is there, else as the chat notice. When it reopened, the task of the stopped
// turn's rows; a load overtaken by a later one is dropped (none).
std::optional<AppTask> session_reopened(AppState& s, msg::SessionReopened& m);

// The sidebar group that lists a screen: Command 0; Brains, Council 1; Templates 2;
// History, ZuvezaMap 3; CostRollup, Settings 4; the others none.
std::optional<size_t> nav_group_item(Screen screen);
inline std::optional<size_t> nav_group_of_screen(Screen screen) {
    return nav_group_item(screen);
}

// The split from the stored widths: sidebar width / window width, kept within 0.1..0.45.
void rebuild_sidebar_split(AppState& s);

// The job that reads the credentials again (keyring and environment) and whether a research
// key is stored; it completes with `CredentialsLoaded`.
AppTask rearm_scriptorium(AppState& s, bool new_worker);
// Applies a `CredentialsLoaded`: credentials, brain lists and seat pickers; with
// `new_worker` and a pool also the job building a new research worker in place of the old
// one. While the Scriptorium panel has a job in flight the rebuild waits (the job, its
// cancel and its terminal item stay with the worker that runs it) until
// finish_deferred_rearm finds the panel idle.
AppTask credentials_loaded(AppState& s, uint64_t seq, ProviderCredentials credentials,
                           bool research_key, bool new_worker);
// Applies a `ScriptoriumWorkerRebuilt`: a failure is logged and the old worker kept.
void worker_rebuilt(AppState& s, uint64_t seq, TextResult<ScriptoriumWorker> result);
AppTask finish_deferred_rearm(AppState& s);

// Loads the Settings screen's facts of the file system (layout::load_system_facts, for the
// pool's file and the stored engine) on the blocking pool; completes with SystemFactsLoaded.
AppTask system_facts_task(const AppState& s);

}  // namespace tarnvik::ui::state
