#pragma once
// The History screen: the recent sessions with their figures; a row's press emits its
// session's OpenSession, which the shell maps.
#include <cstdint>
#include <optional>
#include <span>

#include "db/sessions.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/history/message.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::history {

using HistoryElement = kit::Element<HistoryMessage>;

// The rows' ages are read at `now_unix`; `notice` says why the last session pressed could not
// be reopened.
HistoryElement history_view(const theme::ThemePalette& p, std::span<const db::SessionListRow> rows,
                            int64_t now_unix,
                            const std::optional<common::UiText>& notice = std::nullopt);

}  // namespace tarnvik::ui::history
