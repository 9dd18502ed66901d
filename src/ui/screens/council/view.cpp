#include "ui/screens/council/view.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "ai/council/budget.hpp"
#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"
#include "ui/screens/council/styles.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::council {
namespace {

using common::tr;
using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
using theme::icon;
using theme::label;
using theme::mono;
using theme::prose;
using theme::pulse_dot;
using theme::sans;
namespace cm = council::council_msg;
namespace cs = styles;

constexpr size_t kEvidenceChars = 6000;
constexpr size_t kSeatErrorChars = 120;
// The report's decision buttons: the transcript keeps them in view when they appear.
constexpr std::string_view kReportActionsId = "council-report-actions";
// The selection colour of the transcript and report texts, in both themes.
constexpr kit::Color kSelection = kit::Color::rgb8(0, 245, 212, 0.35f);

std::optional<council::CouncilMessage> when(bool active, council::CouncilMessage m) {
    if (active) return m;
    return std::nullopt;
}

// A text button: the label in the label face, the style and padding given.
El text_button(std::string text, float size, kit::ButtonStyle style, kit::Padding padding,
               std::optional<council::CouncilMessage> m) {
    return kit::button(kit::text(text).size(size).font(mono(FontWeight::Medium)))
        .padding(padding)
        .style(style)
        .name(text)
        .on_press_maybe(std::move(m));
}

El chip(std::string text, float size, kit::ContainerStyle style, kit::Padding padding,
        kit::Color color) {
    return kit::container(label(std::move(text), size, mono(FontWeight::Medium), color).wrap(false))
        .padding(padding)
        .style(style);
}

kit::Widget body_text(std::string text, float size, float line_height,
                      const theme::ThemePalette& pal) {
    kit::selectable_text::SelectableText st;
    st.text = std::move(text);
    st.font = prose();
    st.size = size;
    st.line_height = line_height;
    st.text_color = pal.text;
    st.selection_color = kSelection;
    return kit::selectable_text::selectable_text(std::move(st));
}

// ---- header, composition, evidence ----

El header(const council::CouncilState& c, const theme::ThemePalette& pal) {
    std::vector<El> parts;
    parts.push_back(label(std::string(tr({"Sala do Conselho", "Council Room", "议事厅"})), 15,
                          sans(FontWeight::Bold), pal.text));
    parts.push_back(label(std::string(tr({"várias IAs debatem · voto ≥80% · relatório final",
                                          "multiple AIs debate · vote ≥80% · final report",
                                          "多个 AI 辩论 · 投票 ≥80% · 最终报告"})),
                          11, mono(), pal.text_soft));
    parts.push_back(kit::horizontal_space());
    if (c.memory_count != 0) {
        parts.push_back(chip("🧠 " + std::to_string(c.memory_count) + " MEMÓRIAS NO BRIEF", 11,
                             theme::accent_pill, {5, 10}, pal.accent));
    }
    if (c.task_id) {
        const std::string& id = *c.task_id;
        parts.push_back(chip("TASK · " + id.substr(id.size() > 7 ? id.size() - 7 : 0), 10,
                             theme::info_pill, {5, 10}, theme::info_ink(pal)));
    }
    return kit::row(std::move(parts)).spacing(12).align_items(kit::Align::Center).width(Fill);
}

El seat_cell(const council::CouncilState& c, const theme::ThemePalette& pal, size_t i) {
    const std::string_view stored = cs::kSeatIcons[i].name;
    std::vector<std::string> labels;
    std::optional<std::string> selected;
    for (const auto& o : c.brain_options) {
        labels.push_back(o.label);
        if (!selected && o.id == c.seat_brain_ids[i]) selected = o.label;
    }
    auto options = c.brain_options;
    El picker =
        kit::pick_list(labels, selected,
                       [options = std::move(options), i](std::string picked) {
                           std::string id;
                           for (const auto& o : options) {
                               if (o.label == picked) {
                                   id = o.id;
                                   break;
                               }
                           }
                           return council::CouncilMessage{cm::SeatModelChanged{i, std::move(id)}};
                       })
            .size(10)
            .padding({7, 10})
            .style(cs::seat_picker_style)
            .style(cs::seat_picker_menu_style)
            .name(std::string(stored))
            .width(Fill);
    return kit::container(
               kit::column(label(std::string(stored), 10, mono(FontWeight::Medium), pal.text_soft),
                           std::move(picker))
                   .spacing(5)
                   .width(Fill))
        .padding({8, 10})
        .width(kit::FillPortion(1))
        .style(cs::seat_cell_style);
}

// No brain to offer is none configured only once the keys are read; until then the hint
// says what the Brains cards say.
std::string composition_hint(const council::CouncilState& c, const common::KeysRead& keys) {
    if (!c.brain_options.empty()) {
        return std::string(
            tr({"Escolha qualquer modelo em qualquer papel; repetições são permitidas.",
                "Pick any model in any role; repeats are allowed.",
                "选择任何角色中的任何模型；允许重复。"}));
    }
    if (!keys.read()) return common::keys_state_text(keys).str();
    return std::string(
        tr({"Configure e teste modelos em IAs & Chaves.",
            "Configure and test models in AIs & Keys.", "在「AI 与密钥」中配置和测试模型。"}));
}

El composition_card(const council::CouncilState& c, const common::KeysRead& keys,
                    const theme::ThemePalette& pal) {
    El head =
        kit::row(
            kit::column(label(std::string(tr({"COMPOSIÇÃO LIVRE", "FREE COMPOSITION", "自由组合"})),
                              11, mono(FontWeight::Medium), pal.accent),
                        label(composition_hint(c, keys), 11, prose(), pal.text_muted))
                .spacing(3)
                .width(Fill),
            text_button(std::string(tr({"DEFAULTS", "DEFAULTS", "默认"})), 10,
                        theme::info_outline_button, {7, 11},
                        council::CouncilMessage{cm::ResetSeatModels{}}),
            text_button(std::string(tr({"+ MODELOS", "+ MODELS", "+ 模型"})), 10,
                        theme::accent_outline_pill, {7, 11},
                        council::CouncilMessage{cm::OpenBrains{}}))
            .spacing(10)
            .align_items(kit::Align::Center)
            .width(Fill);
    std::vector<El> cells;
    for (size_t i = 0; i < cs::kSeatIcons.size(); ++i) cells.push_back(seat_cell(c, pal, i));
    return kit::container(
               kit::column(std::move(head), kit::row(std::move(cells)).spacing(10).width(Fill))
                   .spacing(8)
                   .width(Fill))
        .padding({10, 12})
        .width(Fill)
        .style(theme::raised_card);
}

El evidence_banner(const council::CouncilEvidence& ev, const theme::ThemePalette& pal) {
    const size_t chars = std::min(text::count_scalars(ev.text), kEvidenceChars);
    const std::string line =
        ev.bundle_id + " · " + std::to_string(chars) + " " +
        std::string(tr({"caracteres entram na próxima deliberação",
                        "characters enter the next deliberation", "个字符进入下一轮审议"}));
    return kit::container(
               kit::row(kit::column(label(std::string(tr({"EVIDÊNCIA DO SCRIPTORIUM ANEXADA",
                                                          "SCRIPTORIUM EVIDENCE ATTACHED",
                                                          "已附加 SCRIPTORIUM 证据"})),
                                          11, mono(FontWeight::Medium), theme::info_ink(pal)),
                                    label(line, 11, prose(), pal.text_muted))
                            .spacing(3)
                            .width(Fill),
                        text_button(std::string(tr({"REMOVER", "REMOVE", "移除"})), 10,
                                    theme::ghost_button, {6, 10},
                                    council::CouncilMessage{cm::ClearResearch{}}))
                   .spacing(10)
                   .align_items(kit::Align::Center)
                   .width(Fill))
        .padding({9, 12})
        .width(Fill)
        .style(theme::info_pill);
}

// ---- seats and agreement ----

El badge_row(const council::CouncilState& c, const theme::ThemePalette& pal, float t) {
    std::vector<El> badges;
    if (c.seats.empty()) {
        const std::string waiting(tr({"aguardando", "waiting", "等待中"}));
        for (const auto& seat : cs::kSeatIcons) {
            badges.push_back(seat_status_badge(pal, seat.name, waiting, seat.svg,
                                               common::SeatPhase::Waiting, 0, std::nullopt,
                                               std::nullopt, t));
        }
    } else {
        for (const auto& st : c.seats) {
            badges.push_back(seat_status_badge(pal, st.role, st.model, cs::seat_icon(st.role),
                                               st.phase, st.round, st.fallback_from, st.error, t));
        }
    }
    return kit::row(std::move(badges)).spacing(10).width(Fill);
}

El agreement_card(const council::CouncilState& c, const theme::ThemePalette& pal) {
    const auto& list = c.agreements;
    const common::AgreementSummary* last = list.empty() ? nullptr : &list.back();
    const std::string pct = last ? ai::council::whole_percent_text(last->pct) + "%" : "—";
    std::string detail;
    if (!last) {
        detail = "· " + std::string(tr({"limiar", "threshold", "阈值"})) + " " +
                 ai::council::whole_percent_text(ai::council::kConsensusThreshold) + "%";
    } else {
        detail = "· " + std::string(tr({"votos", "votes", "票"})) + " " +
                 std::to_string(last->valid_votes) + "/" + std::to_string(last->required_votes) +
                 " · " + std::to_string(last->distinct_brains) + " " +
                 std::string(tr({"brains", "brains", "脑"}));
    }
    const float fill = last ? std::clamp(last->pct / 100.0f, 0.0f, 1.0f) : 0.0f;
    return kit::container(
               kit::column(
                   kit::row(label(std::string(tr({"CONCORDÂNCIA DO CONSELHO", "COUNCIL AGREEMENT",
                                                  "议事厅共识"})),
                                  11, mono(FontWeight::Medium), pal.text_soft),
                            label(pct, 16, sans(FontWeight::Bold),
                                  last && last->reached ? pal.accent : theme::info_ink(pal)),
                            label(detail, 11, mono(), pal.text_soft))
                       .spacing(8)
                       .align_items(kit::Align::Center),
                   kit::progress_bar(0.0f, 1.0f, std::isnan(fill) ? 0.0f : fill)
                       .height(Fixed(6))
                       .width(Fill)
                       .style(cs::agreement_bar_style))
                   .spacing(8)
                   .width(Fill))
        .padding({12, 16})
        .width(Fill)
        .style(cs::card_style);
}

// ---- transcript and report ----

El intro_card(const theme::ThemePalette& pal) {
    return kit::container(
               kit::column(
                   label(std::string(tr({"O CONSELHO", "THE COUNCIL", "议事厅"})), 12,
                         mono(FontWeight::Medium), pal.accent),
                   kit::space().height(Fixed(8)),
                   label(std::string(tr(
                             {"Brains em papéis distintos debatem o brief em rodadas. Consenso "
                              "exige ao menos três votos válidos, dois brains distintos e média "
                              "acima do limiar. Sem esses requisitos, o resultado permanece não "
                              "resolvido e o relatório preserva o dissenso para decisão do "
                              "operador.",
                              "Brains in distinct roles debate the brief in rounds. Consensus "
                              "requires at least three valid votes, two distinct brains and an "
                              "average above threshold. Without those, the result stays "
                              "unresolved and the report preserves dissent for the operator to "
                              "decide.",
                              "不同角色的脑在轮次中辩论简报。共识需要至少三张有效票、两个不同的"
                              "脑和高于阈值的平均值。不满足这些要求，结果将保持未解决状态，报告保"
                              "留异议供操作员决定。"})),
                         13, prose(), pal.text_muted)
                       .width(Fill))
                   .width(Fill))
        .padding({18, 20})
        .width(Fill)
        .style(cs::gradient_card_style);
}

El entry_card(const council::CouncilEntry& e, size_t index, const theme::ThemePalette& pal) {
    std::string cleaned = ai::strip_think_blocks(e.content);
    const bool copyable = !cleaned.empty();
    El head =
        kit::row(
            icon(cs::seat_icon(e.role), 12, pal.accent),
            label(localize_seat_name(e.role), 12, mono(FontWeight::Medium), pal.accent).wrap(false),
            label(e.model, 11, mono(), pal.text_soft).wrap(false), kit::horizontal_space(),
            copy_button(when(copyable, council::CouncilMessage{cm::CopyEntry{index}})))
            .spacing(8)
            .align_items(kit::Align::Center)
            .width(Fill);
    return kit::container(kit::column(std::move(head), body_text(std::move(cleaned), 13, 1.4f, pal))
                              .spacing(6)
                              .width(Fill))
        .padding({12, 14})
        .width(Fill)
        .style(cs::card_style);
}

El live_phase(const council::CouncilState& c, const theme::ThemePalette& pal, float t) {
    const float p = 0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * t / 1.2f);
    return kit::row(pulse_dot(8, p), label(c.phase, 12, mono(), pal.accent))
        .spacing(8)
        .align_items(kit::Align::Center);
}

El objection_editor(const council::CouncilState& c, const theme::ThemePalette& pal) {
    const std::string placeholder(
        tr({"Escreva suas ressalvas — o conselho será obrigado a endereçá-las…",
            "Write your objections — the council will be required to address them…",
            "写下您的异议 — 议事厅将被要求处理它们…"}));
    return kit::container(
               kit::column(
                   label(std::string(tr({"COM O QUE VOCÊ NÃO CONCORDOU?",
                                         "WHAT DO YOU DISAGREE WITH?", "您不同意什么？"})),
                         11, mono(FontWeight::Medium), pal.text_soft),
                   kit::text_input(placeholder, c.objection)
                       .on_input([](std::string t) {
                           return council::CouncilMessage{cm::ObjectionChanged{std::move(t)}};
                       })
                       .on_submit(council::CouncilMessage{cm::Resend{}})
                       .font(prose())
                       .size(13)
                       .padding({12, 14})
                       .style(cs::objection_input_style)
                       .width(Fill),
                   kit::row(text_button(std::string(tr({"REENVIAR AO CONSELHO COM RESSALVAS",
                                                        "RESEND TO COUNCIL WITH OBJECTIONS",
                                                        "带异议重新发送给议事厅"})),
                                        11, theme::primary_button, {9, 16},
                                        council::CouncilMessage{cm::Resend{}}),
                            text_button(std::string(tr(
                                            {"DESCARTAR RELATÓRIO", "DISCARD REPORT", "丢弃报告"})),
                                        11, theme::ghost_button, {9, 14},
                                        council::CouncilMessage{cm::Discard{}}))
                       .spacing(10))
                   .spacing(10)
                   .width(Fill))
        .padding({14, 16})
        .width(Fill)
        .style(theme::raised_card);
}

El report_card(const council::CouncilState& c, const theme::ThemePalette& pal) {
    const bool reached = c.report_summary && c.report_summary->reached;
    const bool approved = c.approved.value_or(false);
    El title = label(
        std::string(tr(
            reached ? common::Tr{"RELATÓRIO COM CONSENSO VALIDADO",
                                 "REPORT WITH VALIDATED CONSENSUS", "验证通过的共识报告"}
                    : common::Tr{"RELATÓRIO NÃO RESOLVIDO", "UNRESOLVED REPORT", "未解决的报告"})),
        12, mono(FontWeight::Medium), pal.accent);
    El decision = approved ? chip(std::string(tr({"APROVADO ✓", "APPROVED ✓", "已批准 ✓"})), 11,
                                  theme::accent_pill, {4, 10}, pal.accent)
                           : chip(std::string(tr({"AGUARDANDO SUA DECISÃO",
                                                  "AWAITING YOUR DECISION", "等待您的决定"})),
                                  11, theme::info_pill, {4, 10}, theme::info_ink(pal));
    std::vector<El> parts;
    parts.push_back(kit::row(std::move(title), std::move(decision),
                             copy_button(council::CouncilMessage{cm::CopyReport{}}))
                        .spacing(10)
                        .align_items(kit::Align::Center));
    parts.push_back(kit::space().height(Fixed(10)));
    parts.push_back(kit::container(body_text(*c.report, 13, 1.45f, pal))
                        .padding(16)
                        .width(Fill)
                        .style(cs::report_body_style));
    if (!approved) {
        parts.push_back(kit::space().height(Fixed(12)));
        parts.push_back(
            kit::row(text_button(std::string(tr(reached ? common::Tr{"APROVAR · MANDAR PARA "
                                                                     "IMPLEMENTAÇÃO",
                                                                     "APPROVE · SEND TO "
                                                                     "IMPLEMENTATION",
                                                                     "批准 · 发送实施"}
                                                        : common::Tr{"APROVAR COMO DECISÃO DO "
                                                                     "OPERADOR",
                                                                     "APPROVE AS OPERATOR DECISION",
                                                                     "批准为操作员决定"})),
                                 11, theme::primary_button, {10, 18},
                                 council::CouncilMessage{cm::Approve{}}),
                     text_button(std::string(tr({"ENCOMENDAR ESTUDO (SCRIPTORIUM)",
                                                 "COMMISSION STUDY (SCRIPTORIUM)",
                                                 "委托研究 (SCRIPTORIUM)"})),
                                 11, theme::info_outline_button, {10, 16},
                                 council::CouncilMessage{cm::CommissionResearch{c.brief}}),
                     text_button(std::string(tr({"DESAPROVO", "DISAPPROVE", "不批准"})), 11,
                                 theme::ghost_button, {10, 16},
                                 council::CouncilMessage{cm::ObjectionToggle{}}))
                .spacing(10)
                .id(std::string(kReportActionsId)));
        if (c.objection_open) {
            parts.push_back(kit::space().height(Fixed(10)));
            parts.push_back(objection_editor(c, pal));
        }
    }
    return kit::container(kit::column(std::move(parts)).width(Fill))
        .padding({16, 18})
        .width(Fill)
        .style(cs::gradient_card_style);
}

// The failure banner's text. A press refused because the keys were not read says what the
// keys do now: being read, why the keyring did not answer, and nothing once they are read
// (the press may be made again).
std::optional<std::string> error_text(const council::CouncilState& c,
                                      const common::KeysRead& keys) {
    if (!c.error) return std::nullopt;
    if (c.error->has(common::kKeysReadingText) || c.error->has(common::kKeysUnansweredText)) {
        if (keys.read()) return std::nullopt;
        return common::keys_state_text(keys).str();
    }
    return c.error->str();
}

El panel(const council::CouncilState& c, const common::KeysRead& keys,
         const theme::ThemePalette& pal, float t) {
    std::vector<El> items;
    if (c.entries.empty() && !c.report && !c.running) {
        items.push_back(intro_card(pal));
    } else {
        uint8_t round = 0;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto& e = c.entries[i];
            if (e.round != round) {
                items.push_back(kit::container(label(std::string(tr({"RODADA", "ROUND", "轮次"})) +
                                                         " " + std::to_string(e.round),
                                                     11, mono(FontWeight::Medium), pal.text_soft))
                                    .padding({4, 0}));
                round = e.round;
            }
            items.push_back(entry_card(e, i, pal));
        }
        if (c.running) items.push_back(live_phase(c, pal, t));
    }
    if (auto error = error_text(c, keys)) {
        items.push_back(kit::container(label(std::move(*error), 12, mono(), pal.danger).width(Fill))
                            .padding({10, 14})
                            .width(Fill)
                            .style(cs::danger_card_style));
    }
    if (c.report) items.push_back(report_card(c, pal));
    const bool deciding = c.report && !c.approved.value_or(false);
    return kit::scrollable(
               kit::column(std::move(items)).spacing(12).padding({4, 16, 4, 4}).width(Fill))
        .name(std::string(tr({"Transcrição do conselho", "Council transcript", "议事厅记录"})))
        .style(cs::transcript_scroll_style)
        .bar_width(10)
        .anchor_end(true)
        .reveal(deciding ? std::string(kReportActionsId) : std::string())
        .width(Fill)
        .height(Fill);
}

// ---- composer ----

El composer(const council::CouncilState& c) {
    const bool has_brief = !text::trim_white_space(c.brief).empty();
    const std::string placeholder(
        tr({"Brief para o conselho deliberar (decisão, arquitetura, plano…)",
            "Brief for the council to deliberate (decision, architecture, plan…)",
            "供议事厅审议的简报（决策、架构、计划…）"}));
    El field = kit::text_input(placeholder, c.brief)
                   .on_input([](std::string t) {
                       return council::CouncilMessage{cm::BriefChanged{std::move(t)}};
                   })
                   .on_submit(council::CouncilMessage{cm::Start{std::nullopt}})
                   .font(prose())
                   .size(14)
                   .padding({14, 18})
                   .style(cs::brief_input_style)
                   .width(Fill)
                   .id("council-brief");
    const std::string research(
        c.evidence ? tr({"ATUALIZAR PESQUISA", "UPDATE RESEARCH", "更新研究"})
                   : tr({"PESQUISAR NO SCRIPTORIUM", "SEARCH SCRIPTORIUM", "搜索 SCRIPTORIUM"}));
    El research_button = text_button(
        research, 10, theme::info_outline_button, {12, 14},
        when(!c.running && has_brief, council::CouncilMessage{cm::CommissionResearch{c.brief}}));
    El convene =
        c.running
            ? text_button(std::string(tr({"DELIBERANDO…", "DELIBERATING…", "审议中…"})), 12,
                          theme::primary_button, {12, 20}, council::CouncilMessage{cm::Cancel{}})
            : text_button(std::string(tr({"CONVOCAR CONSELHO", "CONVENE COUNCIL", "召集议事厅"})),
                          12, theme::primary_button, {12, 20},
                          when(has_brief, council::CouncilMessage{cm::Start{std::nullopt}}));
    return kit::row(std::move(field), std::move(research_button), std::move(convene))
        .spacing(10)
        .align_items(kit::Align::Center)
        .width(Fill);
}

}  // namespace

std::string localize_seat_name(std::string_view stored) {
    if (stored == "Arquiteto") return std::string(tr({"Arquiteto", "Architect", "建筑师"}));
    if (stored == "Cético") return std::string(tr({"Cético", "Skeptic", "怀疑者"}));
    if (stored == "Visionário") return std::string(tr({"Visionário", "Visionary", "远见者"}));
    if (stored == "Pragmático") return std::string(tr({"Pragmático", "Pragmatist", "实用主义者"}));
    return std::string(stored);
}

std::string seat_phase_label(common::SeatPhase phase, uint8_t round, bool fallback) {
    switch (phase) {
        case common::SeatPhase::Running:
            return fallback
                       ? std::string(tr({"FALLBACK", "FALLBACK", "备用"})) + " R" +
                             std::to_string(round)
                       : std::string(tr({"RODADA", "ROUND", "轮次"})) + " " + std::to_string(round);
        case common::SeatPhase::Complete:
            return std::string(fallback ? tr({"FALLBACK OK", "FALLBACK OK", "备用正常"})
                                        : tr({"RESPONDEU", "ANSWERED", "已回答"}));
        case common::SeatPhase::Failed:
            return std::string(tr({"FALHOU", "FAILED", "失败"}));
        case common::SeatPhase::Waiting:
        default:
            return std::string(tr({"AGUARDANDO", "WAITING", "等待中"}));
    }
}

El seat_status_badge(const theme::ThemePalette& pal, std::string_view role, std::string_view model,
                     std::string_view icon_svg, common::SeatPhase phase, uint8_t round,
                     const std::optional<std::string>& fallback_from,
                     const std::optional<std::string>& error, float t) {
    kit::ContainerStyle chip_style = cs::seat_chip_waiting_style;
    kit::Color chip_ink = pal.text_soft;
    switch (phase) {
        case common::SeatPhase::Running:
            chip_style = cs::seat_chip_running_style;
            chip_ink = theme::info_ink(pal);
            break;
        case common::SeatPhase::Complete:
            chip_style = cs::seat_chip_complete_style;
            chip_ink = pal.accent;
            break;
        case common::SeatPhase::Failed:
            chip_style = cs::seat_chip_failed_style;
            chip_ink = pal.danger;
            break;
        case common::SeatPhase::Waiting:
        default:
            break;
    }
    std::vector<El> top;
    top.push_back(icon(icon_svg, 13, pal.accent));
    top.push_back(
        label(localize_seat_name(role), 12, mono(FontWeight::Medium), pal.text).wrap(false));
    top.push_back(kit::horizontal_space());
    top.push_back(chip(seat_phase_label(phase, round, fallback_from.has_value()), 10, chip_style,
                       {3, 7}, chip_ink));
    if (phase == common::SeatPhase::Running) {
        // Each seat pulses shifted by its stored name's length, so they do not beat together.
        const float shift = 0.3f * static_cast<float>(role.size());
        top.push_back(
            pulse_dot(6, 0.5f + 0.5f * std::sin(std::numbers::pi_v<float> * (t + shift))));
    }
    std::vector<El> lines;
    lines.push_back(
        kit::row(std::move(top)).spacing(7).align_items(kit::Align::Center).width(Fill));
    lines.push_back(label(std::string(model), 11, mono(), pal.text_soft));
    if (fallback_from) {
        std::string line(
            tr({"fallback após indisponibilidade de {original}",
                "fallback after {original} unavailable", "{original} 不可用后的备用"}));
        const std::string key = "{original}";
        for (size_t at = line.find(key); at != std::string::npos;
             at = line.find(key, at + fallback_from->size()))
            line.replace(at, key.size(), *fallback_from);
        lines.push_back(label(std::move(line), 10, mono(), pal.warning));
    }
    if (error) {
        lines.push_back(
            label(std::string(text::first_scalars(*error, kSeatErrorChars)), 10, mono(), pal.danger)
                .width(Fill));
    }
    return kit::container(kit::column(std::move(lines)).spacing(4).width(Fill))
        .padding({10, 12})
        .width(kit::FillPortion(1))
        .style(cs::card_style);
}

El copy_button(std::optional<council::CouncilMessage> message) {
    const std::string text(tr({"Copiar", "Copy", "复制"}));
    El button = kit::button(kit::svg(cs::kCopyIcon)
                                .width(Fixed(13))
                                .height(Fixed(13))
                                .style(theme::muted_text_style))
                    .padding(5)
                    .style(theme::ghost_button)
                    .name(text)
                    .on_press_maybe(std::move(message));
    return kit::tooltip(std::move(button), text, kit::TooltipPosition::Top)
        .gap(5)
        .padding(7)
        .size(11)
        .font(mono(FontWeight::Medium))
        .style(theme::raised_card);
}

El council_screen_view(const CouncilViewInput& in) {
    const auto& pal = in.palette;
    const float t = in.time;
    const auto& c = in.council;
    std::vector<El> parts;
    parts.push_back(header(c, pal));
    parts.push_back(kit::space().height(Fixed(10)));
    if (!c.running) parts.push_back(composition_card(c, in.keys, pal));
    parts.push_back(kit::space().height(Fixed(8)));
    if (c.evidence) parts.push_back(evidence_banner(*c.evidence, pal));
    parts.push_back(kit::space().height(Fixed(8)));
    parts.push_back(badge_row(c, pal, t));
    parts.push_back(kit::space().height(Fixed(10)));
    parts.push_back(agreement_card(c, pal));
    parts.push_back(kit::space().height(Fixed(10)));
    parts.push_back(panel(c, in.keys, pal, t));
    parts.push_back(kit::space().height(Fixed(10)));
    parts.push_back(composer(c));
    // The transcript takes what the other parts leave of the pane.
    return kit::column(std::move(parts)).width(Fill).height(Fill);
}

}  // namespace tarnvik::ui::council
