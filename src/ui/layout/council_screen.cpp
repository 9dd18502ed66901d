/*
 * Builds the council screen from the state as a column of cards: the brief with its seat pickers,
 * then, where there is data for them, the report, the seats' status and the transcript.
 * council_screen_view checks which parts are there, and report_card counts on that check because
 * it dereferences the report. Nothing here changes the state: the controls carry a state::Message,
 * and the next build shows what its handler made of it. Texts go through tr while the view is
 * built, whereas seat names stay Portuguese in the state and as keys.
 */
#include "ui/layout/council_screen.hpp"

#include <utility>

#include "ai/council/budget.hpp"
#include "ai/provider_texts.hpp"
#include "ui/state/messages/language.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {
namespace {

using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
using state::tr;
namespace msg = state::msg;

// Seats are stored under their Portuguese names; only the view translates them.
std::string seat_display_name(std::string_view stored) {
    // The match is on the exact stored bytes, accents included: with the interface in English
    // "Cético" gives "Skeptic", while "Cetico" or a name not listed here is shown as stored.
    if (stored == "Arquiteto") return std::string(tr({"Arquiteto", "Architect", "建筑师"}));
    if (stored == "Cético") return std::string(tr({"Cético", "Skeptic", "怀疑者"}));
    if (stored == "Visionário") return std::string(tr({"Visionário", "Visionary", "远见者"}));
    if (stored == "Pragmático") return std::string(tr({"Pragmático", "Pragmatist", "实用主义者"}));
    return std::string(stored);
}

El section_title(const state::AppState& s, state::Tr text) {
    return label(std::string(tr(text)), 12, mono(FontWeight::Medium), palette_of(s).text_muted);
}

El text_button(const state::AppState& s, std::string text, std::optional<state::Message> m,
               bool primary = false) {
    const auto& pal = palette_of(s);
    auto b = kit::button(label(text, 12, mono(FontWeight::Medium), primary ? pal.accent : pal.text))
                 .padding({8, 16})
                 .style(primary ? theme::accent_outline_pill : theme::surface_button)
                 .name(text);
    // An empty m leaves the button without a press message: it keeps its place and text but sends
    // nothing. brief_card uses this for the convene button during a run.
    if (m) return std::move(b).on_press(std::move(*m));
    return b;
}

El brief_card(const state::AppState& s) {
    const auto& c = s.council;
    const auto& pal = palette_of(s);
    std::vector<El> parts;
    parts.push_back(section_title(s, {"O CONSELHO", "THE COUNCIL", "议事厅"}));
    const std::string placeholder(
        tr({"Brief para o conselho deliberar (decisão, arquitetura, plano…)",
            "Brief for the council to deliberate (decision, architecture, plan…)",
            "供议事厅审议的简报（决策、架构、计划…）"}));
    // The field shows c.brief, so typed text stays only if the handler of CouncilBriefChanged
    // stores it. Enter sends the same CouncilStart as the convene button below and is held back by
    // the same c.running; the two conditions have to change together.
    parts.push_back(kit::text_input(placeholder, c.brief)
                        .on_input([](std::string t) {
                            return state::Message{msg::CouncilBriefChanged{std::move(t)}};
                        })
                        .on_submit_if(!c.running, state::Message{msg::CouncilStart{std::nullopt}})
                        .style(theme::composer_field)
                        .padding({10, 18})
                        .width(Fill)
                        .id("council-brief"));
    // The pick lists deal in labels while the state keeps ids, so each seat translates id to label
    // for display and label back to id when one is picked. Neither loop stops at its first match,
    // so with equal labels the last option wins; labels must be distinct for each brain to be
    // selectable.
    std::vector<std::string> labels;
    for (const auto& o : c.brain_options) labels.push_back(o.label);
    std::vector<El> seats;
    // The position in this array is the seat's index in c.seat_brain_ids and in
    // CouncilSeatModelChanged. Another order here would put the stored choices under the wrong
    // seats, and the spelling has to match what seat_display_name compares with.
    static const std::array<std::string_view, 4> kSeats{"Arquiteto", "Cético", "Visionário",
                                                        "Pragmático"};
    for (size_t i = 0; i < kSeats.size(); ++i) {
        // Stays empty when the stored id is not among the options, and the list then gets no
        // selection.
        std::optional<std::string> selected;
        for (const auto& o : c.brain_options)
            if (o.id == c.seat_brain_ids[i]) selected = o.label;
        // The callback runs after this function has returned, so it owns a copy of the options and
        // of i; a reference to the loop's locals would dangle by then.
        auto options = c.brain_options;
        seats.push_back(
            kit::column(
                label(seat_display_name(kSeats[i]), 11, mono(), pal.text_soft),
                kit::pick_list(
                    labels, selected,
                    [options, i](std::string picked) {
                        std::string id;
                        for (const auto& o : options)
                            if (o.label == picked) id = o.id;
                        return state::Message{msg::CouncilSeatModelChanged{i, std::move(id)}};
                    })
                    .style(theme::pick_list_style)
                    .style(theme::dropdown_menu_style)
                    .size(12)
                    .padding({8, 10})
                    .name(std::string(kSeats[i]))
                    .width(Fill))
                .spacing(4)
                .width(Fill));
    }
    parts.push_back(kit::row(std::move(seats)).spacing(8).width(Fill));
    if (c.evidence) {
        parts.push_back(kit::row(label(std::string(tr({"EVIDÊNCIA DO SCRIPTORIUM ANEXADA",
                                                       "SCRIPTORIUM EVIDENCE ATTACHED",
                                                       "已附加 SCRIPTORIUM 证据"})),
                                       11, mono(), pal.info),
                                 text_button(s, std::string(tr({"REMOVER", "REMOVE", "移除"})),
                                             state::Message{msg::CouncilClearResearch{}}))
                            .spacing(10)
                            .align_items(kit::Align::Center));
    }
    std::vector<El> actions;
    // During a run the same button turns into a progress text with no message, so a second run
    // cannot be started from it; CANCELAR joins it only for that time.
    const std::string convene(c.running
                                  ? tr({"DELIBERANDO…", "DELIBERATING…", "审议中…"})
                                  : tr({"CONVOCAR CONSELHO", "CONVENE COUNCIL", "召集议事厅"}));
    actions.push_back(text_button(
        s, convene,
        c.running ? std::nullopt
                  : std::optional<state::Message>(state::Message{msg::CouncilStart{std::nullopt}}),
        true));
    if (c.running) {
        actions.push_back(text_button(s, std::string(tr({"CANCELAR", "CANCEL", "取消"})),
                                      state::Message{msg::CouncilCancel{}}));
    }
    parts.push_back(kit::row(std::move(actions)).spacing(10));
    if (!c.phase.empty()) parts.push_back(label(c.phase, 12, sans(), pal.text_muted));
    if (c.error) parts.push_back(label(*c.error, 13, sans(), pal.danger).width(Fill));
    return kit::container(kit::column(std::move(parts)).spacing(10).width(Fill))
        .padding(16)
        .width(Fill)
        .style(theme::panel_card);
}

El seats_row(const state::AppState& s) {
    const auto& pal = palette_of(s);
    std::vector<El> cells;
    for (const auto& st : s.council.seats) {
        // Waiting is the starting value and covers any phase not tested below, so a new SeatPhase
        // would read as waiting until it gets a line here.
        state::Tr phase{"AGUARDANDO", "WAITING", "等待中"};
        if (st.phase == state::SeatPhase::Running)
            phase = {"DELIBERANDO…", "DELIBERATING…", "审议中…"};
        if (st.phase == state::SeatPhase::Complete) phase = {"RESPONDEU", "ANSWERED", "已回答"};
        if (st.phase == state::SeatPhase::Failed) phase = {"FALHOU", "FAILED", "失败"};
        std::vector<El> lines;
        lines.push_back(label(seat_display_name(st.role), 12, mono(FontWeight::Medium), pal.text));
        lines.push_back(label(st.model, 11, sans(), pal.text_muted));
        lines.push_back(label(std::string(tr(phase)), 11, mono(), pal.info));
        if (st.error) lines.push_back(label(*st.error, 11, sans(), pal.danger));
        cells.push_back(kit::container(kit::column(std::move(lines)).spacing(3))
                            .padding(10)
                            .width(Fill)
                            .style(theme::neutral_pill));
    }
    std::vector<El> parts;
    parts.push_back(kit::row(std::move(cells)).spacing(8).width(Fill));
    // Only the last agreement is shown. The fraction after the percentage is valid votes over
    // required votes: 3 and 4 end the line in "3/4", whatever a.pct says.
    if (!s.council.agreements.empty()) {
        const auto& a = s.council.agreements.back();
        parts.push_back(
            label(std::string(tr({"CONCORDÂNCIA DO CONSELHO", "COUNCIL AGREEMENT", "议事厅共识"})) +
                      ": " + ai::council::whole_percent_text(a.pct) + "% · " +
                      std::to_string(a.valid_votes) + "/" + std::to_string(a.required_votes),
                  12, mono(), pal.text_muted));
    }
    return kit::column(std::move(parts)).spacing(8).width(Fill);
}

El transcript(const state::AppState& s) {
    const auto& pal = palette_of(s);
    std::vector<El> items;
    // The index goes into CopyCouncilEntry, so i has to be the position in s.council.entries; a
    // filter or sort in this loop must keep the original index, or another entry would be copied.
    for (size_t i = 0; i < s.council.entries.size(); ++i) {
        const auto& e = s.council.entries[i];
        const std::string head = std::string(tr({"RODADA", "ROUND", "轮次"})) + " " +
                                 std::to_string(e.round) + " · " + seat_display_name(e.role) +
                                 " · " + e.model;
        // Think blocks are stripped for display only: the stored content is untouched, and the
        // copy message carries just the index, not the text shown here.
        items.push_back(
            kit::container(
                kit::column(
                    kit::row(label(head, 11, mono(FontWeight::Medium), pal.text_muted),
                             kit::horizontal_space(),
                             text_button(s, std::string(tr({"Copiar", "Copy", "复制"})),
                                         state::Message{msg::CopyCouncilEntry{i}}))
                        .align_items(kit::Align::Center)
                        .width(Fill),
                    label(ai::strip_think_blocks(e.content), 13, prose(), pal.text).width(Fill))
                    .spacing(6))
                .padding(12)
                .width(Fill)
                .style(theme::neutral_pill));
    }
    return kit::scrollable(kit::column(std::move(items)).spacing(8).width(Fill))
        .name(std::string(tr({"Transcrição do conselho", "Council transcript", "议事厅记录"})))
        .style(theme::thin_scrollbar)
        .width(Fill)
        .height(Fixed(320));
}

// Needs c.report to hold a value, since it is dereferenced below; council_screen_view tests it
// before the call.
El report_card(const state::AppState& s) {
    const auto& c = s.council;
    const auto& pal = palette_of(s);
    // A missing summary counts as not reached, so the title claims consensus only when a summary
    // is there and says so.
    const bool reached = c.report_summary && c.report_summary->reached;
    std::vector<El> parts;
    parts.push_back(
        kit::row(section_title(
                     s, reached ? state::Tr{"RELATÓRIO COM CONSENSO VALIDADO",
                                            "REPORT WITH VALIDATED CONSENSUS", "验证通过的共识报告"}
                                : state::Tr{"RELATÓRIO NÃO RESOLVIDO", "UNRESOLVED REPORT",
                                            "未解决的报告"}),
                 kit::horizontal_space(),
                 text_button(s, std::string(tr({"Copiar", "Copy", "复制"})),
                             state::Message{msg::CopyCouncilReport{}}))
            .align_items(kit::Align::Center)
            .width(Fill));
    parts.push_back(label(*c.report, 13, prose(), pal.text).width(Fill));
    // The flag is optional: unset and false both leave the decision open and show the buttons, and
    // only true replaces them with the approval.
    if (c.approved.value_or(false)) {
        parts.push_back(label(std::string(tr({"APROVADO ✓", "APPROVED ✓", "已批准 ✓"})), 13,
                              mono(FontWeight::Medium), pal.accent));
    } else {
        parts.push_back(
            section_title(s, {"AGUARDANDO SUA DECISÃO", "AWAITING YOUR DECISION", "等待您的决定"}));
        std::vector<El> actions;
        actions.push_back(
            text_button(s,
                        std::string(tr({"APROVAR · MANDAR PARA IMPLEMENTAÇÃO",
                                        "APPROVE · SEND TO IMPLEMENTATION", "批准 · 发送实施"})),
                        state::Message{msg::CouncilApprove{}}, true));
        // Sends run_brief and not c.brief: the latter is bound to the text field and can still be
        // edited while the report stands.
        actions.push_back(text_button(
            s,
            std::string(tr({"ENCOMENDAR ESTUDO (SCRIPTORIUM)", "COMMISSION STUDY (SCRIPTORIUM)",
                            "委托研究 (SCRIPTORIUM)"})),
            state::Message{msg::CommissionScriptorium{c.run_brief}}));
        actions.push_back(text_button(s, std::string(tr({"DESAPROVO", "DISAPPROVE", "不批准"})),
                                      state::Message{msg::CouncilObjectionToggle{}}));
        actions.push_back(
            text_button(s, std::string(tr({"DESCARTAR RELATÓRIO", "DISCARD REPORT", "丢弃报告"})),
                        state::Message{msg::CouncilDiscard{}}));
        parts.push_back(kit::row(std::move(actions)).spacing(8));
    }
    // Depends on objection_open alone, whether or not the report is approved. The resend message
    // carries no text, so the objection has to be in the state by then, which is what
    // CouncilObjectionChanged is sent for on each edit.
    if (c.objection_open) {
        const std::string placeholder(
            tr({"COM O QUE VOCÊ NÃO CONCORDOU?", "WHAT DO YOU DISAGREE WITH?", "您不同意什么？"}));
        parts.push_back(kit::text_input(placeholder, c.objection)
                            .on_input([](std::string t) {
                                return state::Message{msg::CouncilObjectionChanged{std::move(t)}};
                            })
                            .style(theme::composer_field)
                            .padding({10, 18})
                            .width(Fill));
        parts.push_back(text_button(
            s,
            std::string(tr({"REENVIAR AO CONSELHO COM RESSALVAS",
                            "RESEND TO COUNCIL WITH OBJECTIONS", "带异议重新发送给议事厅"})),
            state::Message{msg::CouncilResend{}}, true));
    }
    return kit::container(kit::column(std::move(parts)).spacing(10).width(Fill))
        .padding(16)
        .width(Fill)
        .style(theme::panel_card);
}

}  // namespace

El council_screen_view(const state::AppState& s) {
    std::vector<El> parts;
    parts.push_back(brief_card(s));
    // The report waits for a decision: it comes before the transcript that led to it.
    if (s.council.report) parts.push_back(report_card(s));
    // An empty part is left out rather than pushed as an empty row, which would still cost the
    // column a spacing of 12.
    if (!s.council.seats.empty()) parts.push_back(seats_row(s));
    if (!s.council.entries.empty()) parts.push_back(transcript(s));
    return kit::column(std::move(parts)).spacing(12).width(Fill);
}

}  // namespace tarnvik::ui::layout
