#pragma once
// The History screen: the recent sessions with their figures; a row's press emits its
// session's OpenSession, which the shell maps.
#include <optional>
#include <span>

#include "db/sessions.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/history/message.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::layout {

using HistoryElement = kit::Element<state::HistoryMessage>;

// `notice` says why the last session pressed could not be reopened.
HistoryElement history_view(const theme::ThemePalette& p, std::span<const db::SessionListRow> rows,
                            const std::optional<state::UiText>& notice = std::nullopt);

}  // namespace tarnvik::ui::layout
