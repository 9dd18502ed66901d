// Stand-in for the research screen and worker (see scriptorium_panel.hpp).
#include <utility>

#include "ui/components/scriptoriumpanel/scriptorium_panel.hpp"

namespace tarnvik::ui::state {
// The worker's own side: the sender of its progress channel.
struct ScriptoriumWorker::Core {
    // The sending half sits behind the shared core pointer, so a receiver of the handle reaches
    // the channel only through publish_progress.
    runtime::Sender<JobProgress> progress_tx;
};
}  // namespace tarnvik::ui::state

namespace tarnvik::ui::components::scriptoriumpanel {

// Stops at the first Running item and gives false for an empty list. It is independent of
// running(), which looks at the commissioning flag and the job id instead.
bool ScriptoriumPanelState::any_layer_running() const {
    for (const auto& p : progress_items) {
        if (p.state == state::LayerState::Running) return true;
    }
    return false;
}

ScriptoriumPanelState sample_research_briefs() {
    ScriptoriumPanelState s;
    s.prompt = "Compare post-training ternarization approaches for 7B-class LLMs.";
    return s;
}

ScriptoriumTask update_scriptorium_panel(ScriptoriumPanelState& s, ScriptoriumPanelMessage m,
                                         const std::optional<state::ScriptoriumWorker>& worker) {
    using namespace state::scriptorium_msg;
    return std::visit(
        [&](auto&& x) -> ScriptoriumTask {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, PromptChanged>) {
                s.prompt = std::move(x.text);
                // An edited prompt no longer counts as the council's text. The parent session and
                // task ids stay as they were.
                s.from_council = false;
            } else if constexpr (std::is_same_v<T, CommissionJob> || std::is_same_v<T, RetryLast>) {
                // The worker only decides which refusal is shown. Neither commissioning nor
                // active_job_id is set, so a refused request does not make running() true.
                s.status_text = worker ? "O pipeline de pesquisa ainda não está disponível."
                                       : "Scriptorium indisponível: o worker não iniciou.";
            } else if constexpr (std::is_same_v<T, ProgressTick>) {
                // The bundle and the terminal flag must be read before the item is moved into the
                // list below. An item without a bundle leaves an earlier one in place.
                if (x.progress.bundle) s.bundle = *x.progress.bundle;
                if (x.progress.terminal) s.active_job_id.reset();
                s.progress_items.push_back(std::move(x.progress));
            }
            return ScriptoriumTask::none();
        },
        std::move(m.v));
}

void scriptorium_panel_load_brief(ScriptoriumPanelState& s, std::string question,
                                  std::optional<std::string> session_id,
                                  std::optional<std::string> task_id) {
    // All three values are replaced together: a brief that comes without a session or task id
    // clears the ids of the brief before it.
    s.prompt = std::move(question);
    s.parent_session_id = std::move(session_id);
    s.parent_task_id = std::move(task_id);
    s.from_council = true;
}

state::ScriptoriumWorker new_scriptorium_worker() {
    auto ch = runtime::bounded_channel<state::JobProgress>(kProgressCapacity);
    state::ScriptoriumWorker w;
    // Both ends come from the same channel: the sender goes into the core and the receiver into
    // progress_rx, so what publish_progress sends comes out at this handle's own receiver.
    w.core = std::make_shared<state::ScriptoriumWorker::Core>(
        state::ScriptoriumWorker::Core{std::move(ch.tx)});
    w.progress_rx = std::make_shared<state::SharedProgressReceiver>(std::move(ch.rx));
    return w;
}

bool publish_progress(const state::ScriptoriumWorker& worker, state::JobProgress item) {
    // A default-made handle has no core, and sending through it would dereference null.
    if (!worker.core) return false;
    return worker.core->progress_tx.send(std::move(item));
}

runtime::Task<state::Message> scriptorium_worker_start_task(db::DbPool pool) {
    return runtime::Task<state::Message>::perform(
        "scriptorium_worker_start", runtime::PoolKind::Blocking,
        [pool = std::move(pool)]() -> state::Message {
            return state::msg::ScriptoriumWorkerReady{
                state::TextResult<state::ScriptoriumWorker>(new_scriptorium_worker())};
        });
}

}  // namespace tarnvik::ui::components::scriptoriumpanel
