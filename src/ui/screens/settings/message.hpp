#pragma once
// The Settings screen's messages: the variants of `SettingsMessage`, in their fixed order.
// The shell wraps the type in one variant of `Message`; the handlers are in update.cpp.
#include <variant>

#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"

#define TARNVIK_SETTINGS_MESSAGES(X, Y, c)             \
    X(c, ToggleTheme)                                  \
    Y(c, ResetSidebarWidth)                            \
    Y(c, LangSelected, (common::UiLanguage, language)) \
    Y(c, CascadeToggled, (bool, on))                   \
    Y(c, EconomyToggled, (bool, on))                   \
    Y(c, PixelPackToggled, (bool, on))                 \
    Y(c, ExportDiagnostics)

namespace tarnvik::ui::settings {

// The appearance buttons, the language buttons, the saving switches and the report export.
TARNVIK_DECLARE_SUM_TYPE(SettingsMessage, settings_msg, TARNVIK_SETTINGS_MESSAGES)
static_assert(std::variant_size_v<SettingsMessage::Variant> == 7);

}  // namespace tarnvik::ui::settings
