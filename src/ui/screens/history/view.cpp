/*
 * Turns a list of stored sessions into the History screen's element tree, keeping no state between
 * calls. history_view totals the messages, then stacks a header, three figures, an optional notice
 * and either one button per session or a card for the empty list. session_row builds each button
 * with the icon that session_icon picks and attaches an OpenSession message carrying that
 * session's id. Ages are worked out from the caller's now_unix, so they move on only when the view
 * is built again with a later time.
 */
#include "ui/screens/history/view.hpp"

#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/common/relative_time.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::history {
namespace {

using kit::Fill;
using kit::FontWeight;
using El = HistoryElement;
namespace icons = theme::icons;
using theme::HeaderBadge;
using theme::icon_tile;
using theme::label;
using theme::label_card;
using theme::mono;
using theme::sans;
using theme::section_card;
using theme::stat_card;

// The match is exact, case included. A type other than these two, an empty one too, falls through
// to the brain icon, so an unknown type still gets a row.
std::string_view session_icon(const std::string& type) {
    if (type == "conclave") return icons::kPeople;
    if (type == "scriptorium") return icons::kBook;
    return icons::kBrain;
}

El session_row(const theme::ThemePalette& p, const db::SessionListRow& r, int64_t now_unix) {
    El words = kit::column(label(r.title, 13, sans(FontWeight::Bold), p.text),
                           label(r.session_type + " · " + std::to_string(r.message_count) + " msgs",
                                 11, mono(), p.text_soft))
                   .spacing(2)
                   .width(Fill);
    El content = kit::row(icon_tile(p, session_icon(r.session_type), true), std::move(words),
                          label(common::format_relative_time(r.created_at, now_unix), 11, mono(),
                                p.text_soft))
                     .spacing(14)
                     .align_items(kit::Align::Center)
                     .width(Fill);
    // The message holds its own copy of the id, so a later press does not depend on the rows still
    // being in memory.
    return kit::button(std::move(content))
        .padding({12, 16})
        .width(Fill)
        .style(theme::surface_button)
        .name(r.title)
        .on_press(HistoryMessage{history_msg::OpenSession{r.id}});
}

}  // namespace

HistoryElement history_view(const theme::ThemePalette& p, std::span<const db::SessionListRow> rows,
                            int64_t now_unix, const std::optional<common::UiText>& notice) {
    // Starting from int64_t{0} keeps the running total 64-bit; with a plain 0, std::accumulate
    // would hold it in an int. Rows with 12 and 30 messages give 42, and no rows give 0.
    const int64_t messages =
        std::accumulate(rows.begin(), rows.end(), int64_t{0},
                        [](int64_t sum, const auto& r) { return sum + r.message_count; });
    El header = section_card(
        p, "History",
        std::string(
            common::tr({"Linha do tempo unificada de sessões · clique para reabrir no Council",
                        "Unified session timeline · click to reopen in the Council",
                        "统一的会话时间线 · 点击以在议会中重新打开"})),
        HeaderBadge{"TIMELINE", theme::info_pill, false});
    // The first figure counts the rows passed in. The 50 in its caption is fixed text, so it holds
    // only while the caller passes at most that many.
    El figures =
        kit::row(stat_card(p, std::string(common::tr({"SESSÕES", "SESSIONS", "会话"})),
                           std::to_string(rows.size()), "tabela sessions (últimas 50)", true),
                 stat_card(p, "MENSAGENS", std::to_string(messages), "todas as threads registradas",
                           false),
                 stat_card(p, "PILAR", "SQLITE",
                           std::string(common::tr({"clique para reabrir no Council",
                                                   "click to reopen in the Council",
                                                   "点击以在议会中重新打开"})),
                           false))
            .spacing(16);
    // The stated return type lets the empty-list card and the column of rows leave the lambda as
    // the same element type.
    El list = [&]() -> El {
        if (rows.empty()) {
            return label_card(
                p, std::string(common::tr({"NENHUMA SESSÃO AINDA", "NO SESSIONS YET", "尚无会话"})),
                std::string(common::tr(
                    {"As deliberações do Council são persistidas aqui — dispare uma pelo Neural "
                     "Hub.",
                     "Council deliberations are persisted here — start one from the Neural Hub.",
                     "议会审议会持久化于此 — 请从 Neural Hub 发起。"})));
        }
        std::vector<El> items;
        items.reserve(rows.size());
        for (const auto& r : rows) items.push_back(session_row(p, r, now_unix));
        // Kept by id when the notice comes above it, so the focused row keeps the focus.
        return kit::column(std::move(items)).spacing(10).width(Fill).id("history-sessions");
    }();
    std::vector<El> body_parts;
    body_parts.push_back(std::move(figures));
    body_parts.push_back(kit::space().height(kit::Fixed(20)));
    // The notice brings its own spacer, which moves the list from third to fifth place in the
    // column.
    if (notice) {
        body_parts.push_back(label(notice->str(), 12, mono(), p.danger).wrap(true).width(Fill));
        body_parts.push_back(kit::space().height(kit::Fixed(12)));
    }
    body_parts.push_back(std::move(list));
    El body = kit::column(std::move(body_parts)).width(Fill);
    return kit::column(std::move(header), kit::space().height(kit::Fixed(20)), std::move(body))
        .padding(4)
        .width(Fill);
}

}  // namespace tarnvik::ui::history
