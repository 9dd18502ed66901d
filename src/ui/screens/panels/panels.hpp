#pragma once
// The settings panels' state and the services the shell calls: the update function of the
// panels' messages, the data loaders, the brain test and the download check. Everything
// here runs on the GUI thread; slow work leaves it as the tasks the update returns.
//
// Secrets: the state never holds a stored key. The provider cards read masked key texts
// from `stored_keys`, filled on the blocking pool (at boot, on entering the Brains and
// Profiles screens and after a key is saved or cleared); a key being typed lives in the
// form only and is wiped when the form closes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ai/catalog.hpp"
#include "db/pool.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "process_security/credential_store.hpp"
#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/common/vram_records.hpp"
#include "ui/screens/panels/catalog_services.hpp"
#include "ui/screens/panels/endpoints.hpp"
#include "ui/screens/panels/message.hpp"

namespace tarnvik::ui::panels {

using common::HardwareProfile;
using common::LocalModel;
using common::Screen;
using panels::PanelsMessage;

inline constexpr std::string_view kPanelsLogTarget = "tarnvik_ruvuze_lib::ui::panels";

// One row of the recent-sessions list (History, the dashboard's artefact cards).
using HistorySessionRow = db::SessionListRow;

// One telemetry row of the usage ledger.
using UsageLedgerRow = db::TelemetryLedgerRow;

// The open edit form: a built-in provider's key or path, or a custom brain.
struct BrainForm {
    std::string name;
    std::string base_url;
    std::string model;
    std::string secret;
    std::optional<std::string> error;
    common::BrainKind target = common::brain_kind::Custom{};
    bool oauth = false;
    // The write of this form (a key, a custom brain or a path) is running. A custom brain's
    // form takes no new input and no second save until its outcome is back (CANCELAR still
    // closes it); a provider editor's controls stay enabled: an edit made meanwhile is kept,
    // and a save of other text is stored after the running one.
    bool saving = false;
    // What the provider editor's running save stores (trimmed): a save of the same text adds
    // nothing, and the form closes at its end only when it still shows that text.
    std::string saving_secret;
    // The number of this form's running save (PanelsState::brain_saves): the outcome of a
    // save made by a form closed before is not this form's.
    uint64_t save = 0;
};

// The last test of one brain in this run.
namespace brain_test {
struct Testing {};
struct Verified {
    uint64_t ms = 0;
};
struct Failed {
    std::string text;
};
}  // namespace brain_test
using BrainTestState = std::variant<brain_test::Testing, brain_test::Verified, brain_test::Failed>;

// An inpaint whose mask file is being written (image_lab.hpp).
struct PendingInpaint;

struct PanelsState {
    std::optional<db::DbPool> pool;
    // The jobs that write .env and the environment (a chosen local model, a picked model id)
    // each take a place here in the order of the presses: the last press is what stays.
    std::shared_ptr<runtime::SerialLane> env_lane = runtime::new_serial_lane();
    // Every job that stores or clears a key in the keyring (a provider's key, a custom
    // brain's secret, the quick key entry) takes a place here when it is pressed: the store
    // writes the key and then drops the items holding another secret, so two writes of one
    // key must never overlap, and the last press is what stays.
    std::shared_ptr<runtime::SerialLane> keyring_lane = runtime::new_serial_lane();
    // A form's save (a key, a path or a custom brain) that failed after its form had closed
    // (or another took its place), naming the brain; the Brains screen shows it, in the
    // language in force, until a form is opened again.
    std::optional<common::UiText> keyring_notice;
    // Numbers the forms' saves (BrainForm::save).
    uint64_t brain_saves = 0;
    std::shared_ptr<DownloadProgressRegistry> downloads =
        std::make_shared<DownloadProgressRegistry>();

    std::vector<HistorySessionRow> recent_sessions;
    std::vector<UsageLedgerRow> usage_rows;
    // The number of the latest read of each list: a read that a newer one overtook is dropped.
    uint64_t recent_sessions_read = 0;
    uint64_t usage_rows_read = 0;
    // The path rows' values (TARNVIK_GGUF_MODEL, NIMBREL_ARTIFACT_DIR) as the environment
    // held them when last read: when the state is built, after a panel writes one and on
    // Refresh (a cleared row's job completes with it). The Brains screen shows these.
    std::map<std::string, std::string, std::less<>> path_values;
    // The configured local model as last read: when the state is built, after the model or
    // its path changed or was tested, with the stored keys and on entering Home. The views show
    // these and never read the environment or the file system. `local_model_read` numbers
    // the latest read: one that a newer read overtook is dropped.
    ai::gguf::LocalModelFacts local_model;
    uint64_t local_model_read = 0;
    std::vector<common::CustomBrain> custom_brains;
    // The error of the last failed custom brain load; cleared by the next good load.
    std::optional<std::string> custom_brains_error;

    // Brains screen
    common::BrainsTab brains_tab = common::BrainsTab::Mine;
    std::optional<BrainForm> brain_form;
    std::map<std::string, BrainTestState, std::less<>> brain_tests;
    // Per provider, the model ids its account listed at the last successful sync.
    ai::SyncedModelLists synced_model_lists;
    std::map<std::string, std::string, std::less<>> provider_sync_status;
    // The window's read of the keys, as the cards show them: none until the first read lands.
    std::optional<StoredKeys> stored_keys;
    // Per key variable, a key the Brains cards show as being stored: from its save's press,
    // while the keyring lane holds its store (`pending`: a form closed and saved again asks
    // twice), until the window's next read of the keys after it is in (`stored`). Until
    // then `stored_keys` may still hold the old key's ending.
    struct KeyBeingStored {
        uint32_t pending = 0;
        bool stored = false;
    };
    std::map<std::string, KeyBeingStored, std::less<>> keys_being_stored;

    // Local models, hardware and model store
    std::vector<LocalModel> local_models;
    bool local_scan_running = false;
    // Why the student folder chosen from the local models was not stored; the section shows
    // it until a folder is stored.
    std::optional<common::UiText> student_dir_error;
    std::optional<HardwareProfile> hardware;
    std::optional<uint64_t> models_free_bytes;
    bool storage_probed = false;      // the storage probe has answered
    bool disk_probe_started = false;  // a storage probe was started
    std::optional<common::ModelGoal> store_goal;
    std::map<std::string, std::string, std::less<>> store_quant_choice;

    // Image lab
    std::string image_prompt;
    std::optional<std::string> active_image_model_path;
    std::optional<std::string> active_image_model_id;
    std::optional<std::string> upscaler_path;
    std::optional<std::string> controlnet_path;
    std::optional<std::string> style_adapter_path;
    std::optional<std::string> vision_encoder_path;
    std::optional<std::string> guide_image;
    std::optional<std::string> style_ref_image;
    float style_ref_strength = 0.4f;
    std::map<std::string, std::string, std::less<>> lora_files;
    std::map<std::string, float, std::less<>> lora_selection;
    uint32_t video_frames = 17;
    std::optional<std::string> current_image;
    // The encoded bytes of `current_image` (a kit::ImageData), read by a job after the work
    // arrived; the view shows them and never reads the file.
    std::shared_ptr<const void> current_image_data;
    std::string current_image_data_path;
    float last_run_seconds = 0.0f;
    bool image_job_running = false;
    std::optional<common::UiText> image_notice;
    // Whether an engine was found by the last check (none before the lab is first shown), and
    // where the operator would put one.
    std::optional<bool> image_engine_found;
    std::string image_engine_place;
    std::string image_job_prompt;  // the running job's prompt, for the memory of its work

    // Mask editor
    std::optional<MaskImage> mask_image;
    std::vector<std::vector<panels::Point>> mask_strokes;
    panels::Point mask_cursor{0.0f, 0.0f};
    float mask_brush = 0.06f;
    bool mask_drawing = false;
    // The inpaint pressed while its job writes its mask; the run starts when MaskWritten
    // reports the file (`image_job_running` is set meanwhile: no other run starts).
    std::shared_ptr<const PendingInpaint> pending_inpaint;

    // Seams: the credential store's service name and the hosts.
    std::string vault_service = std::string(process_security::kApplicationId);
    PanelEndpoints endpoints;
};

using PanelsTask = runtime::Task<PanelsMessage>;

// The panels' initial state: lists empty, nothing loaded yet (Bootstrap loads it), the image
// files already on disk preselected, and the hosts and readers its jobs use.
PanelsState build_image_catalog(std::optional<db::DbPool> pool, PanelEndpoints endpoints = {});

using PanelsUpdate = shell::ScreenUpdate<PanelsMessage>;

// Applies one panels message: the task to run next, and what the shell does after it (the
// credentials read again once a brain, a key or a local model changed, the cost figures at
// boot, the outcome of a setting a job wrote).
PanelsUpdate panels_update(PanelsState& s, PanelsMessage m);

// Reloads what `screen` shows: Sessions and History the recent sessions, Brains and
// Profiles the custom brains (and returns the stored-key read), CostRollup the usage
// ledger, ImageLab the engine check, Command the local model's facts (Brains and Profiles
// have them from the stored-key read); other screens nothing.
PanelsTask reload_panel_data(PanelsState& s, Screen screen);

// The last 50 sessions, newest first, with their message counts, read on the blocking pool;
// completes with RecentSessionsLoaded. A database failure keeps the previous list. Without
// a pool: no task.
PanelsTask load_recent_sessions(PanelsState& s);
// The last 100 telemetry rows, newest first, read on the blocking pool; completes with
// UsageLedgerLoaded. A database failure keeps the previous rows. Without a pool: no task.
PanelsTask load_usage_ledger(PanelsState& s);
// A write that a custom-brain read makes first, on the job's own connection; it may name a
// brain to test once the list has arrived.
using CustomBrainChange = std::function<std::optional<std::string>(db::DbConn&)>;
// Reads the custom brains with their secrets (a keyring call each) on the blocking pool;
// completes with CustomBrainsLoaded, whose arm keeps the previous list when the read fails
// and records the error for the Brains screen. `change` runs first in the same job.
// `changed` (a brain was written, by `change` or before) travels in the message for the
// shell, which then builds a new research worker. Without a pool: no task, the list stays.
// With `keyring_place`, the job waits for that turn before it checks out its connection.
PanelsTask load_custom_brains(PanelsState& s, bool changed = false, CustomBrainChange change = {},
                              std::shared_ptr<runtime::LanePlace> keyring_place = {});
// Applies a finished read of the custom brains.
void custom_brains_loaded(PanelsState& s, panels::panels_msg::CustomBrainsLoaded m);

// Sets the brain's state to testing and returns its probe; completes with BrainTested.
PanelsTask start_brain_test(PanelsState& s, const std::string& brain_id);

// Whether the card of this key variable shows its key as being stored.
bool key_being_stored(const PanelsState& s, std::string_view variable);
// A read of the keys landed: the stores that have reported before it was asked are in it,
// so their cards no longer say a store is under way.
void stores_read(PanelsState& s);

// Reads the path rows' values from the environment into `path_values`.
void read_path_values(PanelsState& s);

// Reads the configured local model's facts on the blocking pool; completes with
// LocalModelFactsRead, whose arm keeps them unless a newer read has started since.
PanelsTask read_local_model_task(PanelsState& s);

// Writes one setting (a single-row upsert) on the calling thread; the error text, or none.
std::optional<std::string> write_panel_setting(const db::DbPool& pool, std::string_view key,
                                               std::string_view value);
// The next place in `env_lane`, shared so that a job (copyable) can carry it.
std::shared_ptr<runtime::LanePlace> take_env_place(PanelsState& s);
// The next place in `keyring_lane`, the same way.
std::shared_ptr<runtime::LanePlace> take_keyring_place(PanelsState& s);
// A job waits for its place's turn with runtime::take_turn.

// Writes the open form and closes it, or leaves its status text. A path returns the job
// that writes it to .env (and the GGUF model's to its setting; completes with
// BrainPathStored), a key the job that writes it to the credential store (completes with
// BrainKeyStored), a custom brain the job that writes it to the database and the vault
// (completes with CustomBrainSaved).
PanelsTask save_brain_form(PanelsState& s);
// A custom brain's write has finished: the form that made it, if still open, closes (and
// the list is read again: the task returned) or shows the failure; a failure whose form is
// gone is logged and shown on the Brains screen.
PanelsTask custom_brain_saved(PanelsState& s, const panels::panels_msg::CustomBrainSaved& m);

// A path's write has finished: the path rows are read again, and the local model's facts
// after the GGUF model's (the task returned) and the setting's outcome told (its request);
// its form, if still open, closes or shows the failure.
PanelsUpdate path_stored(PanelsState& s, const panels::panels_msg::BrainPathStored& m);

// A key's write has finished: the form that made it, if still open, closes or shows the
// failure; a failure whose form is gone is logged and shown on the Brains screen.
void key_stored(PanelsState& s, const panels::panels_msg::BrainKeyStored& m);

// Starts the account model list of a built-in provider: the job reads the stored key, then
// fetches (BrainModelsSynced), or finds none (BrainSyncKeyMissing). No task for an id that
// has no key.
PanelsTask sync_provider_models(PanelsState& s, std::string_view provider_id);

// The cards take their share of the window's one read of the keys: which provider has a key,
// and its masked ending (no keyring call; `read` reads the keys already read).
void show_stored_keys(PanelsState& s,
                      const std::function<std::optional<std::string>(std::string_view name)>& read);

// The models the local OpenAI-compatible servers list: at most 12 looked at per server,
// the servers in the order of `endpoints.local_ports`; silent when one does not answer.
std::vector<LocalModel> scan_local_servers(const PanelEndpoints& endpoints);

// True while a model download runs.
bool any_download_active(const PanelsState& s);

}  // namespace tarnvik::ui::panels
