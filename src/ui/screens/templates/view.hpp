#pragma once
// The Templates screen: the two ready-made jobs as cards; a card's press emits its message,
// which the shell maps.
#include "ui/kit/element.hpp"
#include "ui/screens/templates/message.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::templates {

using TemplatesElement = kit::Element<TemplatesMessage>;

TemplatesElement templates_view(const theme::ThemePalette& p);

}  // namespace tarnvik::ui::templates
