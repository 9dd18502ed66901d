/*
 * Builds the Live page from its arguments alone: a header section above three stream cards.
 * `live_screen_view` fills a small table of streams on each call, gets a card's phase from
 * `live_pulse` and hands both to `stream_card`, which sets the icon, the texts and the badge in
 * one row. The third stream is active whatever the arguments are, so at least one card shows
 * "LIVE".
 */
#include "ui/screens/live/view.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::live {
namespace {

using kit::Fill;
using kit::FontWeight;
using El = kit::Widget;
using theme::fonts_mono_latin;
using theme::HeaderBadge;
using theme::icon_tile;
using theme::label;
using theme::prose;
using theme::pulse_dot;
using theme::screen_page;
using theme::section_card;

// A centre point with two pairs of arcs, left and right.
constexpr std::string_view kBroadcastIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"1.6\">"
    "<circle cx=\"12\" cy=\"12\" r=\"2\"/>"
    "<path d=\"M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7"
    "M5.6 5.6a9 9 0 0 0 0 12.8M18.4 5.6a9 9 0 0 1 0 12.8\"/></svg>";

// `name` is shown as it is in every language, while `description` is translated when the card is
// built. `name` does not own its text; the table below gives it string literals.
struct LiveStream {
    std::string_view name;
    common::Tr description;
    bool active;
};

// The pulse `p` matters for the active form alone; the idle pill does not move.
El status_badge(const theme::ThemePalette& pal, bool active, float p) {
    if (active) {
        return kit::row(pulse_dot(7, p),
                        label("LIVE", 11, fonts_mono_latin(FontWeight::Medium), pal.accent))
            .spacing(7)
            .align_items(kit::Align::Center);
    }
    return kit::container(label("IDLE", 11, fonts_mono_latin(FontWeight::Medium), pal.text_muted))
        .padding({4, 10})
        .style(theme::neutral_pill);
}

El stream_card(const theme::ThemePalette& pal, const LiveStream& s, float p) {
    El tile = icon_tile(pal, kBroadcastIcon, s.active);
    // The text column takes the width left over by the icon and the badge, which pushes the badge
    // to the card's right edge.
    El text =
        kit::column(
            label(std::string(s.name), 13,
                  fonts::font(fonts::EmbeddedFont::HankenGrotesk, FontWeight::Bold), pal.text),
            label(std::string(common::tr(s.description)), 12, prose(), pal.text_muted))
            .spacing(3)
            .width(Fill);
    return kit::container(kit::row(std::move(tile), std::move(text), status_badge(pal, s.active, p))
                              .spacing(14)
                              .align_items(kit::Align::Center)
                              .width(Fill))
        .padding({14, 16})
        .width(Fill)
        .style(theme::panel_card);
}

}  // namespace

// The result stays within 0 to 1. At t = 0 cards 0, 1 and 2 are at 0.5, 1 and 0.5, the last one on
// its way down, so neighbouring dots do not beat together.
float live_pulse(float t, size_t i) {
    constexpr float kPi = std::numbers::pi_v<float>;
    return 0.5f + 0.5f * std::sin(2.0f * kPi * 0.5f * (t + 0.5f * static_cast<float>(i)));
}

kit::Widget live_screen_view(const theme::ThemePalette& pal, bool generating, bool researching,
                             float t) {
    const LiveStream streams[] = {
        {"Council Synthesis",
         {"stream de deliberação multi-agente", "multi-agent deliberation stream",
          "多智能体审议流"},
         generating},
        {"Scriptorium L-Pipeline",
         {"progresso das 12 camadas de pesquisa", "progress across the 12 research layers",
          "12 个研究层的进度"},
         researching},
        {"Command Telemetry",
         {"poll do snapshot de soberania", "poll do snapshot de soberania",
          "poll do snapshot de soberania"},
         true},
    };
    std::vector<El> cards;
    // `i` picks the stream and sets its phase. The bound is written out, so a row added to the
    // table also needs a change here.
    for (size_t i = 0; i < 3; ++i) cards.push_back(stream_card(pal, streams[i], live_pulse(t, i)));
    El header = section_card(pal, "Live", "Streams ativos do ruvuze em tempo real",
                             HeaderBadge{"STREAMS ON", theme::accent_pill});
    return screen_page(std::move(header), kit::column(std::move(cards)).spacing(10).width(Fill));
}

}  // namespace tarnvik::ui::live
