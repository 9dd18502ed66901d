/*
 * Builds the Templates screen as a column of a header card and two job cards, each card being one
 * large button. templates_view hands template_card the texts, the icon and the message; the card
 * holds that message and emits it when pressed. No state is kept between calls: the tree is built
 * anew from the palette and the interface language.
 */
#include "ui/screens/templates/view.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "ui/common/language.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::templates {
namespace {

using kit::Fill;
using kit::FontWeight;
using El = TemplatesElement;
namespace icons = theme::icons;
using theme::HeaderBadge;
using theme::icon_tile;
using theme::label;
using theme::mono;
using theme::prose;
using theme::sans;
using theme::section_card;

// The whole card is the button, so a press on the tile, the words or the badge emits the same
// message. The title goes to the label without a move because the button's name takes it at the
// end; moving it earlier could leave that name empty.
El template_card(const theme::ThemePalette& p, std::string_view svg, std::string title,
                 std::string description, std::string tag, TemplatesMessage message) {
    // The Fill width lets the words take the room left between tile and badge, which keeps the
    // badge at the right edge whatever the length of the text.
    El words = kit::column(label(title, 13, sans(FontWeight::Bold), p.text),
                           label(std::move(description), 12, prose(), p.text_muted))
                   .spacing(3)
                   .width(Fill);
    El badge =
        kit::container(
            kit::text(std::move(tag)).size(11).font(mono(FontWeight::Medium)).line_height(1.3f))
            .padding({4, 10})
            .style(theme::neutral_pill);
    return kit::button(kit::row(icon_tile(p, svg, true), std::move(words), std::move(badge))
                           .spacing(14)
                           .align_items(kit::Align::Center)
                           .width(Fill))
        .padding({14, 16})
        .width(Fill)
        .style(theme::surface_button)
        .name(std::move(title))
        .on_press(std::move(message));
}

}  // namespace

TemplatesElement templates_view(const theme::ThemePalette& p) {
    El header =
        section_card(p, "Templates", "Jobs reutilizáveis do Conclave · um clique abre o modo certo",
                     HeaderBadge{"LIBRARY", theme::neutral_pill, false});
    // Of this screen's texts only the council's description goes through tr; the others are
    // literals and read the same in every language.
    El list =
        kit::column(template_card(
                        p, icons::kPeople, "Quick Council",
                        std::string(common::tr({"recomendação multi-modelo com tradeoffs e riscos",
                                                "multi-model recommendation with tradeoffs and "
                                                "risks",
                                                "多模型建议，含权衡与风险"})),
                        "COUNCIL", TemplatesMessage{templates_msg::QuickCouncil{}}),
                    template_card(p, icons::kBook, "Survey Report",
                                  "scriptorium tier core · report · cs.AI/cs.LG · $12",
                                  "SCRIPTORIUM", TemplatesMessage{templates_msg::SurveyReport{}}))
            .spacing(10)
            .width(Fill);
    return kit::column(std::move(header), kit::space().height(kit::Fixed(20)), std::move(list))
        .padding(4)
        .width(Fill);
}

}  // namespace tarnvik::ui::templates
