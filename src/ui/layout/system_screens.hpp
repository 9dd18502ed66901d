#pragma once
// The History, Templates and Settings screens: pure functions of the palette and the state
// slices they are handed; every control emits a shell message.
#include <span>

#include "ui/layout/look.hpp"
#include "ui/panels/panels.hpp"

namespace tarnvik::ui::layout {

// The recent sessions with their figures; a row's press reopens its session, and `notice`
// says why the last one pressed could not be reopened.
El history_view(const theme::ThemePalette& p, std::span<const panels::HistorySessionRow> rows,
                const std::optional<state::UiText>& notice = std::nullopt);

// The two ready-made jobs.
El templates_view(const theme::ThemePalette& p);

// Appearance, language, the saving switches, the providers' status, the system facts and
// the support report export. Resolves the database path and looks for the image engine
// on every build.
El config_view(const state::AppState& s);

// What the image lab would run, as the Settings line shows it: "{path} (pronta)", or where
// to put the engine.
std::string image_engine_status(const std::optional<std::string>& configured);

}  // namespace tarnvik::ui::layout
