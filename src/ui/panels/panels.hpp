#pragma once
// Stand-in for the settings panels, until their own issue builds them: the panels state
// with the fields the shell and the main layout read, and the panel services the shell
// calls (the update, the data loaders, the brain test, the download check). The loaders
// read the database for real; the other services record what they were asked in
// `standin_calls`, so the shell's arms can be seen handing their work over.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/catalog.hpp"
#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/state/messages/screen_messages.hpp"
#include "ui/state/neighbours/brains.hpp"

namespace tarnvik::ui::panels {

using state::HardwareProfile;
using state::PanelsMessage;
using state::Screen;

// One row of the recent-sessions list (History, the dashboard's artefact cards).
struct HistorySessionRow {
    std::string id;
    std::string title;
    std::string session_type;
    int64_t created_at = 0;
    int64_t message_count = 0;
};

// One telemetry row of the usage ledger.
struct UsageLedgerRow {
    std::string event_type;
    std::string model;
    int64_t tokens_used = 0;
    int64_t created_at = 0;
};

// Which brain the open form edits: a built-in provider key, or a custom brain (none: new).
struct BrainForm {
    std::string name;
    std::string base_url;
    std::string model;
    std::string secret;
    std::optional<std::string> error;
    state::BrainKind target = state::brain_kind::Custom{};
    bool oauth = false;
};

struct PanelsState {
    std::optional<db::DbPool> pool;
    std::vector<HistorySessionRow> recent_sessions;
    std::vector<UsageLedgerRow> usage_rows;
    std::vector<state::CustomBrain> custom_brains;
    state::BrainsTab brains_tab = state::BrainsTab::Mine;
    std::optional<BrainForm> brain_form;
    std::map<std::string, std::string> brain_tests;  // brain id -> last test outcome text
    // Per provider, the model ids its account listed at the last successful sync.
    ai::SyncedModelLists synced_model_lists;
    std::optional<HardwareProfile> hardware;
    // What the stand-in services were asked, in order ("load_recent_sessions", ...).
    std::vector<std::string> standin_calls;
};

using PanelsTask = runtime::Task<PanelsMessage>;

// The panels' initial state: lists empty, nothing loaded yet (Bootstrap loads it).
PanelsState build_image_catalog(std::optional<db::DbPool> pool);

// Consumes one panels message.
PanelsTask panels_update(PanelsState& s, PanelsMessage m);

// Reloads what `screen` shows: Sessions and History the recent sessions, Brains and
// Profiles the custom brains, CostRollup the usage ledger; other screens nothing.
PanelsTask reload_panel_data(PanelsState& s, Screen screen);

// The last 50 sessions, newest first, with their message counts; a database failure keeps
// the previous list.
void load_recent_sessions(PanelsState& s);
// The last 100 telemetry rows, newest first.
void load_usage_ledger(PanelsState& s);
// The custom brains (the stand-in keeps the current list).
void load_custom_brains(PanelsState& s);

// The probe task of one brain; completes with BrainTested.
PanelsTask start_brain_test(PanelsState& s, const std::string& brain_id);

// True while a model download runs (none can run in the stand-in).
bool any_download_active(const PanelsState& s);

}  // namespace tarnvik::ui::panels
