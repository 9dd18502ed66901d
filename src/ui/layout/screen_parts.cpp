#include "ui/layout/screen_parts.hpp"

#include <utility>

#include "ui/state/messages/language.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {

using kit::Fill;
using kit::FontWeight;

El section_card(const theme::ThemePalette& pal, std::string title, std::string subtitle,
                std::optional<HeadingBadge> badge) {
    std::vector<El> parts;
    parts.push_back(kit::column(label(std::move(title), 34, sans(FontWeight::Bold), pal.text),
                                label(std::move(subtitle), 13, prose(), pal.text_muted))
                        .spacing(6)
                        .width(Fill));
    if (badge) {
        parts.push_back(kit::container(label(std::move(badge->text), 11, mono(FontWeight::Medium),
                                             pal.text_muted))
                            .padding({5, 14})
                            .style(badge->style));
    }
    return kit::row(std::move(parts)).align_items(kit::Align::Center).width(Fill);
}

El stat_card(const theme::ThemePalette& pal, std::string_view label_text, std::string value,
             std::string caption, bool accent) {
    const kit::Color info = pal.is_dark ? kit::Color::rgb8(130, 211, 255) : pal.info;
    return kit::container(kit::column(label(std::string(label_text), 11, mono(), pal.text_soft),
                                      label(std::move(value), 24, sans(FontWeight::Bold),
                                            accent ? pal.accent : pal.text),
                                      label(std::move(caption), 11, mono(), info))
                              .spacing(6))
        .padding({16, 18})
        .style(theme::panel_card);
}

El label_card(const theme::ThemePalette& pal, std::string title, std::string text) {
    return kit::container(
               kit::column(label(std::move(title), 12, mono(FontWeight::Medium), pal.text_soft),
                           label(std::move(text), 13, prose(), pal.text_soft).width(Fill))
                   .spacing(6)
                   .width(Fill))
        .padding({32, 16})
        .width(Fill)
        .style(theme::inset_card);
}

El screen_page(El header, El body) {
    return kit::column(std::move(header), kit::space().height(kit::Fixed(20)), std::move(body))
        .padding(4)
        .width(Fill);
}

}  // namespace tarnvik::ui::layout
