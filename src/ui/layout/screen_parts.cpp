#include "ui/layout/screen_parts.hpp"

#include <utility>

#include "ui/screens/panels/view/look.hpp"

namespace tarnvik::ui::layout {

using kit::Fill;

// The heading, statistic and empty-state cards are the panels' own (one look for every
// screen); these forward to them with the shell's message type.
El section_card(const theme::ThemePalette& pal, std::string title, std::string subtitle,
                std::optional<HeadingBadge> badge) {
    std::optional<panels::view::HeaderBadge> b;
    if (badge) b = panels::view::HeaderBadge{std::move(badge->text), badge->style, false};
    return panels::view::section_card(pal, std::move(title), std::move(subtitle), std::move(b));
}

El stat_card(const theme::ThemePalette& pal, std::string_view label_text, std::string value,
             std::string caption, bool accent) {
    return panels::view::stat_card(pal, std::string(label_text), std::move(value),
                                   std::move(caption), accent);
}

El label_card(const theme::ThemePalette& pal, std::string title, std::string text) {
    return panels::view::label_card(pal, std::move(title), std::move(text));
}

El screen_page(El header, El body) {
    return kit::column(std::move(header), kit::space().height(kit::Fixed(20)), std::move(body))
        .padding(4)
        .width(Fill);
}

}  // namespace tarnvik::ui::layout
