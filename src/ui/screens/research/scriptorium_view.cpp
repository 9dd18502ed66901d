/*
 * Builds the research screen as a widget tree from the panel state, which it only reads.
 * `view_scriptorium_panel` picks the palette and places the header above the log card, with the
 * provenance and console cards in a column beside it. Log and provenance both draw
 * `progress_items`, the first from the front and the second from the end, so they depend on the
 * order the update keeps. Presses and edits change nothing here: the widgets carry
 * `ScriptoriumPanelMessage` values, and `console_buttons` decides which ones the two main buttons
 * get. Language and fonts are looked up during the build, so a language change shows at the next
 * one.
 */
#include "ui/screens/research/scriptorium_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/label.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::research {
namespace {

using common::Tr;
using common::tr;
using fonts::EmbeddedFont;
using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
namespace sm = research::scriptorium_msg;
using El = PanelElement;

TARNVIK_LINE_ICON(kBookIcon, "1.7",
                  "<path d=\"M4 5.5A2.5 2.5 0 0 1 6.5 3H20v15H6.5A2.5 2.5 0 0 0 4 20.5z\"/>"
                  "<path d=\"M4 20.5A2.5 2.5 0 0 0 6.5 23H20v-5\"/>")
TARNVIK_LINE_ICON(kCopyIcon, "1.7",
                  "<rect x=\"9\" y=\"9\" width=\"11\" height=\"11\" rx=\"2\"/>"
                  "<path d=\"M5 15V6a2 2 0 0 1 2-2h9\"/>")
TARNVIK_LINE_ICON(kDownloadIcon, "1.7", "<path d=\"M12 4v11M7 10l5 5 5-5M5 20h14\"/>")
TARNVIK_LINE_ICON(kBranchIcon, "1.7",
                  "<circle cx=\"6\" cy=\"5\" r=\"2\"/><circle cx=\"6\" cy=\"19\" r=\"2\"/>"
                  "<circle cx=\"18\" cy=\"8\" r=\"2\"/><path d=\"M6 7v10M18 10c0 5-6 4-12 7\"/>")

constexpr Tr kSubtitle{
    "Síntese assistida experimental: receba um relatório com fontes rastreadas e claims não "
    "verificadas.",
    "Experimental assisted synthesis: receive a report with tracked sources and unverified "
    "claims.",
    "实验性辅助合成：接收一份包含跟踪来源和未验证声明的报告。"};
constexpr Tr kChainHeading{"Provenance Chain", "Provenance Chain", "溯源链"};
constexpr Tr kStandbyLabel{"STANDBY", "STANDBY", "待命"};
constexpr Tr kStandbyText{"Awaiting commission", "Awaiting commission", "等待委托"};
constexpr Tr kReadyLabel{"READY", "READY", "就绪"};
constexpr Tr kReadyText{"12-layer pipeline armed", "12-layer pipeline armed", "12层流水线已就绪"};
constexpr Tr kSourcesLabel{"SOURCES", "SOURCES", "来源"};
constexpr Tr kSourcesText{"arXiv · triage · synthesis · persist",
                          "arXiv · triage · synthesis · persist", "arXiv · 分流 · 合成 · 持久化"};
constexpr Tr kConsoleLabel{"CONSOLE INPUT", "CONSOLE INPUT", "控制台输入"};
constexpr Tr kRunningLabel{"EM EXECUÇÃO", "RUNNING", "运行中"};
constexpr Tr kCancelLabel{"CANCELAR", "CANCEL", "取消"};
constexpr Tr kRetryLabel{"TENTAR DE NOVO", "TRY AGAIN", "重试"};
constexpr Tr kAnalyzeLabel{"ANALISAR", "ANALYZE", "分析"};

// Asked again for each font, so no face is kept from an earlier language.
bool chinese() {
    return common::current_ui_language() == common::UiLanguage::Zh;
}
kit::Font heading(FontWeight w) {
    return fonts::font(chinese() ? EmbeddedFont::NotoSansCjkSc : EmbeddedFont::HankenGrotesk, w);
}
// In Chinese this is the same Noto face as the headings, not a monospaced one, so no layout here
// may count on equal glyph widths.
kit::Font mono(FontWeight w = FontWeight::Regular) {
    return fonts::font(chinese() ? EmbeddedFont::NotoSansCjkSc : EmbeddedFont::JetBrainsMono, w);
}
// Uses the CJK face in every interface language, for running text such as the subtitle and the
// provenance messages.
kit::Font cjk(FontWeight w = FontWeight::Regular) {
    return fonts::font(EmbeddedFont::NotoSansCjkSc, w);
}

using kit::label;
kit::Widget icon(std::string_view svg, float px, kit::Color color) {
    return kit::svg(svg).width(Fixed(px)).height(Fixed(px)).color(color);
}
kit::Color info_tone(bool dark) {
    return theme::info_ink(dark ? theme::kDarkPalette : theme::kLightPalette);
}

// The label never wraps, so a chip grows with its text; keep the content short, as in the narrow
// console column.
kit::Widget chip(std::string content, float size, FontWeight w, kit::Padding pad,
                 kit::ContainerStyle style, kit::Color color) {
    return kit::container(label(std::move(content), size, mono(w), color).wrap(false))
        .padding(pad)
        .style(style);
}

std::string upper(std::string_view s) {
    // Full Unicode case mapping: "Síntese" gives "SÍNTESE".
    std::string out;
    // The root locale keeps the result independent of the system's language: under Turkish rules
    // "tier" would get a dotted capital I. The text can grow, as "ß" becomes "SS", so the output
    // is a new string and not an edit in place.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// `text` points to string literals only, so a copy of the struct owns nothing and cannot dangle.
struct StateChip {
    const char* text;
    kit::ContainerStyle style;
};
// Without a `default`, a compiler that checks enum switches can point out a new state missing
// here; the return after the switch covers a value outside the enumeration.
StateChip state_chip(common::LayerState st) {
    switch (st) {
        case common::LayerState::Pending:
            return {"PENDING", theme::neutral_pill};
        case common::LayerState::Running:
            return {"RUNNING", theme::accent_pill};
        case common::LayerState::Complete:
            return {"COMPLETE", theme::accent_pill};
        case common::LayerState::Failed:
            return {"FAILED", theme::danger_box};
        case common::LayerState::Skipped:
            return {"SKIPPED", theme::neutral_pill};
    }
    return {"PENDING", theme::neutral_pill};
}

// Chooses the text colour that goes with the box from `state_chip`, so a change to one switch
// needs the other checked. The `default` takes Pending and Skipped, which share the neutral pill.
kit::Color state_chip_ink(common::LayerState st, const theme::ThemePalette& pal) {
    switch (st) {
        case common::LayerState::Running:
        case common::LayerState::Complete:
            return pal.entry(14);
        case common::LayerState::Failed:
            return pal.entry(18);
        default:
            return pal.entry(9);
    }
}

El header(const ScriptoriumPanelState& s, const theme::ThemePalette& pal, bool dark) {
    // Reads the rows, not `running()`: after a press on COMMISSION the chip still says SYNCED
    // until the first layer reports Running.
    const bool running = s.any_layer_running();
    // The title column fills the spare width, which pushes the two chips to the right edge.
    return kit::row(kit::column(
                        label("Tarnvik Scriptorium", 34, heading(FontWeight::Bold), pal.entry(8)),
                        label(std::string(tr(kSubtitle)), 13, cjk(), pal.entry(9)))
                        .spacing(6)
                        .width(Fill),
                    chip(running ? "RUNNING" : "SYNCED", 11, FontWeight::Medium, {5, 14},
                         theme::accent_pill, pal.entry(14)),
                    kit::space().width(Fixed(10)),
                    chip("L-PIPELINE v2.4", 11, FontWeight::Medium, {5, 14}, theme::info_pill,
                         info_tone(dark)))
        .align_items(kit::Align::Center)
        .width(Fill);
}

// One row of the log: a line of labels and chips with the layer's progress bar under it.
kit::Widget log_entry(const common::JobProgress& p, const theme::ThemePalette& pal, bool dark) {
    std::vector<kit::Widget> line;
    line.push_back(
        label(log_layer_label(p.layer), 12, mono(FontWeight::Medium), info_tone(dark)).wrap(false));
    line.push_back(label(p.layer_name, 12, mono(), pal.entry(8)).wrap(false));
    // Only an item that belongs to one source has this chip; without it the row speaks for the
    // whole layer.
    if (p.source) {
        line.push_back(chip("FONTE · " + *p.source, 10, FontWeight::Medium, {3, 7},
                            theme::info_pill, info_tone(dark)));
    }
    const StateChip sc = state_chip(p.state);
    line.push_back(
        chip(sc.text, 10, FontWeight::Medium, {3, 8}, sc.style, state_chip_ink(p.state, pal)));
    // Takes up the free width, so the message sits at the right end whatever chips come before it.
    line.push_back(kit::horizontal_space());
    line.push_back(label(p.message, 11, mono(), pal.entry(10)));
    // `pct` is a fraction, not a percentage: 0.45 fills 45% of the bar, while 45 would be cut to 1
    // and fill it. NaN is caught first because its comparisons are all false and the clamp would
    // hand it on.
    const float pct = std::isnan(p.pct) ? 0.0f : std::clamp(p.pct, 0.0f, 1.0f);
    return kit::column(
               kit::row(std::move(line)).spacing(10).align_items(kit::Align::Center).width(Fill),
               kit::progress_bar(0.0f, 1.0f, pct)
                   .width(Fill)
                   .height(Fixed(4))
                   .style(p.state == common::LayerState::Running ? theme::progress_gradient_bar
                                                                 : theme::progress_solid_bar))
        .spacing(6)
        .width(Fill);
}

El log_card(const ScriptoriumPanelState& s, const theme::ThemePalette& pal, bool dark) {
    // Called on the spot; the declared return type lets the empty notice and the filled column
    // leave as the same widget type.
    auto body = [&]() -> kit::Widget {
        if (s.progress_items.empty()) {
            return kit::container(
                       kit::column(label("// no active research jobs", 13, mono(), pal.entry(10)),
                                   label("// commission a synthesis from the console →", 13, mono(),
                                         pal.entry(10)))
                           .spacing(6))
                .padding({24, 8});
        }
        std::vector<kit::Widget> entries;
        // Drawn in list order, which `apply_progress` keeps by layer and then by source, not by
        // time of arrival.
        for (const auto& p : s.progress_items) entries.push_back(log_entry(p, pal, dark));
        return kit::column(std::move(entries)).spacing(14).width(Fill);
    }();
    // The scrollable is built in both cases, empty or filled, because its id `kLogId` is where
    // `action_button` sends the focus. Its portion of the width is what the fixed column beside it
    // leaves over.
    return kit::container(
               kit::column(kit::row(icon(kBookIcon, 14, pal.entry(14)),
                                    label("active_pipelines.log", 13, mono(), pal.entry(9)),
                                    kit::horizontal_space(), icon(kCopyIcon, 13, pal.entry(9)),
                                    icon(kDownloadIcon, 13, pal.entry(9)))
                               .spacing(10)
                               .align_items(kit::Align::Center)
                               .width(Fill),
                           kit::space().height(Fixed(12)),
                           kit::container(kit::scrollable(std::move(body))
                                              .id(std::string(kLogId))
                                              .name("active_pipelines.log")
                                              .bar_width(10)
                                              .style(theme::thin_scrollbar)
                                              .width(Fill)
                                              .height(Fill))
                               .padding(16)
                               .width(Fill)
                               .height(Fill)
                               .style(theme::inset_note_box))
                   .width(Fill)
                   .height(Fill))
        .padding(18)
        .width(kit::FillPortion(3))
        .height(Fill)
        .style(theme::panel_card);
}

El chain_card(const ScriptoriumPanelState& s, const theme::ThemePalette& pal) {
    std::vector<kit::Widget> rows;
    // With no progress yet, three fixed rows stand in, so the card is never blank.
    if (s.progress_items.empty()) {
        rows.push_back(provenance_text_row(pal, tr(kStandbyLabel), tr(kStandbyText)));
        rows.push_back(provenance_text_row(pal, tr(kReadyLabel), tr(kReadyText)));
        rows.push_back(provenance_text_row(pal, tr(kSourcesLabel), tr(kSourcesText)));
    } else {
        const size_t n = s.progress_items.size();
        // Walks back from the end of the sorted list, so it shows the six last rows with the
        // highest layer on top, not the six newest. With 8 rows it takes indices 7 down to 2, with
        // 2 rows 1 and 0.
        for (size_t k = 0; k < std::min<size_t>(6, n); ++k) {
            // `k` stays below `n`, so this unsigned subtraction cannot wrap around.
            const auto& p = s.progress_items[n - 1 - k];
            rows.push_back(provenance_row(pal, chain_layer_label(p.layer, p.layer_name), p.message,
                                          p.state == common::LayerState::Running));
        }
    }
    return kit::container(
               kit::column(kit::row(icon(kBranchIcon, 14, pal.entry(14)),
                                    label(std::string(tr(kChainHeading)), 15,
                                          heading(FontWeight::Bold), pal.entry(8)))
                               .spacing(10)
                               .align_items(kit::Align::Center),
                           kit::space().height(Fixed(16)),
                           kit::scrollable(kit::column(std::move(rows)).spacing(14).width(Fill))
                               .name("Provenance Chain")
                               .bar_width(10)
                               .style(theme::thin_scrollbar)
                               .width(Fill)
                               .height(Fill))
                   .width(Fill)
                   .height(Fill))
        .padding(18)
        .width(Fill)
        .height(kit::FillPortion(3))
        .style(theme::raised_card);
}

// Each button keeps its place across the notices above it (its id), and one that its press
// or the job's end takes away hands the focus to the log, never to a button that would start
// another job.
El action_button(std::string text, const std::optional<ScriptoriumPanelMessage>& message,
                 std::string_view id, kit::ButtonStyle style, kit::Color ink) {
    // `text` is copied here because it is used again as the button's name. With no message the
    // button is drawn but takes no press, and still holds its half of the row.
    return kit::button(kit::container(label(text, 12, mono(FontWeight::Medium), ink))
                           .width(Fill)
                           .align_x(kit::Align::Center))
        .padding({11, 16})
        .width(kit::FillPortion(1))
        .style(style)
        .name(text)
        .id(std::string(id))
        .pass_focus_to(std::string(kLogId))
        .on_press_maybe(message);
}

// Collects the parts from top to bottom. Each optional block brings its own gap above it, so an
// absent block leaves no hole.
El console_card(const ScriptoriumPanelState& s, const theme::ThemePalette& pal, bool dark) {
    std::vector<El> parts;
    parts.push_back(
        label(std::string(tr(kConsoleLabel)), 11, mono(FontWeight::Medium), pal.entry(10)));
    parts.push_back(kit::space().height(Fixed(10)));
    // The field shows `s.prompt`, and an edit comes back through PromptChanged, so the state stays
    // the one source of the text. Enter sends CommissionJob even while a job runs;
    // `new_scriptorium_job` turns it away then.
    parts.push_back(kit::text_input("Enter synthesis command", s.prompt)
                        .on_input([](std::string t) {
                            return ScriptoriumPanelMessage{sm::PromptChanged{std::move(t)}};
                        })
                        .on_submit(ScriptoriumPanelMessage{sm::CommissionJob{}})
                        .font(mono())
                        .size(13)
                        .padding({12, 14})
                        .width(Fill)
                        .style(theme::text_field)
                        .id("scriptorium-console")
                        .name("Enter synthesis command"));
    parts.push_back(kit::space().height(Fixed(10)));

    std::vector<kit::Widget> chips;
    const kit::Padding chip_pad{4, 10};
    // The tier is shown as stored, only in capitals, while the artifact chip below goes through
    // the parser first.
    chips.push_back(chip("TIER " + upper(s.tier), 11, FontWeight::Medium, chip_pad,
                         theme::neutral_pill, pal.entry(9)));
    // The artifact chip names what the job will be, as the commission parses it.
    chips.push_back(chip(upper(scriptorium::artifact_type_variant_name(
                             scriptorium::parse_artifact_type(s.artifact_type))),
                         11, FontWeight::Medium, chip_pad, theme::neutral_pill, pal.entry(9)));
    // Two decimals always, so the default budget of 12.0 reads "$12.00".
    chips.push_back(chip(fmt::format("${:.2f}", s.budget_usd), 11, FontWeight::Medium, chip_pad,
                         theme::info_pill, info_tone(dark)));
    // Two sources for one fact: `from_council` holds for a loaded brief that has not started, and
    // the commission clears it. From then on the running job's own question tells the origin, and
    // the chip goes when the job ends.
    const bool council_origin = s.from_council || (s.active_job_id && s.last_question &&
                                                   s.last_question->commissioned_by == "council");
    parts.push_back(kit::row(std::move(chips)).spacing(8));
    // The job's own chips take a second line: the console is too narrow for five.
    std::vector<kit::Widget> job_chips;
    if (council_origin) {
        job_chips.push_back(chip("ORIGEM · COUNCIL", 10, FontWeight::Medium, chip_pad,
                                 theme::accent_pill, pal.entry(14)));
    }
    if (s.active_job_id) {
        const auto& id = *s.active_job_id;
        // Shows the last seven bytes, or a shorter id whole. Ids are "job-" plus a UUID, plain
        // ASCII, so the cut cannot split a character: one ending in "0123456789ab" gives
        // "56789ab".
        const std::string tail = id.size() > 7 ? id.substr(id.size() - 7) : id;
        job_chips.push_back(chip("TASK · " + tail, 10, FontWeight::Medium, chip_pad,
                                 theme::info_pill, info_tone(dark)));
    }
    // The gap and the row are added together, so a panel without a job or a council brief shows no
    // empty second line.
    if (!job_chips.empty()) {
        parts.push_back(kit::space().height(Fixed(8)));
        parts.push_back(kit::row(std::move(job_chips)).spacing(8));
    }

    // One style serves each notice, whether a failed job or a refused commission; it disappears
    // only when the update resets the text.
    if (s.status_text) {
        parts.push_back(kit::space().height(Fixed(10)));
        parts.push_back(kit::container(label(*s.status_text, 12, mono(), pal.entry(18)).wrap(true))
                            .padding({8, 12})
                            .width(Fill)
                            .style(theme::danger_box));
    }
    // Stays up after the bundle has been sent, since sending copies it; the next accepted
    // commission or a loaded brief takes it away.
    if (s.bundle) {
        parts.push_back(kit::space().height(Fixed(10)));
        // Counts Unicode scalars, not bytes: "Síntese" counts as 7, though it takes 8 bytes in
        // UTF-8.
        const std::string line = fmt::format("{} · {} caracteres", s.bundle->id,
                                             text::count_scalars(s.bundle->artifact_markdown));
        parts.push_back(
            kit::container(
                kit::column(label("BUNDLE PRONTO", 10, mono(FontWeight::Medium), pal.entry(14)),
                            label(line, 10, mono(), pal.entry(10)),
                            kit::button(label("ENVIAR AO COUNCIL", 10, mono(FontWeight::Medium),
                                              pal.entry(14)))
                                .padding({7, 11})
                                .style(theme::accent_outline_pill)
                                .name("ENVIAR AO COUNCIL")
                                .on_press(ScriptoriumPanelMessage{sm::SendBundleToCouncil{}}))
                    .spacing(6))
                .padding({9, 11})
                .width(Fill)
                // A box of three lines: the pill's full rounding would cut its corners.
                .style(theme::accent_box));
    }
    parts.push_back(kit::space().height(Fixed(12)));
    // Computed once, so the labels, messages and ids of both buttons come from the same reading of
    // the state.
    ConsoleButtons b = console_buttons(s);
    // The ink has to contrast with the accent fill of the primary button: nearly black in the dark
    // theme, white in the light one.
    const kit::Color on_accent =
        dark ? kit::Color::rgb8(0, 32, 26) : kit::Color::rgb8(255, 255, 255);
    // The primary button has the same id under all its labels, so it remains one control while its
    // text changes; the id of the secondary one follows its role.
    parts.push_back(kit::row(action_button(b.secondary_label, b.secondary, b.secondary_id,
                                           theme::info_outline_button, info_tone(dark)),
                             action_button(b.primary_label, b.primary, kCommissionId,
                                           theme::primary_button, on_accent))
                        .spacing(10)
                        .width(Fill));
    return kit::container(kit::column(std::move(parts)).width(Fill))
        .padding(18)
        .width(Fill)
        .style(theme::raised_card);
}

}  // namespace

// Pads to two digits so the log's labels line up: 3 gives "L03" and 12 gives "L12". fmt prints a
// `uint8_t` as a number, not as a character.
std::string log_layer_label(uint8_t layer) {
    return fmt::format("L{:02}", layer);
}

// No padding here, unlike in the log: layer 3 named "triage" reads "L3 · TRIAGE".
std::string chain_layer_label(uint8_t layer, std::string_view layer_name) {
    return fmt::format("L{} · {}", layer, upper(layer_name));
}

// `active` changes both the dot and the label's colour, while the text keeps its own. The message
// wraps, so a long one makes the row taller instead of running out of the card.
kit::Widget provenance_row(const theme::ThemePalette& palette, std::string label_text,
                           std::string text_value, bool active) {
    // The outer container carries the offset, so the dot inside keeps its 7 by 7 size and is not
    // stretched by the padding.
    return kit::row(
               kit::container(kit::container(kit::space().width(Fixed(7)).height(Fixed(7)))
                                  .width(Fixed(7))
                                  .height(Fixed(7))
                                  .style(theme::status_dot(active)))
                   .padding({4, 0, 0, 0}),
               kit::column(label(std::move(label_text), 11, mono(FontWeight::Medium),
                                 active ? palette.entry(14) : palette.entry(9)),
                           label(std::move(text_value), 12, cjk(), palette.entry(10)).wrap(true))
                   .spacing(3)
                   .width(Fill))
        .spacing(12)
        .width(Fill);
}

// A row for fixed text, never active. The views are copied into strings, so the widget does not
// depend on the caller's text staying alive.
kit::Widget provenance_text_row(const theme::ThemePalette& palette, std::string_view label_text,
                                std::string_view text_value) {
    return provenance_row(palette, std::string(label_text), std::string(text_value), false);
}

// Maps the state to two buttons, where an empty message means a button that cannot be pressed.
// Idle gives COMMISSION and ANALYZE; a fresh commission gives COMMISSIONING… and CANCEL; a
// launched job gives RUNNING and CANCEL; a failed one gives COMMISSION and TRY AGAIN.
ConsoleButtons console_buttons(const ScriptoriumPanelState& s) {
    ConsoleButtons b;
    const bool busy = s.running();
    // Tested before the id because `new_scriptorium_job` sets both at once; the other way round,
    // the hand-off phase would never show.
    if (s.commissioning) {
        b.primary_label = "COMMISSIONING…";
    } else if (s.active_job_id) {
        b.primary_label = std::string(tr(kRunningLabel));
    } else {
        b.primary_label = "COMMISSION";
        // The only branch that sets a primary message, so a busy panel offers no second
        // commission.
        b.primary = ScriptoriumPanelMessage{sm::CommissionJob{}};
    }
    // The secondary button is another control in each role, so the focus that a cancel
    // holds never turns into a retry's.
    if (s.active_job_id) {
        // The id exists from the commission on, so cancelling is offered even before the worker
        // has confirmed the launch.
        b.secondary_label = std::string(tr(kCancelLabel));
        b.secondary = ScriptoriumPanelMessage{sm::CancelActive{}};
        b.secondary_id = kCancelId;
    } else if (s.last_job_failed && !busy) {
        // Needs an idle panel as well as a failure, because `new_scriptorium_job` would drop a
        // retry sent while busy.
        b.secondary_label = std::string(tr(kRetryLabel));
        b.secondary = ScriptoriumPanelMessage{sm::RetryLast{}};
        b.secondary_id = kRetryId;
    } else if (s.last_job_failed) {
        // Commissioning without an id yet: the retry waits.
        b.secondary_label = std::string(tr(kRetryLabel));
        b.secondary_id = kRetryId;
    } else {
        // With nothing to cancel or repeat there is no message, and the button only keeps its
        // place in the row.
        b.secondary_label = std::string(tr(kAnalyzeLabel));
        b.secondary_id = kAnalyzeId;
    }
    return b;
}

PanelElement view_scriptorium_panel(const ScriptoriumPanelState& s, bool dark) {
    // The parts take `dark` beside the palette because some colours, such as the info tone and the
    // ink on the accent, are chosen by the flag itself.
    const theme::ThemePalette& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    // The header takes its own height and the row below gets the rest. In the right column the
    // console card sets no height, so it grows with its notices and the provenance card gives up
    // the space and scrolls.
    return kit::column(header(s, pal, dark), kit::space().height(Fixed(18)),
                       kit::row(log_card(s, pal, dark),
                                kit::column(chain_card(s, pal), kit::space().height(Fixed(16)),
                                            console_card(s, pal, dark))
                                    .width(Fixed(320))
                                    .height(Fill))
                           .spacing(20)
                           .width(Fill)
                           .height(Fill))
        .width(Fill)
        .height(Fill);
}

}  // namespace tarnvik::ui::research
