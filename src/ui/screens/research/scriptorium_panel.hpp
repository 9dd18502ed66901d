#pragma once
// The Scriptorium panel: its state, the update that applies the screen's messages and the
// worker's replies and progress, the commission and cancel tasks that hand jobs to the
// research worker, and the worker's start at boot. The screen is scriptorium_view.hpp.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "scriptorium/settings/settings.hpp"
#include "scriptorium/worker/worker.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/research_records.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/research/message.hpp"

namespace tarnvik::ui::research {

using research::ScriptoriumPanelMessage;

inline constexpr std::string_view kDefaultPrompt =
    "Compare post-training ternarization approaches for 7B-class LLMs.";

struct ScriptoriumPanelState {
    std::string prompt = std::string(kDefaultPrompt);
    std::string tier = "core";
    std::string artifact_type = "report";
    double budget_usd = 12.0;
    std::vector<common::JobProgress> progress_items;
    std::optional<std::string> status_text;
    std::optional<std::string> active_job_id;
    std::optional<common::ResearchQuestion> last_question;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> parent_task_id;
    std::optional<common::ResearchBundle> bundle;
    bool commissioning = false;
    bool last_job_failed = false;
    bool from_council = false;
    // Whether a research cloud key is stored, as the last credentials load found it (the
    // shell loads it off the GUI thread); none: read at the commission.
    std::optional<bool> cloud_key_present;
    // How far the keys behind `cloud_key_present` are known: a commission waits for the read.
    common::KeysRead cloud_keys;

    // A commission is in flight or a job is active.
    bool running() const { return commissioning || active_job_id.has_value(); }
    bool any_layer_running() const;
};

using ScriptoriumTask = runtime::Task<ScriptoriumPanelMessage>;

// The state at boot.
ScriptoriumPanelState sample_research_briefs();

using ResearchUpdate = shell::ScreenUpdate<ScriptoriumPanelMessage>;

// What the research screen's update may use beside its state: the research worker, once it
// has started.
struct ResearchContext {
    const std::optional<common::ScriptoriumWorker>& worker;
};

// Applies one message; SendBundleToCouncil hands the finished bundle to the council.
ResearchUpdate research_update(ScriptoriumPanelState& s, ScriptoriumPanelMessage m,
                               const ResearchContext& ctx);

// The commission step shared by CommissionJob and RetryLast: no task when busy or without a
// cloud key, else the commission task with a new job id.
ScriptoriumTask new_scriptorium_job(ScriptoriumPanelState& s, common::ScriptoriumWorker worker,
                                    common::ResearchQuestion question);

// Loads a council brief as the next research question (artifact "brief", by the council).
void scriptorium_panel_load_brief(ScriptoriumPanelState& s, std::string prompt,
                                  std::optional<std::string> session_id,
                                  std::optional<std::string> task_id);

// The worker is missing: the notice says so and no commission is in flight.
void scriptorium_panel_reset_status(ScriptoriumPanelState& s);

// The operator text of a failure in the interface language; `from_source` when it belongs
// to one source or engine step.
std::string scriptorium_error_text(std::string_view text, bool from_source);

// Whether any of the research pipeline's six cloud keys is stored; `read` asks the
// credential store for one key.
bool research_cloud_key_present(
    const std::function<std::optional<std::string>(std::string_view)>& read);
// The credentials were read again: whether a research cloud key is stored.
void cloud_key_checked(ScriptoriumPanelState& s, const common::KeysRead& keys, bool present);

// The hand-off tasks: one JobLaunched or JobCancelled each.
ScriptoriumTask commission_job_task(std::string job_id, common::ResearchQuestion question,
                                    common::ScriptoriumWorker worker);
ScriptoriumTask cancel_job_task(std::string job_id, common::ScriptoriumWorker worker);

// The shell's handle around a running research worker.
common::ScriptoriumWorker wrap_worker(scriptorium::worker::ScriptoriumWorker worker);
// The research worker behind a handle (none for a fed handle).
const scriptorium::worker::ScriptoriumWorker* research_worker(const common::ScriptoriumWorker& w);

// What assembles the research runtime (scriptorium_runtime_build by default; the start-up job
// is worker_start.hpp's).
using WorkerBuild = std::function<Result<scriptorium::worker::ScriptoriumWorker, std::string>(
    const db::DbPool&, const scriptorium::settings::CredentialReader&)>;

// A handle with no command loop behind it, whose progress channel only publish_progress
// feeds (views and tests of the progress stream): commissions on it fail "channel closed".
common::ScriptoriumWorker new_scriptorium_worker();
bool publish_progress(const common::ScriptoriumWorker& worker, common::JobProgress item);

}  // namespace tarnvik::ui::research
