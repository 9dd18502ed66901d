// The panels' update: the dispatch over the message's arms, and the arms that belong to no
// group (boot, refresh, the Brains tab).
#include <utility>

#include "ui/kit/dispatch.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/image_lab.hpp"
#include "ui/screens/panels/student_folders.hpp"

namespace tarnvik::ui::panels {
namespace {

// Every panels message has its overload of `arms::arm` (arms.hpp and the group files).
constexpr auto kArms = [](PanelsState& s,
                          auto&& m) -> decltype(arms::arm(s, std::forward<decltype(m)>(m))) {
    return arms::arm(s, std::forward<decltype(m)>(m));
};

// The lists a screen shows, read again from the database in the job returned.
PanelsTask reload_lists(PanelsState& s, Screen screen) {
    switch (screen) {
        case Screen::Sessions:
        case Screen::History:
            return load_recent_sessions(s);
        case Screen::Brains:
        case Screen::Profiles:
            return load_custom_brains(s);
        case Screen::CostRollup:
            return load_usage_ledger(s);
        default:
            return PanelsTask::none();
    }
}

}  // namespace

PanelsUpdate panels_update(PanelsState& s, PanelsMessage m) {
    return kit::dispatch(s, std::move(m), kArms);
}

PanelsTask reload_panel_data(PanelsState& s, Screen screen) {
    PanelsTask out = reload_lists(s, screen);
    // The cards' keys come from the window's read of the keys; the local model may have
    // changed.
    if (screen == Screen::Brains || screen == Screen::Profiles)
        out.and_then(read_local_model_task(s));
    if (screen == Screen::ImageLab) out.and_then(engine_check_task(s));
    // What Home shows of the local model may have changed since: a chat loaded it, or its
    // file went away.
    if (screen == Screen::Command) out.and_then(read_local_model_task(s));
    return out;
}

PanelsState build_image_catalog(std::optional<db::DbPool> pool, PanelEndpoints endpoints) {
    PanelsState s = new_panels_state(std::move(pool));
    // The local scan takes the workspace's student folders through this reader unless the
    // endpoints bring their own.
    if (!endpoints.read_artifact) endpoints.read_artifact = student_artifact_reader();
    s.endpoints = std::move(endpoints);
    return s;
}

namespace arms {

PanelsUpdate brain_settings_changed_after(PanelsUpdate out, bool new_worker) {
    out.request(shell::BrainSettingsChanged{new_worker});
    return out;
}

PanelsUpdate reread_keys_after(PanelsUpdate out) {
    out.request(shell::ReadKeysAgain{});
    return out;
}

PanelsUpdate arm(PanelsState& s, panels::panels_msg::Bootstrap) {
    PanelsUpdate out = arm(s, panels::panels_msg::ProbeHardware{});
    out.and_then(storage_probe_task());
    s.disk_probe_started = true;
    out.and_then(read_local_model_task(s));
    out.and_then(downloaded_image_items_task(s));
    out.and_then(load_custom_brains(s));
    out.and_then(load_recent_sessions(s));
    out.and_then(load_usage_ledger(s));
    out.request(shell::LoadCostRollup{});
    // The keys are read by boot's own job.
    return out;
}

PanelsUpdate arm(PanelsState& s, panels::panels_msg::RecentSessionsLoaded m) {
    if (m.read == s.recent_sessions_read && m.rows) s.recent_sessions = std::move(*m.rows);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, panels::panels_msg::UsageLedgerLoaded m) {
    if (m.read == s.usage_rows_read && m.rows) s.usage_rows = std::move(*m.rows);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, panels::panels_msg::Refresh m) {
    read_path_values(s);
    return reload_lists(s, m.screen);
}

PanelsUpdate arm(PanelsState& s, panels::panels_msg::BrainsTabSelected m) {
    s.brains_tab = m.tab;
    return PanelsTask::none();
}

}  // namespace arms
}  // namespace tarnvik::ui::panels
