/*
 * Builds one screen from a palette and a usage rollup: a header card, a row of four stat tiles,
 * then either an empty-state notice or a column of model cards. The model list is walked twice,
 * first to find the largest token count and then to build a card for each model against it, so a
 * bar compares a model with the biggest one and not with the total. Amounts in the tile and on the
 * cards share one formatter. Nothing is kept between calls: widgets are built afresh and moved
 * into their parents.
 */
#include "ui/screens/costs/view.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ui/common/language.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::costs {
namespace {

using kit::Fill;
using kit::FontWeight;
using El = kit::Widget;
using theme::fonts_mono_latin;
using theme::HeaderBadge;
using theme::label;
using theme::label_card;
using theme::model_ink;
using theme::screen_page;
using theme::section_card;
using theme::stat_card;

// `largest` must be the maximum over the whole list, as it sets the scale of the bar. The cost is
// optional: a model without one shows a dash, which keeps "no price" apart from a real cost of
// "$0.0000".
El model_card(const theme::ThemePalette& pal, const common::ModelUsage& m, int64_t largest) {
    const kit::Color info = model_ink(pal);
    const kit::Color accent = pal.is_dark ? kit::Color::rgb8(0, 245, 212) : pal.accent;
    El figures =
        kit::row(label(m.model, 13, fonts_mono_latin(FontWeight::Medium), pal.text).width(Fill),
                 label(std::to_string(m.events) + " calls", 11, fonts_mono_latin(), info),
                 label(std::to_string(m.tokens) + " tok", 12, fonts_mono_latin(FontWeight::Medium),
                       accent),
                 label(m.cost_usd ? format_usd(*m.cost_usd) : std::string("$ —"), 12,
                       fonts_mono_latin(FontWeight::Medium), pal.text))
            .spacing(12)
            .align_items(kit::Align::Center)
            .width(Fill);
    // The bar runs over 0..1 because `token_share` already clamps to that range; change the two
    // together.
    El bar = kit::progress_bar(0.0f, 1.0f, token_share(m.tokens, largest))
                 .height(kit::Fixed(4))
                 .width(Fill)
                 .style(theme::progress_gradient_bar);
    return kit::container(kit::column(std::move(figures), std::move(bar)).spacing(8).width(Fill))
        .padding({12, 16})
        .width(Fill)
        .style(theme::panel_card);
}

}  // namespace

std::string format_usd(double usd) {
    // snprintf bounds the write, so a number too long for the buffer is cut, not written past its
    // end. Rounding hides tiny amounts: 0.00004 prints as "$0.0000".
    char buf[64];
    std::snprintf(buf, sizeof buf, "$%.4f", usd);
    return buf;
}

float token_share(int64_t tokens, int64_t largest) {
    // The floor of 1 on the divisor avoids 0/0 when no model has tokens: 0 over 0 becomes 0/1, an
    // empty bar. Otherwise 250 of 1000 gives 0.25. The clamp also turns a negative count into 0.
    const double share =
        static_cast<double>(tokens) / static_cast<double>(std::max<int64_t>(largest, 1));
    return static_cast<float>(std::clamp(share, 0.0, 1.0));
}

kit::Widget cost_rollup_view(const theme::ThemePalette& pal, const common::UsageRollup& r) {
    El header =
        section_card(pal, "Cost Rollup",
                     std::string(common::tr({"Gasto por modelo e período · pilar de governança",
                                             "Spend by model and period · governance pillar",
                                             "按模型与周期的支出 · 治理支柱"})),
                     HeaderBadge{"GOVERNANCE", theme::neutral_pill});

    std::vector<El> stats;
    stats.push_back(stat_card(pal, "EVENTOS DE CUSTO", std::to_string(r.cost_events),
                              "telemetry_events no SQLite", true));
    stats.push_back(stat_card(pal, "TOKENS TOTAIS", std::to_string(r.total_tokens),
                              std::string(common::tr({"com telemetria registrada",
                                                      "with recorded telemetry", "已记录遥测"})),
                              false));
    stats.push_back(stat_card(
        pal, "MODELOS", std::to_string(r.models.size()),
        std::string(common::tr({"somados por modelo", "summed per model", "按模型汇总"})), false));
    stats.push_back(stat_card(
        pal, "CUSTO ESTIMADO", format_usd(r.total_cost_usd),
        std::string(common::tr({"preço verificado; tokens podem ser estimados · $ — = sem preço",
                                "verified pricing; tokens may be estimated · $ — = no price",
                                "已核实定价；令牌可能为估算值 · $ — = 无价格"})),
        r.total_cost_usd > 0.0));

    std::vector<El> body;
    body.push_back(kit::row(std::move(stats)).spacing(16));
    body.push_back(kit::space().height(kit::Fixed(20)));
    if (r.models.empty()) {
        body.push_back(label_card(
            pal,
            std::string(common::tr(
                {"SEM TELEMETRIA DE CUSTO AINDA", "NO COST TELEMETRY YET", "尚无成本遥测"})),
            std::string(common::tr(
                {"Cada chamada dos brains registra tokens e modelo aqui — o rollup consolida "
                 "por período.",
                 "Every brain call records tokens and model here — the rollup consolidates by "
                 "period.",
                 "每次 brain 调用都会在此记录 token 与模型 — 汇总按周期合并。"}))));
    } else {
        // The maximum has to be complete before the first card is made. With 300, 1200 and 600
        // tokens it is 1200, and the bars get 0.25, 1 and 0.5.
        int64_t largest = 0;
        for (const auto& m : r.models) largest = std::max(largest, m.tokens);
        std::vector<El> cards;
        for (const auto& m : r.models) cards.push_back(model_card(pal, m, largest));
        body.push_back(kit::column(std::move(cards)).spacing(8).width(Fill));
    }
    return screen_page(std::move(header), kit::column(std::move(body)).width(Fill));
}

}  // namespace tarnvik::ui::costs
