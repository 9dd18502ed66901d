#pragma once
// Stand-in for the research screen and its worker, until the research issue builds them:
// the screen state with the fields the shell reads, the worker handle's inner side (a
// progress channel of 256 items that no job feeds yet), and the services the shell calls.
// A commission is answered with a refusal saying research is not available yet.
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::components::scriptoriumpanel {

using state::ScriptoriumPanelMessage;

inline constexpr size_t kProgressCapacity = 256;

struct ScriptoriumPanelState {
    std::string prompt;
    std::string tier = "core";
    std::string artifact_type = "report";
    double budget_usd = 12.0;
    std::vector<state::JobProgress> progress_items;
    std::optional<std::string> status_text;
    std::optional<std::string> active_job_id;
    std::optional<state::ResearchQuestion> last_question;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> parent_task_id;
    std::optional<state::ResearchBundle> bundle;
    bool commissioning = false;
    bool last_job_failed = false;
    bool from_council = false;

    bool running() const { return commissioning || active_job_id.has_value(); }
    bool any_layer_running() const;
};

using ScriptoriumTask = runtime::Task<ScriptoriumPanelMessage>;

// The initial state with the sample question preset and no job running.
ScriptoriumPanelState sample_research_briefs();

ScriptoriumTask update_scriptorium_panel(ScriptoriumPanelState& s, ScriptoriumPanelMessage m,
                                         const std::optional<state::ScriptoriumWorker>& worker);

// Loads a council brief as the next research question.
void scriptorium_panel_load_brief(ScriptoriumPanelState& s, std::string question,
                                  std::optional<std::string> session_id,
                                  std::optional<std::string> task_id);

// Starts the research worker; completes with ScriptoriumWorkerReady.
runtime::Task<state::Message> scriptorium_worker_start_task(db::DbPool pool);

// A new worker handle with its own progress channel (the stand-in's worker runs no jobs).
state::ScriptoriumWorker new_scriptorium_worker();

// Sends one progress item into the worker's channel as a job of the worker would.
bool publish_progress(const state::ScriptoriumWorker& worker, state::JobProgress item);

}  // namespace tarnvik::ui::components::scriptoriumpanel
