#pragma once
// The root view, the window title and the theme, all recomputed from the state after every
// update.
#include <string>
#include <string_view>

#include "ui/kit/element.hpp"
#include "ui/kit/theme.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

// The guide alone while onboarding is active; else the main layout alone while the sidebar
// is hidden; else the two panes. Laid over the ambient background. Pure.
kit::Element<state::Message> app_view(const state::AppState& s);

// What the window shows while a close waits for the chat's rows to be written: the saving
// line alone over the ambient background, so nothing new is started; once the bound has
// passed, what stayed `unwritten` in its place. Pure.
kit::Element<state::Message> saving_view(const state::AppState& s, std::string_view unwritten = {});
inline constexpr std::string_view kSavingLineId = "exit-saving";
// The room the saving line keeps from the window's edges, and the widest it is set.
inline constexpr float kSavingLineMargin = 48;
inline constexpr float kSavingLineMeasure = 760;

// "Tarnvik — {screen name}" in the current interface language.
std::string app_title(const state::AppState& s);

kit::ThemeRef app_theme(const state::AppState& s);

}  // namespace tarnvik::ui::app
