#pragma once
// The pieces the home and system screens share: a screen's scrolling page, its heading
// card, the statistic card and the empty-state card.
#include <optional>
#include <string>
#include <string_view>

#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

// A badge beside a heading: its text and its container style.
struct HeadingBadge {
    std::string text;
    kit::ContainerStyle style;
};

// The title (34 px, bold heading face), the subtitle under it and an optional badge at the
// right, centred on the row.
El section_card(const theme::ThemePalette& pal, std::string title, std::string subtitle,
                std::optional<HeadingBadge> badge = std::nullopt);

// A label, a large figure (in the accent colour when `accent`) and a caption in the info
// colour, on a panel card as wide as its content.
El stat_card(const theme::ThemePalette& pal, std::string_view label_text, std::string value,
             std::string caption, bool accent);

// An empty state: a small title over a line of prose on an inset card.
El label_card(const theme::ThemePalette& pal, std::string title, std::string text);

// The header, a 20 px gap and the body in a column padded by 4 (the main layout scrolls
// it as a whole).
El screen_page(El header, El body);

}  // namespace tarnvik::ui::layout
