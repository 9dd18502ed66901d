#pragma once
// The band that tells a settings write failed: over the first-run guide while it is up,
// else on the Settings screen and on the screen the write was made on, until that setting
// is written again.
#include <optional>

#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

// Whether the band shows over what the window draws now.
bool shows_settings_notice(const state::AppState& s);

// The band, padded for the pane it sits in; none when it does not show.
std::optional<El> settings_notice_band(const state::AppState& s);

}  // namespace tarnvik::ui::layout
