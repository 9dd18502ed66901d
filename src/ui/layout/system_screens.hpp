#pragma once
// The History, Templates and Settings screens: pure functions of the palette and the state
// slices they are handed; every control emits a shell message.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ui/layout/look.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::layout {

// The recent sessions with their figures; a row's press reopens its session, and `notice`
// says why the last one pressed could not be reopened.
El history_view(const theme::ThemePalette& p, std::span<const panels::HistorySessionRow> rows,
                const std::optional<state::UiText>& notice = std::nullopt);

// The two ready-made jobs.
El templates_view(const theme::ThemePalette& p);

// Appearance, language, the saving switches, the providers' status, the system facts and
// the support report export. The facts of the file system (database file, image engine)
// are read from the state, which `system_facts_task` fills.
El config_view(const state::AppState& s);

// What the image lab would run, as the Settings line shows it: "{path} (pronta)", or where
// to put the engine (looks at the files).
std::string image_engine_status(const std::optional<std::string>& configured);
// The same line from facts already found.
std::string engine_status_text(const std::optional<std::string>& found,
                               const std::optional<std::string>& candidate);
// The database file (the pool's path, else where start-up would put it) and the image engine.
state::msg::SystemFactsLoaded load_system_facts(const std::optional<std::filesystem::path>& db_path,
                                                const std::optional<std::string>& configured);
// Loads those facts on the blocking pool; completes with SystemFactsLoaded.
state::AppTask system_facts_task(const state::AppState& s);

}  // namespace tarnvik::ui::layout
