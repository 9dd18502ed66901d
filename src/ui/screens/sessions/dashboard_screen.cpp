/*
 * Builds the dashboard's element tree from the state and the values passed in, and keeps nothing
 * between calls. dashboard_view assembles the header, the composer and two cards, then moves them
 * into one centred page; the greeting, percentage and status come from small functions that depend
 * on their arguments and, for some texts, the interface language. Typing and sending leave the
 * tree as messages, which dashboard_update applies to DashboardState, and the next view is drawn
 * from that state.
 */
#include "ui/screens/sessions/dashboard_screen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/common/language.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::sessions {
namespace {

using kit::Fill;
using kit::FillPortion;
using kit::Fixed;
using kit::FontWeight;
using DEl = kit::Element<sessions::DashboardMessage>;
namespace dm = sessions::dashboard_msg;
namespace icons = theme::icons;
using theme::icon;
using theme::info_ink;
using theme::label;
using theme::mono;
using theme::prose;
using theme::sans;

// Adjacent string literals are joined at compile time, so width and body must themselves be
// literals. The result has static storage, which lets the constants below be string_views.
#define TARNVIK_DASH_ICON(width, body)                                                         \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "           \
    "stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"" width \
    "\">" body "</svg>"

constexpr std::string_view kPencil =
    TARNVIK_DASH_ICON("1.8", "<path d=\"M4 20h16M14.5 5.5l4 4L9 19H5v-4z\"/>");
constexpr std::string_view kPlane =
    TARNVIK_DASH_ICON("2", "<path d=\"M21 3L10 14M21 3l-7 18-4-7-7-4z\"/>");
constexpr std::string_view kClock =
    TARNVIK_DASH_ICON("1.8", "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 7v5l3 2\"/>");

// The texts are listed as Portuguese, English and Chinese; the copy gives the labels a string of
// their own.
std::string t_(const common::Tr& text) {
    return std::string(common::tr(text));
}

DEl card_heading(const theme::ThemePalette& pal, std::string_view svg, std::string text) {
    return kit::row(icon(svg, 14, pal.accent),
                    label(std::move(text), 12, mono(FontWeight::Medium), pal.text_muted))
        .spacing(8)
        .align_items(kit::Align::Center);
}

}  // namespace

// The returned view points at a string literal, so it stays valid for good. The start value 75600
// is 21 * 3600, which leaves a negative clock in the evening branch.
std::string_view greeting_at(int64_t unix_seconds) {
    int64_t t = 75600;
    if (unix_seconds >= 0) {
        // Shifts to the zone by three hours and keeps the second of the day. For example 14:00
        // UTC, 50400, becomes 39600, hour 11, still morning; an hour later it is afternoon.
        t = (unix_seconds - 10800) % 86400;
        // The remainder of a negative number is negative in C++, which happens in the first three
        // hours of 1970: 0 gives -10800, and adding a day gives 75600, 21 h.
        if (t < 0) t += 86400;
    }
    const int64_t hour = t / 3600;
    if (hour >= 5 && hour <= 11) return "Good morning";
    if (hour >= 12 && hour <= 17) return "Good afternoon";
    return "Good evening";
}

// Clamping first bounds the result to 0 to 100, so 0.876 gives 88 and 1.7 gives 100. The test
// before the cast lets only positive values through; a NaN fails it and yields 0.
uint32_t resonance_percent(float readiness) {
    const double v = std::round(static_cast<double>(std::clamp(readiness, 0.0f, 1.0f)) * 100.0);
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The bands are tested on the unrounded value: 0.9 and up, below 0.6, and the rest between them.
// The card's number is rounded, so 0.896 shows as 90 while the status still reads nominal.
std::string resonance_status(float r) {
    if (r >= 0.9f) return "Optimal synthesis achieved.";
    if (r < 0.6f) {
        return t_({"Degradado — configure brains em IAs & Chaves.",
                   "Degraded — configure brains in AIs & Keys.",
                   "已降级 — 请在 AI 与密钥 中配置 brain。"});
    }
    return t_({"Nominal — malha parcialmente online.", "Nominal — mesh partially online.",
               "正常 — 网格部分在线。"});
}

DEl dashboard_view(const sessions::DashboardState& s, bool dark,
                   std::vector<ArtifactCard> artifacts, float readiness, int64_t now_unix) {
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    // "Architect" is used only when operator_name holds no value, as in "Good evening, Architect."
    const std::string greeting =
        std::string(greeting_at(now_unix)) + ", " + s.operator_name.value_or("Architect") + ".";
    DEl header =
        kit::column(
            label(greeting, 34, sans(FontWeight::Bold), pal.text),
            label(t_({"Tudo pronto. O que vamos construir hoje?",
                      "All set. What are we building today?", "一切就绪。今天我们要构建什么？"}),
                  15, prose(), pal.text_muted))
            .spacing(6);

    // The send button shows just an icon, so this translated text is given to it as its name.
    const std::string send_name(t_({"Enviar", "Send", "发送"}));
    DEl composer =
        kit::container(
            kit::column(
                kit::row(icon(kPencil, 16, pal.accent),
                         label(t_({"INICIAR SEQUÊNCIA", "INITIATE SEQUENCE", "启动序列"}), 13,
                               mono(FontWeight::Medium), pal.text))
                    .spacing(10)
                    .align_items(kit::Align::Center),
                kit::space().height(Fixed(16)),
                kit::row(kit::text_input("Describe the concept, code, or vision...", s.composer)
                             .on_input([](std::string text) {
                                 // The field displays s.composer, so each edit must travel back as
                                 // ComposerChanged and be stored there. Send carries no text:
                                 // Enter and the button both rely on the handler reading the
                                 // stored composer, which it trims and clears, or leaves alone
                                 // when blank.
                                 return sessions::DashboardMessage{
                                     dm::ComposerChanged{std::move(text)}};
                             })
                             .on_submit(sessions::DashboardMessage{dm::Send{}})
                             .style(theme::text_field)
                             .font(prose())
                             .size(15)
                             .padding({18, 20})
                             .width(Fill),
                         kit::button(icon(kPlane, 18, pal.on_accent))
                             .padding(14)
                             .style(theme::primary_button)
                             .name(send_name)
                             .on_press(sessions::DashboardMessage{dm::Send{}}))
                    .spacing(12)
                    .align_items(kit::Align::Center)
                    .width(Fill))
                .width(Fill))
            .padding(24)
            .width(Fill)
            .style(theme::glass_card);

    // The bar clamps readiness just as resonance_percent does, so bar and number agree for input
    // outside 0 to 1. The flexible space above the bar takes up the height left in the fixed card
    // and keeps the bar at the bottom.
    DEl resonance =
        kit::container(kit::column(card_heading(pal, icons::kChip, "SYSTEM RESONANCE"),
                                   kit::space().height(Fixed(14)),
                                   kit::row(label(std::to_string(resonance_percent(readiness)), 30,
                                                  sans(FontWeight::Bold), pal.text),
                                            label("%", 18, sans(), pal.text_muted))
                                       .spacing(2)
                                       .align_items(kit::Align::End),
                                   label(resonance_status(readiness), 13, prose(), info_ink(pal)),
                                   kit::vertical_space(),
                                   kit::progress_bar(0.0f, 1.0f, std::clamp(readiness, 0.0f, 1.0f))
                                       .width(Fill)
                                       .height(Fixed(6))
                                       .style(theme::progress_gradient_bar))
                           .width(Fill)
                           .height(Fill))
            .padding(22)
            .height(Fixed(240))
            .width(FillPortion(2))
            .style(theme::panel_card);

    std::vector<DEl> list;
    // With no artifacts the hint becomes the list's single entry, and the loop below adds nothing.
    if (artifacts.empty()) {
        list.push_back(label(
            t_({"Nenhum artefato ainda — inicie uma sequência acima.",
                "No artifacts yet — start a sequence above.", "暂无产物 — 请从上方启动一个序列。"}),
            13, prose(), pal.text_soft));
    }
    // Keeps the first three in the order given, so the caller must put the ones that matter most
    // in front. The size test matters because resize would otherwise pad a shorter list with blank
    // cards.
    if (artifacts.size() > 3) artifacts.resize(3);
    // The titles and subtitles are moved out of the cards, which is fine because artifacts was
    // taken by value. The icon is only a view, so its text must outlive this call.
    for (auto& a : artifacts) {
        // The highlighted flag picks both the icon's ink and the box style, so the two must change
        // together.
        DEl tile = kit::container(icon(a.icon, 18, a.highlighted ? pal.accent : info_ink(pal)))
                       .width(Fixed(42))
                       .height(Fixed(42))
                       .align_x(kit::Align::Center)
                       .align_y(kit::Align::Center)
                       .style(a.highlighted ? theme::accent_box : theme::info_box);
        list.push_back(
            kit::row(std::move(tile),
                     kit::column(label(std::move(a.title), 14, sans(), pal.text),
                                 label(std::move(a.subtitle), 13, prose(), pal.text_soft))
                         .spacing(2))
                .spacing(14)
                .align_items(kit::Align::Center));
    }
    // The height matches the resonance card's so that the pair lines up, and the width portions
    // split the row 2 to 3.
    DEl recent = kit::container(kit::column(card_heading(pal, kClock, "RECENT ARTIFACTS"),
                                            kit::space().height(Fixed(18)),
                                            kit::column(std::move(list)).spacing(14))
                                    .width(Fill))
                     .padding(22)
                     .height(Fixed(240))
                     .width(FillPortion(3))
                     .style(theme::panel_card);

    // The parts are moved into the page, so header, composer, resonance and recent must not be
    // used after this.
    DEl page =
        kit::column(std::move(header), kit::space().height(Fixed(24)), std::move(composer),
                    kit::space().height(Fixed(20)),
                    kit::row(std::move(resonance), std::move(recent)).spacing(20).width(Fill))
            .max_width(1100)
            .width(Fill);
    // The page stops growing at 1100, so this full-width container is what centres it in a wider
    // window.
    return kit::container(std::move(page)).padding({12, 0}).width(Fill).align_x(kit::Align::Center);
}

}  // namespace tarnvik::ui::sessions
