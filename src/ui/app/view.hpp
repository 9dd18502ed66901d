#pragma once
// The root view, the window title and the theme, all recomputed from the state after every
// update.
#include <string>

#include "ui/kit/element.hpp"
#include "ui/kit/theme.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

// The guide alone while onboarding is active; else the main layout alone while the sidebar
// is hidden; else the two panes. Laid over the ambient background. Pure.
kit::Element<state::Message> app_view(const state::AppState& s);

// "Tarnvik — {screen name}" in the current interface language.
std::string app_title(const state::AppState& s);

kit::ThemeRef app_theme(const state::AppState& s);

}  // namespace tarnvik::ui::app
