#pragma once
// The Settings screen's state and update: its three switches and the interface language,
// each stored as a setting when changed, and the writes of those settings, so that a control
// whose last write failed shows the stored value again. The theme, the sidebar and the
// report export are the shell's, asked for as requests.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/control_writes.hpp"
#include "ui/common/language.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/settings/jobs.hpp"
#include "ui/screens/settings/message.hpp"

namespace tarnvik::ui::settings {

struct SettingsState {
    bool cascade_enabled = false;
    bool economy_output = true;
    bool pixelpack = false;
    // The writes of the settings the controls show, by key.
    std::map<std::string, common::ControlWrites, std::less<>> control_writes;
    // The facts of the system the screen lists, once their job has reported.
    std::optional<SystemFacts> facts;
};

// The screen as the stored settings leave it: each switch on only when its setting is
// exactly "true", an absent one off but economy output on; PixelPack's variable set to match
// for the running process. Each argument is the stored text, none when absent.
SettingsState from_settings(const std::optional<std::string>& cascade_enabled,
                            const std::optional<std::string>& economy_output,
                            const std::optional<std::string>& pixelpack_enabled);

using SettingsUpdate = shell::ScreenUpdate<SettingsMessage>;

// What the update may use beside its state: whether settings are stored at all, and the
// number of the next settings write (the shell's writes are numbered in one sequence).
struct SettingsContext {
    bool has_database = false;
    std::function<uint64_t()> next_ticket;
};

// A switch or the language changes at once; with a database its setting is written, counted
// in `control_writes`. The facts job's report is kept. Always the empty task.
SettingsUpdate settings_update(SettingsState& s, SettingsMessage m, const SettingsContext& ctx);

// PixelPack on or off, for the running process too (its code reads the variable).
void set_pixelpack(SettingsState& s, bool on);

// Counts the end of the write numbered `ticket` of `key` (stored or not, with the value it
// wrote): when the latest write of a control's key has failed and none runs, the control
// shows the stored value again. A write of no control changes nothing.
void control_write_ended(SettingsState& s, std::string_view key, uint64_t ticket, bool stored,
                         const std::string& value);

// Why a settings write failed, in the operator's words (by SQLite's result code `db_code`),
// then `error`, SQLite's own text.
common::UiText write_failure_cause(int db_code, std::string error);

// The text of a failed settings write: the setting by the name its control has on screen (the
// key for a setting of no control here), then `cause`; kept in parts, so that it shows in the
// language in force.
common::UiText setting_failure_text(std::string_view key, const common::UiText& cause,
                                    std::optional<common::Tr> control = {});

}  // namespace tarnvik::ui::settings
