/*
 * Builds the memory screen's widgets from the panel state, without changing it: what the user does
 * becomes a message for the update. `view_memory_panel` stacks the sections from top to bottom,
 * and most of them depend on optional state, so a form, a panel or the results appear when their
 * field is set. The map gets a copy of its nodes and edges and a spin time worked out from the
 * clock value passed in. The small helpers at the top keep fonts, texts and button looks the same
 * across the sections.
 */
#include "ui/screens/memory/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/label.hpp"
#include "ui/screens/memory/graph_canvas.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::memory {
namespace {

using common::MemoryKind;
using common::Tr;
using kit::Color;
using kit::Fill;
using kit::FontWeight;
namespace zm = memory::zuveza_msg;
using El = MemoryElement;

// Marks the core panel's title and its percentages; it is the same in the dark and the light
// palette.
constexpr Color kGold = Color::rgb8(245, 200, 75);

// Asked again whenever a font is chosen, so a change of language shows in the next view built.
bool chinese() {
    return common::current_ui_language() == common::UiLanguage::Zh;
}
// JetBrains Mono has no Chinese glyphs, so Chinese switches to the CJK family at the same weight.
kit::Font mono(FontWeight w = FontWeight::Regular) {
    return fonts::font(
        chinese() ? fonts::EmbeddedFont::NotoSansCjkSc : fonts::EmbeddedFont::JetBrainsMono, w);
}
// The same switch for titles and large numbers, bold unless told otherwise.
kit::Font headline(FontWeight w = FontWeight::Bold) {
    return fonts::font(
        chinese() ? fonts::EmbeddedFont::NotoSansCjkSc : fonts::EmbeddedFont::HankenGrotesk, w);
}
std::string t(const Tr& x) {
    return std::string(common::tr(x));
}
// Two forms: the English one also for Chinese.
std::string t2(std::string_view pt, std::string_view en) {
    return t(Tr{pt, en, en});
}

Color info_tone(const theme::ThemePalette& pal) {
    return theme::info_ink(pal);
}

// Starts from the resting look and adjusts it by status. The hover background is the text colour
// at low alpha, so it suits both palettes; a disabled button only changes its ink.
kit::ButtonAppearance link_look(const kit::Theme& th, kit::ButtonStatus st, float) {
    kit::ButtonAppearance a;
    a.text_color = theme::info_ink(theme::palette_for(th));
    a.border = kit::Border{{}, 0, 8};
    if (st == kit::ButtonStatus::Hovered) a.background = a.text_color.alpha(0.08f);
    if (st == kit::ButtonStatus::Disabled) a.text_color = theme::styles::disabled_ink(th);
    return a;
}
constexpr kit::ButtonStyle kLinkButton{"memory_link_button", &link_look};

// `button` turns a look into an ink and a style through two chains that both end in `Quiet`. A new
// look needs a branch in both, or it is drawn as a ghost button with muted text.
enum class Look : uint8_t { Primary, Outlined, Link, Quiet };

// A button with a text label; `name` (the accessible name) defaults to the label.
El button(const theme::ThemePalette& pal, std::string text, Look look, ZuvezaPanelMessage m,
          std::string name = {}) {
    Color ink = look == Look::Primary    ? pal.on_accent
                : look == Look::Outlined ? pal.accent
                : look == Look::Link     ? info_tone(pal)
                                         : pal.text_muted;
    const kit::ButtonStyle style = look == Look::Primary    ? theme::primary_button
                                   : look == Look::Outlined ? theme::accent_outline_pill
                                   : look == Look::Link     ? kLinkButton
                                                            : theme::ghost_button;
    // Must come before the label is built, because the text is moved into it on the next
    // statement.
    if (name.empty()) name = text;
    return kit::button(kit::label(std::move(text), 11, mono(FontWeight::Medium), ink))
        .padding({7, 14})
        .style(style)
        .name(std::move(name))
        .on_press(std::move(m));
}

// Writes a number with a fixed count of decimals: 1.5 with 2 gives "1.50". `snprintf` stays within
// the buffer and ends the string, cutting anything beyond 63 characters.
std::string fixed_decimals(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}
// Takes a fraction and rounds to whole percents: 0.5 gives "50%" and 0.876 gives "88%". Values are
// not limited, so 1.2 would read "120%".
std::string percent0(double v) {
    return fixed_decimals(v * 100.0, 0) + "%";
}

// A plain function, because `memory_kind_chooser` takes a function pointer. This one and
// `edit_kind` are what tell the two forms' choosers apart.
ZuvezaPanelMessage new_kind(MemoryKind k) {
    return zm::NewMemoryKindChanged{k};
}
ZuvezaPanelMessage edit_kind(MemoryKind k) {
    return zm::EditMemoryKindChanged{k};
}

El header(const ZuvezaPanelState& s, const theme::ThemePalette& pal) {
    // The title fills the free width, which pushes the badge to the right edge.
    El title =
        kit::column(
            kit::label(t2("Memória", "Memory"), 28, headline(), pal.text),
            kit::label(t2("Memória de longo prazo (Zuveza) · busca híbrida BM25 + vetores · "
                          "mapa 3D",
                          "Long-term memory (Zuveza) · hybrid BM25 + vector search · 3D map"),
                       13, mono(), pal.text_muted))
            .spacing(4)
            .width(Fill);
    // Counts what the state holds at the moment, so it reads 0 before the first load and after the
    // map is switched off.
    kit::Widget badge = kit::container(kit::label(std::to_string(s.nodes.size()) + " NODES · " +
                                                      std::to_string(s.edges.size()) + " EDGES",
                                                  11, mono(FontWeight::Medium), pal.accent))
                            .padding({5, 12})
                            .style(theme::accent_pill);
    return kit::row(std::move(title), std::move(badge)).spacing(12).align_items(kit::Align::Center);
}

El counters(const ZuvezaPanelState& s, const theme::ThemePalette& pal) {
    // Prices the saved tokens at 15 dollars a million: 2,000,000 tokens give "≈ $30.00". The note
    // beside it says this is a reference and not a bill.
    const double dollars = static_cast<double>(s.tokens_saved) / 1000000.0 * 15.0;
    const std::string note =
        "≈ $" + fixed_decimals(dollars, 2) + " " +
        t({"em cenário frontier de referência; não é fatura",
           "in a reference frontier scenario; not a bill", "按前沿模型参考情景计算；并非账单"});
    // The three cards share the width equally, as `stat_card` gives them one portion each. Only
    // the first is highlighted.
    return kit::row(memory::stat_card(
                        pal, t({"TOKENS EVITADOS (EST.)", "EST. TOKENS AVOIDED", "估算避免的令牌"}),
                        format_grouped_int(s.tokens_saved), note, true),
                    memory::stat_card(
                        pal, t2("MEMÓRIA VIVA", "LIVE MEMORY"), format_grouped_int(s.live_memories),
                        t2("registros ativos no índice", "active records in the index"), false),
                    memory::stat_card(
                        pal, t2("FATOS DESTILADOS", "DISTILLED FACTS"), format_grouped_int(s.facts),
                        format_grouped_int(s.retired_chunks) + " chunks aposentados (auditáveis)",
                        false))
        .spacing(12)
        .width(Fill);
}

El search_rows(const ZuvezaPanelState& s, const theme::ThemePalette& pal) {
    // Enter in the field and the search button send the same message, so both run the query
    // already in the state. Typing sends the whole text on each change, not the difference.
    El field =
        kit::text_input(t2("Busque na sua memória...", "Search your memory..."), s.search_query)
            .on_input([](std::string q) -> ZuvezaPanelMessage {
                return zm::SearchQueryChanged{std::move(q)};
            })
            .on_submit(ZuvezaPanelMessage{zm::RunSearch{}})
            .style(theme::pill_field)
            .id("memory-search")
            .width(Fill);
    El search = kit::row(std::move(field),
                         button(pal, t2("BUSCAR", "SEARCH"), Look::Primary, zm::RunSearch{}))
                    .spacing(8)
                    .align_items(kit::Align::Center);
    El actions =
        kit::row(
            button(pal, t2("NOVA MEMÓRIA", "NEW MEMORY"), Look::Primary, zm::NewMemory{}),
            button(pal, t2("Revisar recentes", "Review recent"), Look::Link, zm::ReviewRecent{}),
            button(pal, t2("RECARREGAR", "RELOAD"), Look::Link, zm::LoadGraph{}),
            button(pal, t2("Indexar docs do projeto", "Index project docs"), Look::Outlined,
                   zm::IndexWorkspace{}),
            button(pal, t2("COMPACTAR MEMÓRIA", "COMPACT MEMORY"), Look::Link, zm::Consolidate{}))
            .spacing(8)
            .align_items(kit::Align::Center);
    // Kept by id when a notice or an error appears above it, so the control with the focus
    // (NOVA MEMÓRIA when its form saves) stays.
    return kit::column(std::move(search), std::move(actions)).spacing(10).id("memory-search-rows");
}

// The shared frame of the forms, the rows and the map's panels: one padding, full width, one
// style.
El card(El content) {
    return kit::container(std::move(content)).padding(16).width(Fill).style(theme::panel_card);
}

// Reads `*s.new_memory` directly, so it may be called only while the form is open;
// `view_memory_panel` checks that.
El new_memory_form(const ZuvezaPanelState& s, const theme::ThemePalette& pal) {
    return card(
        kit::column(
            kit::label(t2("NOVA MEMÓRIA (DECLARADA POR VOCÊ)", "NEW MEMORY (DECLARED BY YOU)"), 11,
                       mono(FontWeight::Bold), pal.accent),
            El(kit::text_input(t2("Fato, preferência, decisão ou tarefa…",
                                  "Fact, preference, decision or task…"),
                               *s.new_memory)
                   .on_input([](std::string v) -> ZuvezaPanelMessage {
                       return zm::NewMemoryContentChanged{std::move(v)};
                   })
                   .on_submit(ZuvezaPanelMessage{zm::SaveNewMemory{}})
                   .style(theme::text_field)
                   .id("memory-new")
                   .focus_on_mount(true)
                   .width(Fill)),
            memory_kind_chooser(pal, s.new_memory_kind, &new_kind),
            kit::row(button(pal, t2("Salvar memória", "Save memory"), Look::Primary,
                            zm::SaveNewMemory{}),
                     button(pal, t2("CANCELAR", "CANCEL"), Look::Quiet, zm::CancelNewMemory{}))
                .spacing(8))
            .spacing(10));
}

// Takes the correction and not the row, so it shows the edited text. Its fields work as in the
// form for a new memory, but without taking the focus when it appears.
El correction_card(const MemoryCorrection& c, const theme::ThemePalette& pal) {
    return card(
        kit::column(
            kit::label(t2("CORRIGINDO", "FIXING") + " · " + c.id, 11, mono(FontWeight::Bold),
                       pal.accent),
            El(kit::text_input(t2("Conteúdo da memória", "Memory content"), c.content)
                   .on_input([](std::string v) -> ZuvezaPanelMessage {
                       return zm::EditMemoryContentChanged{std::move(v)};
                   })
                   .on_submit(ZuvezaPanelMessage{zm::SaveMemory{}})
                   .style(theme::text_field)
                   .id("memory-fix")
                   .width(Fill)),
            memory_kind_chooser(pal, c.kind, &edit_kind),
            kit::row(
                button(pal, t2("Salvar correção", "Save fix"), Look::Primary, zm::SaveMemory{}),
                button(pal, t2("CANCELAR", "CANCEL"), Look::Quiet, zm::CancelEditMemory{}))
                .spacing(8))
            .spacing(10));
}

// Draws one result: its heading, its facts, its text and its buttons, and below them the delete
// question when it is open for this row. `number` is the position in the list counted from 1, not
// an identity; messages carry the memory's id.
El memory_row(const ZuvezaPanelState& s, const MemoryPanelRow& r, size_t number,
              const theme::ThemePalette& pal) {
    const auto& m = r.memory;
    // The editor takes the place of the whole row, so its edit and remove buttons are gone while
    // the correction is open.
    if (s.editing && s.editing->id == m.id) return correction_card(*s.editing, pal);
    const std::string n = "#" + std::to_string(number);
    std::vector<El> parts;
    parts.push_back(kit::label(n + " · " + m.id, 11, mono(FontWeight::Medium), info_tone(pal)));
    // One line for judging the memory, such as kind, "confidence 50%", trust tier and the role of
    // its source. A memory without provenance shows "legacy" as the source.
    parts.push_back(kit::label(std::string(kind_label(m.memory_kind)) + " · " +
                                   t({"confiança", "confidence", "置信度"}) + " " +
                                   percent0(m.confidence) + " · trust " +
                                   std::string(db::zuvezas::trust_tier_label(r.tier)) + " · " +
                                   t({"fonte", "source", "来源"}) + " " + r.source_role,
                               11, mono(), pal.text_soft));
    parts.push_back(kit::label(m.content, 13, mono(), pal.text).wrap(true).width(Fill));
    std::vector<El> footer;
    footer.push_back(
        kit::label(std::to_string(r.source_count) + " mensagens-fonte", 11, mono(), pal.text_soft));
    footer.push_back(kit::horizontal_space());
    // A memory without source messages has no conversation to offer, so the button is left out.
    if (r.source_count > 0) {
        const std::string open = t2("Abrir conversa", "Open conversation");
        // The number goes into the accessible name only, as in "Open conversation #3". Without it
        // a screen reader would read the same name for the button in every row.
        footer.push_back(
            button(pal, open, Look::Link, zm::OpenHistory{m.session_id}, open + " " + n));
    }
    const std::string edit = t2("EDITAR", "EDIT"), remove = t2("REMOVER", "REMOVE");
    footer.push_back(button(pal, edit, Look::Outlined, zm::EditMemory{m.id}, edit + " " + n));
    footer.push_back(
        button(pal, remove, Look::Quiet, zm::RequestDeleteMemory{m.id}, remove + " " + n));
    parts.push_back(kit::row(std::move(footer)).spacing(8).align_items(kit::Align::Center));
    // The question belongs to one id, so it shows under that row alone. Confirming sends this
    // row's id, and answering no only clears the pending one.
    if (s.pending_delete && *s.pending_delete == m.id) {
        parts.push_back(
            kit::row(
                kit::label(t2("Remover do recall? O registro de auditoria será preservado.",
                              "Remove from recall? The audit record will be preserved."),
                           12, mono(), pal.warning)
                    .width(Fill),
                button(pal, t2("CONFIRMAR", "CONFIRM"), Look::Link, zm::ConfirmDeleteMemory{m.id}),
                button(pal, t2("NÃO", "NO"), Look::Quiet, zm::CancelDeleteMemory{}))
                .spacing(8)
                .align_items(kit::Align::Center));
    }
    return card(kit::column(std::move(parts)).spacing(6));
}

El rows_section(const ZuvezaPanelState& s, const theme::ThemePalette& pal) {
    std::vector<El> parts;
    // The heading goes by the text in the field now, blank or not, so it changes while the user
    // types.
    const bool searching = !text::trim_white_space(s.search_query).empty();
    parts.push_back(kit::label(searching ? t2("RESULTADOS DA BUSCA", "SEARCH RESULTS")
                                         : t2("MEMÓRIAS PARA REVISÃO", "MEMORIES TO REVIEW"),
                               11, mono(FontWeight::Medium), pal.text_soft));
    // With no rows this section is built only when `search_found_nothing` is set, so the text
    // answers a real search.
    if (s.rows.empty()) {
        parts.push_back(kit::label(t({"Nada encontrado.", "Nothing found.", "未找到任何内容。"}),
                                   13, mono(), pal.text_muted));
    }
    // Limits how many cards are built: 20 rows show the first 12, and 5 rows show 5.
    const size_t shown = std::min<size_t>(s.rows.size(), 12);
    for (size_t i = 0; i < shown; ++i) parts.push_back(memory_row(s, s.rows[i], i + 1, pal));
    return kit::column(std::move(parts)).spacing(10).width(Fill);
}

// Facts stand out with the accent; the other kinds share the neutral look.
El kind_badge(MemoryKind k, const theme::ThemePalette& pal) {
    const bool fact = k == MemoryKind::Fact;
    return kit::container(kit::label(std::string(kind_label(k)), 11, mono(FontWeight::Medium),
                                     fact ? pal.accent : pal.text_muted))
        .padding({3, 10})
        .style(fact ? theme::accent_pill : theme::neutral_pill);
}

// Needs `i` to be a valid index into the nodes; `map_section` checks it before the call.
El node_panel(const ZuvezaPanelState& s, size_t i, const theme::ThemePalette& pal) {
    const auto& n = s.nodes[i];
    const std::string close = t({"FECHAR", "CLOSE", "关闭"});
    std::string content = n.content;
    // Counted in scalars, so the cut never falls inside a character's UTF-8 bytes. A text of 700
    // is shown whole; one of 701 loses its last character and gains the ellipsis.
    if (text::count_scalars(content) > 700)
        content = std::string(text::first_scalars(content, 700)) + "…";
    // From top to bottom: the kind with its two percentages and the close button, the text, then
    // the session and the button that opens it. Closing sends `ClearSelection`, which closes the
    // core panel as well.
    return card(
        kit::column(
            kit::row(kind_badge(n.kind, pal),
                     kit::label(t({"confiança", "confidence", "置信度"}) + " " +
                                    percent0(n.confidence) + " · " +
                                    t({"massa gravitacional", "gravitational mass", "引力质量"}) +
                                    " " + percent0(n.importance),
                                11, mono(), pal.text_soft)
                         .width(Fill),
                     button(pal, close, Look::Quiet, zm::ClearSelection{}))
                .spacing(10)
                .align_items(kit::Align::Center),
            kit::label(std::move(content), 13, mono(), pal.text).wrap(true).width(Fill),
            kit::row(
                kit::label(t({"sessão", "session", "会话"}) + " " + n.session_id, 11, mono(),
                           pal.text_soft)
                    .width(Fill),
                button(pal,
                       t({"Abrir conversa original", "Open original conversation", "打开原始对话"}),
                       Look::Outlined, zm::OpenHistory{n.session_id}))
                .spacing(10)
                .align_items(kit::Align::Center))
            .spacing(10));
}

El core_panel(const ZuvezaPanelState& s, const theme::ThemePalette& pal) {
    std::vector<El> parts;
    parts.push_back(
        kit::row(kit::label(t({"NÚCLEO DO BURACO NEGRO · conhecimento mais denso",
                               "BLACK HOLE CORE · densest knowledge", "黑洞核心 · 最密集的知识"}),
                            12, mono(FontWeight::Bold), kGold)
                     .width(Fill),
                 button(pal, t({"FECHAR", "CLOSE", "关闭"}), Look::Quiet, zm::ClearSelection{}))
            .align_items(kit::Align::Center));
    if (s.nodes.empty()) {
        parts.push_back(
            kit::label(t({"O núcleo ainda está vazio — fatos e decisões destilados cairão "
                          "aqui.",
                          "The core is still empty — distilled facts and decisions will "
                          "land here.",
                          "核心仍为空 — 提炼后的事实和决策将落在此处。"}),
                       12, mono(), pal.text_soft));
    } else {
        // `order` holds indexes into `s.nodes` and not nodes, so the state's own order stays as it
        // is and the map's indexes keep their meaning.
        const auto order = importance_order(s.nodes);
        // At most eight entries, taken from the front of that order.
        const size_t shown = std::min<size_t>(order.size(), 8);
        for (size_t k = 0; k < shown; ++k) {
            const size_t i = order[k];
            const auto& n = s.nodes[i];
            // The button sends the node's index while its name uses the rank. If `order` starts
            // with 5 and 2, the first button is named "VER #1" and sends `NodeClicked{5}`. The arm
            // for that message closes this panel and opens the node's.
            parts.push_back(
                kit::row(kit::label(percent0(n.importance), 12, mono(FontWeight::Bold), kGold)
                             .width(kit::Fixed(48)),
                         kit::label(std::string(kind_label(n.kind)) + " · " +
                                        std::string(text::first_scalars(n.content, 96)) + "…",
                                    12, mono(), pal.text)
                             .elide(true)
                             .width(Fill),
                         button(pal, "VER", Look::Outlined, zm::NodeClicked{i},
                                "VER #" + std::to_string(k + 1)))
                    .spacing(10)
                    .align_items(kit::Align::Center));
        }
    }
    return card(kit::column(std::move(parts)).spacing(8));
}

// `now` is the clock value of this view. It sets the spin angle's time and is stored in the pause
// button's message.
El map_section(const ZuvezaPanelState& s, const theme::ThemePalette& pal, float now) {
    std::vector<El> parts;
    const std::string switch_label = t(kGraphSwitchTitle);
    // Drawn whether the map is on or off, because it is the way to turn the map back on. The
    // toggler has no text of its own, so the label is repeated as its accessible name.
    parts.push_back(
        kit::row(
            kit::label(switch_label, 11, mono(FontWeight::Medium), pal.text_soft),
            El(kit::toggler(s.graph_enabled)
                   .name(switch_label)
                   .style(theme::switch_style)
                   .on_toggle([](bool on) -> ZuvezaPanelMessage { return zm::ToggleGraph{on}; })),
            kit::label(s.graph_enabled
                           ? t({"renderizando na GPU", "rendering on the GPU", "在 GPU 上渲染"})
                           : t({"desligado — economiza GPU (a memória continua "
                                "funcionando 100%)",
                                "off — saves GPU (memory keeps working 100%)",
                                "已关闭 — 节省 GPU（记忆功能保持 100% 运行）"}),
                       11, mono(), pal.text_soft))
            .spacing(10)
            .align_items(kit::Align::Center));
    // Ends the section early: with the map off there are no sliders, no canvas and no copies of
    // the nodes, only a card that explains the switch.
    if (!s.graph_enabled) {
        parts.push_back(card(
            kit::column(
                kit::label(t({"VISUALIZAÇÃO 3D DESLIGADA", "3D VIEW OFF", "3D 视图已关闭"}), 12,
                           mono(FontWeight::Bold), pal.text),
                kit::label(
                    t({"Ligue no interruptor acima para explorar a galáxia da memória (fatos "
                       "densos brilham dourados no núcleo). Busca, recall e compactação "
                       "funcionam normalmente com o mapa desligado.",
                       "Flip the switch above to explore the memory galaxy (dense facts glow "
                       "gold at the core). Search, recall and compaction all work with the map "
                       "off.",
                       "打开上方开关探索记忆星系（密集事实在核心处闪耀金色光芒）。图谱关闭时"
                       "搜索、召回和压缩正常工作。"}),
                    12, mono(), pal.text_muted)
                    .wrap(true)
                    .width(Fill))
                .spacing(8)));
        return kit::column(std::move(parts)).spacing(12).width(Fill);
    }
    // Kept in variables because each text is used twice, as the visible label and as the slider's
    // accessible name.
    const std::string rx = t2("GIRO X", "ROTATE X"), ry = t2("GIRO Y", "ROTATE Y");
    // Shared by the two rotation sliders. `make` is `auto` because the two lambdas passed in have
    // different types. The value is clamped so the handle stays on the track even if the state
    // holds an angle outside it.
    auto angle_slider = [&](const std::string& name, float value, auto make) -> El {
        return kit::slider(0.0f, kTwoPi, std::clamp(value, 0.0f, kTwoPi), make)
            .step(0.01f)
            .name(name)
            .style(theme::slider_style)
            .width(Fill);
    };
    // The zoom slider is written out apart from the other two as it has its own range and step.
    // Its limits of 0.2 and 3.0 match those of the wheel in the `GraphZoomed` arm, and the two
    // should change together.
    parts.push_back(
        kit::row(
            slider_with_label(
                pal, rx,
                angle_slider(rx, s.rotate_x,
                             [](float v) -> ZuvezaPanelMessage { return zm::RotateXChanged{v}; })),
            slider_with_label(
                pal, ry,
                angle_slider(ry, s.rotate_y,
                             [](float v) -> ZuvezaPanelMessage { return zm::RotateYChanged{v}; })),
            slider_with_label(
                pal, "ZOOM",
                El(kit::slider(0.2f, 3.0f, std::clamp(s.zoom, 0.2f, 3.0f),
                               [](float v) -> ZuvezaPanelMessage { return zm::ZoomChanged{v}; })
                       .step(0.05f)
                       .name("ZOOM")
                       .style(theme::slider_style)
                       .width(Fill))))
            .spacing(16)
            .width(Fill));
    // The message carries the time this view was built with, so pausing freezes the map at the
    // angle on screen. The label and the hint beside it follow the same flag.
    parts.push_back(
        kit::row(
            button(pal,
                   s.spin_paused ? t({"▶ RETOMAR GIRO", "▶ RESUME SPIN", "▶ 恢复旋转"})
                                 : t({"⏸ PAUSAR GIRO", "⏸ PAUSE SPIN", "⏸ 暂停旋转"}),
                   Look::Link, zm::ToggleGraphSpin{now}),
            kit::label(s.spin_paused ? t({"giro parado · arraste ainda gira · roda dá zoom",
                                          "spin stopped · drag still rotates · wheel zooms",
                                          "旋转已停止 · 拖动仍可旋转 · 滚轮缩放"})
                                     : t({"arraste o mapa para girar · roda do mouse dá zoom",
                                          "drag the map to rotate · mouse wheel zooms",
                                          "拖动地图旋转 · 鼠标滚轮缩放"}),
                       11, mono(), pal.text_soft))
            .spacing(10)
            .align_items(kit::Align::Center));
    // Gathers what the canvas needs to draw into one value of its own, so drawing does not reach
    // back into the panel state.
    ZuvezaGraphProgram program;
    program.selected = s.selected;
    // The nodes and edges are copied into shared constant vectors, so a later load can replace the
    // state's lists without touching what the canvas holds. The copy is made whenever this section
    // is built, at a cost that grows with the map.
    program.nodes = std::make_shared<const std::vector<common::ZuvezaNodeView>>(s.nodes);
    program.edges = std::make_shared<const std::vector<common::ZuvezaEdgeView>>(s.edges);
    program.rotate_x = s.rotate_x;
    program.rotate_y = s.rotate_y;
    program.zoom = s.zoom;
    program.spin_time = map_spin_time(s, now);
    // Canvas and frame have the same fixed height, so the section does not change size with its
    // content. The fixed id lets the canvas be found again from one view to the next.
    parts.push_back(kit::container(zuveza_graph_canvas(std::move(program))
                                       .id(std::string(kMapCanvasId))
                                       .width(Fill)
                                       .height(kit::Fixed(420)))
                        .width(Fill)
                        .height(kit::Fixed(420))
                        .style(theme::inset_card));
    // The index is checked against the current nodes before use. At most one panel is shown, and a
    // valid selection comes before the core.
    if (s.selected && *s.selected < s.nodes.size()) {
        parts.push_back(node_panel(s, *s.selected, pal));
    } else if (s.core_open) {
        parts.push_back(core_panel(s, pal));
    }
    return kit::column(std::move(parts)).spacing(12).width(Fill);
}

}  // namespace

// Turns the clock into the map's own spin time. Running with origin 5 at 12 gives 7; paused at 12
// it stays 7 whatever `now` says. The `ToggleGraphSpin` arm moves the origin on resuming so that
// this value does not jump.
float map_spin_time(const ZuvezaPanelState& s, float now) {
    return (s.spin_paused ? s.spin_paused_at : now) - s.spin_origin;
}

std::string format_grouped_int(int64_t value) {
    return theme::format_grouped_int(value);
}

kit::Widget stat_card(const theme::ThemePalette& pal, std::string label_text, std::string value,
                      std::string note, bool highlighted) {
    // Label, large value and note in a column. The note wraps, as it can be longer than a third of
    // the screen, and `highlighted` changes only the colour of the value.
    return kit::container(
               kit::column(
                   kit::label(std::move(label_text), 11, mono(FontWeight::Medium), pal.text_soft),
                   kit::label(std::move(value), 30, headline(),
                              highlighted ? pal.accent : pal.text),
                   kit::label(std::move(note), 11, mono(), info_tone(pal)).wrap(true).width(Fill))
                   .spacing(6))
        .padding(16)
        .width(kit::FillPortion(1))
        .style(theme::panel_card);
}

MemoryElement slider_with_label(const theme::ThemePalette& pal, std::string label_text,
                                MemoryElement slider) {
    // Puts the label above the slider and takes one equal portion of the row, so the three map
    // sliders get the same width.
    return kit::column(kit::label(std::move(label_text), 11, mono(), pal.text_soft),
                       std::move(slider))
        .spacing(6)
        .width(kit::FillPortion(1));
}

// Used by both forms; `make` decides which form the chosen kind goes to. It is called here once
// for each kind, so the buttons hold finished messages. Pressing the kind already chosen sends it
// again and changes nothing.
MemoryElement memory_kind_chooser(const theme::ThemePalette& pal, MemoryKind current,
                                  ZuvezaPanelMessage (*make)(MemoryKind)) {
    std::vector<El> parts;
    parts.push_back(kit::label("TIPO", 11, mono(FontWeight::Medium), pal.text_soft));
    // This list sets both the order and the choice: a new kind is offered only after it is added
    // here.
    for (MemoryKind k : {MemoryKind::Fact, MemoryKind::Preference, MemoryKind::Decision,
                         MemoryKind::Task, MemoryKind::Episode}) {
        // Toggles, so a screen reader tells which kind is chosen.
        parts.push_back(button(pal, std::string(kind_label(k)),
                               k == current ? Look::Primary : Look::Quiet, make(k))
                            .checked(k == current));
    }
    return kit::row(std::move(parts)).spacing(6).align_items(kit::Align::Center);
}

// Puts the screen together in a fixed order from the state, the palette and the clock value. It
// keeps nothing between calls, so the same inputs give the same screen in a given language.
MemoryElement view_memory_panel(const ZuvezaPanelState& s, bool dark, float now) {
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    std::vector<El> parts;
    parts.push_back(header(s, pal));
    parts.push_back(counters(s, pal));
    // The error and the notice are independent: both can show, for instance when a write fails
    // while an earlier notice is still up.
    if (s.error)
        parts.push_back(kit::label(*s.error, 12, mono(), pal.danger).wrap(true).width(Fill));
    if (s.notice)
        parts.push_back(kit::label(*s.notice, 12, mono(), info_tone(pal)).wrap(true).width(Fill));
    parts.push_back(search_rows(s, pal));
    // The check `new_memory_form` relies on. The form sits between the search and the results and
    // pushes the results down.
    if (s.new_memory) parts.push_back(new_memory_form(s, pal));
    // Hides the results until there is something to say: rows, or a search that found none. Before
    // the first search and right after an indexing neither holds, so the section is left out.
    if (!s.rows.empty() || s.search_found_nothing) parts.push_back(rows_section(s, pal));
    parts.push_back(map_section(s, pal, now));
    return kit::column(std::move(parts)).spacing(16).padding({8, 4}).width(Fill);
}

}  // namespace tarnvik::ui::memory
