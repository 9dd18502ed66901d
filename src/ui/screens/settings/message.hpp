#pragma once
// The Settings screen's messages: the variants of `SettingsMessage`, in their fixed order.
// The shell wraps the type in one variant of `Message`; the handlers are in update.cpp.
#include <optional>
#include <string>
#include <variant>

#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"

#define TARNVIK_SETTINGS_MESSAGES(X, Y, c)                   \
    X(c, ToggleTheme)                                        \
    Y(c, ResetSidebarWidth)                                  \
    Y(c, LangSelected, (common::UiLanguage, language))       \
    Y(c, CascadeToggled, (bool, on))                         \
    Y(c, EconomyToggled, (bool, on))                         \
    Y(c, PixelPackToggled, (bool, on))                       \
    Y(c, ExportDiagnostics)                                  \
    Y(c, FactsLoaded, (std::optional<std::string>, db_path), \
      (std::optional<std::string>, engine_path), (std::optional<std::string>, engine_candidate))

namespace tarnvik::ui::settings {

// The appearance buttons, the language buttons, the saving switches and the report export;
// the facts job's report.
TARNVIK_DECLARE_SUM_TYPE(SettingsMessage, settings_msg, TARNVIK_SETTINGS_MESSAGES)
static_assert(std::variant_size_v<SettingsMessage::Variant> == 8);

}  // namespace tarnvik::ui::settings
