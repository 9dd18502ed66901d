#pragma once
// `AppState`: the whole state of the GUI. One value, built once at boot by `new_app_state`
// and changed afterwards only by the update function; views read it. A background job never
// holds the state: the update copies what the job needs into it, the job reports through a
// message, and the few handles a job shares with the state (the AI event slot, the settings
// writer, the panels' download registry and keyring lane) each guard themselves.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "db/pool.hpp"
#include "runtime/cancel.hpp"
#include "runtime/task.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/common/research_records.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/chat/state.hpp"
#include "ui/screens/costs/costs.hpp"
#include "ui/screens/council/state.hpp"
#include "ui/screens/home/command_panel.hpp"
#include "ui/screens/memory/zuveza_panel.hpp"
#include "ui/screens/onboarding/update.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/quick_start/quick_start.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"
#include "ui/screens/sessions/dashboard.hpp"
#include "ui/screens/settings/update.hpp"
#include "ui/state/ai_event_slot.hpp"
#include "ui/state/messages/message.hpp"
#include "ui/state/recovery.hpp"
#include "ui/state/services.hpp"
#include "ui/theme/ambient.hpp"

namespace tarnvik::ui::state {

using AppTask = runtime::Task<Message>;

inline constexpr size_t kNavGroupCount = 6;
inline constexpr float kDefaultWindowWidth = 1440.0f;
inline constexpr float kDefaultWindowHeight = 900.0f;
inline constexpr float kDefaultSidebarWidth = 260.0f;
inline constexpr float kInitialSplitRatio = 0.18f;

// Settings writes leave the GUI thread: each runs as a job on the blocking pool, one at a
// time, and a key keeps the value of the latest write the update asked for even when two
// jobs of that key run out of order. Shared by the state and its jobs.
class SettingsWriter {
  public:
    // The next write's number, taken on the GUI thread when the job is made.
    uint64_t next_ticket() { return ++issued_; }
    // Writes `value` unless a later ticket of `key` was written already (then a success).
    db::DbStatus write(const db::DbPool& pool, const std::string& key, const std::string& value,
                       uint64_t ticket);

  private:
    uint64_t issued_ = 0;  // GUI thread only
    std::mutex mu_;
    std::map<std::string, uint64_t, std::less<>> written_;
};

// The two panes of the window: which one a pane shows.
enum class PaneKind : uint8_t { Sidebar, Main };

// The pane grid's state: two panes side by side, the sidebar first, and the ratio of the
// one split between them.
struct PaneGridState {
    std::array<PaneKind, 2> panes{PaneKind::Sidebar, PaneKind::Main};
    uint32_t split = 0;
    float ratio = kInitialSplitRatio;

    static PaneGridState side_by_side(float ratio);
    // Moves `split` to `ratio` (an unknown split changes nothing).
    void resize(uint32_t which, float new_ratio);
};

struct AppState {
    // Database and shared handles.
    std::optional<db::DbPool> pool;
    AiEventSlot ai_event_slot = new_ai_event_slot();
    std::optional<common::ScriptoriumWorker> scriptorium_worker;
    // A research runtime rebuild waiting for the Scriptorium panel's job to end.
    bool scriptorium_rearm_pending = false;
    uint64_t scriptorium_rebuild_seq = 0;  // the latest research worker rebuild asked for
    uint64_t credentials_seq = 0;          // the latest credentials load asked for
    uint64_t reopen_seq = 0;               // the latest stored session load asked for
    // A load asked for since the last one arrived wants a new research worker: a later load
    // that replaces it builds one too.
    bool credentials_new_worker = false;
    // The load whose answer came late (after its caller's bound) and was taken: its own
    // answer of no answer, arriving after it, is stale.
    std::optional<uint64_t> credentials_late_seq;
    common::ProviderCredentials credentials;
    // How far the keys of `credentials` are known (read at boot by a job), and whether a
    // research key is stored, as the last read found.
    common::KeysRead keys_read;
    // Every key the last read found: the Brains cards' endings and the research worker's
    // build take their share of them (none before the first read lands).
    services::SharedKeys stored_keys;
    bool research_key = false;
    // The toolkit and test seams the tasks are built with (see services.hpp).
    Services services;
    std::shared_ptr<SettingsWriter> settings_writer = std::make_shared<SettingsWriter>();

    // Navigation and window.
    common::Screen screen = common::Screen::Council;
    common::CouncilMode council_mode = common::CouncilMode::Geral;
    // Raised when the route or the council mode shown changes: the new view's main control
    // takes the focus (the pressed control may be gone). `focus_reads` after a stored
    // conversation opens: its transcript is that control.
    uint64_t focus_turn = 0;
    bool focus_reads = false;
    float window_width = kDefaultWindowWidth;
    float window_height = kDefaultWindowHeight;  // the chat's split under the store card
    float sidebar_width = kDefaultSidebarWidth;
    PaneGridState panes = PaneGridState::side_by_side(kInitialSplitRatio);
    std::array<bool, kNavGroupCount> nav_groups_open{false, true, false, false, false, false};
    bool sidebar_hidden = false;
    bool window_focused = true;
    bool dark_theme = true;
    common::Instant animation_origin{};
    common::Instant last_tick_at{};
    common::Instant screen_changed_at{};
    common::WallInstant wall_now{};     // set at boot and by every update (a tick: its own)
    theme::AmbientCache ambient_cache;  // the ambient background's drawing cache

    // The first-run guide and the recovery.
    onboarding::OnboardingState onboarding;
    std::optional<Recovery> recovery;

    // The chat screen.
    chat::ChatState chat;

    // The Settings screen's switches and the writes of its controls.
    settings::SettingsState settings;
    // The stored `diffusion_engine_bin` setting (read at start): the engine the image lab runs.
    std::optional<std::string> diffusion_engine_bin;

    // General input, notices, the how-to-start card, diagnostics.
    std::string general_input;
    bool general_input_sent = false;
    quick_start::QuickStartState quick_start;
    std::optional<common::UiText> diagnostics_status;
    // Why the last session picked on the History screen could not be reopened.
    std::optional<common::UiText> history_notice;
    // The last settings write that failed, its key and the screen it was made on: shown
    // there and on the Settings screen (over the first-run guide while that is up) until
    // that key is written again.
    std::optional<common::UiText> settings_notice;
    std::string settings_notice_key;
    common::Screen settings_notice_screen = common::Screen::Settings;

    // Screens.
    panels::PanelsState panels;
    // The Costs screen: the rollup of every cost event.
    costs::CostsState costs;
    sessions::DashboardState dashboard;
    home::CommandPanelState command_panel;
    research::ScriptoriumPanelState scriptorium_panel;
    memory::ZuvezaPanelState zuveza_panel;
    council::CouncilState council;
};

// The monotonic clock behind every instant of the state.
common::Instant now_instant();

// The wall clock the state's `wall_now` is set from.
common::WallInstant wall_clock_now();

// Builds the state at boot from the optional pool, the stored settings and the
// environment (see app_state.cpp for the order of the steps), with `services` for its
// tasks. Never fails.
AppState new_app_state(std::optional<db::DbPool> pool, Services services = {});

// A job writing one setting on the blocking pool (none without a pool); it completes with
// `SettingWritten` carrying the key, `draft_edit` (the composer edit a draft save holds, else
// 0), the screen current when the write was asked for and the outcome.
AppTask write_setting(AppState& s, std::string key, std::string value, uint64_t draft_edit = 0);
// The same job for a screen's request (with the ticket the screen took, if any).
AppTask write_setting(AppState& s, shell::WriteSetting w);
// Applies the outcome of a settings write made on `origin`: a failure is logged and shown
// (the chat notice for the draft, `settings_notice` for the others); a success clears the
// notice of its key; a draft save that holds the latest edit cleans it.
void setting_written(AppState& s, const std::string& key, uint64_t draft_edit,
                     const common::TextResult<void>& result, common::Screen origin);
// The same for a write job's report, whose failure also says its cause in the interface
// language.
void setting_written(AppState& s, const msg::SettingWritten& m);
// The same for a write a screen's job made, as made on the current screen.
void setting_written(AppState& s, const shell::SettingWriteOutcome& r);

// Switches to `screen` and restarts both screen-change instants.
void switch_screen(AppState& s, common::Screen screen);
// The view shown (the screen, and the council mode on the Council route) and the hand-over
// of the focus to its main control when it changed.
std::pair<common::Screen, int> shown_view(const AppState& s);
void hand_focus_to_view(AppState& s, bool reading = false);
// The brain catalogue the council's seats choose from (the credentials' brains and the
// custom brains of the panels).
std::vector<common::BrainEntry> council_brain_catalog(const AppState& s);

}  // namespace tarnvik::ui::state
