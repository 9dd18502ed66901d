// The chat screen's status row and inspector, and the texts they show.
#include <cmath>

#include <fmt/format.h>

#include "ai/gguf/planner.hpp"
#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"
#include "ui/screens/chat/chat_icons.hpp"
#include "ui/screens/chat/chat_screen_parts.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::chat {

using namespace screen_parts;
using common::tr;
using kit::Fill;
using kit::Fixed;

// Counts below 1000 are shown exactly and larger ones in thousands with one decimal: 999 gives
// "999 tok", 1000 gives "1.0k tok" and 1234 gives "1.2k tok". There is no larger unit, so a
// million reads "1000.0k tok".
std::string token_count_text(uint64_t n) {
    if (n < 1000) return fmt::format("{} tok", n);
    return fmt::format("{:.1f}k tok", static_cast<double>(n) / 1000.0);
}

// Gives no text unless something was saved. The early return also protects the arithmetic below: a
// zero baseline would be a division by zero, and a `sent` above the baseline would wrap the
// unsigned subtraction. With 1500 sent of 6000, 4500 / 6000 gives "−75%", followed by "1.5k tok"
// and "6.0k tok".
std::optional<std::string> savings_meter_text(uint64_t sent, uint64_t baseline) {
    if (baseline == 0 || sent >= baseline) return std::nullopt;
    // Rounded before formatting so that halves go up: 875 sent of 1000 saves 12.5, which becomes
    // 13.
    const double p =
        std::round(static_cast<double>(baseline - sent) / static_cast<double>(baseline) * 100.0);
    return fmt::format("ZUVEZA −{:.0f}% · {} {} {} {}", p, token_count_text(sent),
                       tr({"enviados vs", "sent vs", "已发送 vs"}), token_count_text(baseline),
                       tr({"do histórico", "from history", "来自历史"}));
}

// These labels are fixed Portuguese and do not pass through `tr`, so they stay the same in each
// interface language. Both the load chip and the inspector's load card take their wording from
// here.
std::string_view load_phase_label(ai::LoadPhase phase) {
    switch (phase) {
        case ai::LoadPhase::Queued:
            return "AGUARDANDO RUNTIME";
        case ai::LoadPhase::Inspecting:
            return "VALIDANDO GGUF";
        case ai::LoadPhase::Fitting:
            return "AJUSTANDO RAM / VRAM";
        case ai::LoadPhase::Loading:
            return "CARREGANDO PESOS";
        case ai::LoadPhase::Ready:
            return "MODELO PRONTO";
    }
    // Reached only by a value outside the listed phases, which then reads like Queued. Without a
    // `default` in the switch, a compiler that checks enum switches can point out a newly added
    // phase.
    return "AGUARDANDO RUNTIME";
}

// `fraction` is a share of one, so 0.5 shows as "50%". It is not clamped here; a value outside 0
// to 1 would be printed as it comes.
std::string load_line_text(const ai::GgufLoadProgress& p) {
    return fmt::format("GGUF · {} · {:.0f}%", load_phase_label(p.phase), p.fraction * 100.0f);
}

// The reserved output is printed beside the prompt's share and is not added to it: 1200 prompt
// tokens in a context of 4096 with 512 reserved read "CTX 1200/4096 · 512 reservados".
std::string context_meter_text(const ai::GgufContextPlan& plan) {
    return fmt::format("CTX {}/{} · {} reservados", plan.prompt_tokens, plan.context_size,
                       plan.reserved_output_tokens);
}

// The line grows with what was measured: time to first token and speed are always there, while the
// cache and limit parts are appended only when they apply. A missing first-token time shows a
// dash, which keeps it apart from a measured 0 ms.
std::string speed_line_text(const ai::GgufGenerationMetrics& m) {
    const std::string ttft = m.ttft_ms ? fmt::format("{}ms", *m.ttft_ms) : std::string("—");
    std::string out = fmt::format("GGUF · TTFT {} · {:.1f} tok/s", ttft, m.tokens_per_second);
    if (m.prefix_cache_tokens > 0) out += fmt::format(" · cache {} tok", m.prefix_cache_tokens);
    if (m.hit_output_limit) out += tr({" · LIMITE ATINGIDO", " · LIMIT REACHED", " · 已达到限制"});
    return out;
}

// The order of the tests is the precedence: a picked brain wins over Code mode, and Code mode wins
// over automatic routing. The label is compared exactly with "AUTO", so a translated or
// differently cased label would count as a locked brain.
std::string_view routing_badge_text(std::string_view picked_brain_label, common::CouncilMode mode) {
    if (picked_brain_label != "AUTO") {
        return tr({"brain fixado — o roteador não interfere",
                   "brain locked — router won't override", "大脑已锁定 — 路由器不会覆盖"});
    }
    if (mode == common::CouncilMode::Code) {
        return tr({"forçando brain de código (kimi)", "forcing code brain (kimi)",
                   "强制使用代码大脑 (kimi)"});
    }
    return tr({"roteamento tier-0 automático", "automatic tier-0 routing", "自动 tier-0 路由"});
}

// Decides by searching the notice's wording, so rewording a notice elsewhere can change the
// result. The notice is lower-cased first, which means that each word searched for must be written
// in lower case here: "API key missing" matches through "api key". Matches may fall inside longer
// words.
bool notice_offers_keys(std::string_view notice) {
    const std::string lowered = text::unicode_lower(notice);
    auto has = [&](std::string_view w) { return lowered.find(w) != std::string::npos; };
    // These words are tried whatever the interface language is, because a notice may carry
    // provider text in another one.
    for (std::string_view w :
         {"credencial", "chave", "brains", "credential", "api key", "provedor recusou"}) {
        if (has(w)) return true;
    }
    // The phrases inside `tr` are tried only in the current interface language; "no provider" is
    // also tried on its own, so the English wording is found in the other languages too.
    return has(tr({"nenhum brain", "no brain", "无 brain"})) || has("no provider") ||
           has(tr({"nenhum provedor", "no provider", "无提供商"})) ||
           has(tr({"nenhuma ia configurada", "no ai configured", "未配置 ai"})) ||
           has(tr({"nenhuma rota", "no route", "无路由"}));
}

// Finds the newest assistant entry that still has text once its think blocks are removed, so an
// answer made of reasoning alone is passed over for an older one. An empty transcript, or one
// without such an entry, gives no index.
std::optional<size_t> synthesis_index(std::span<const ChatEntry> transcript) {
    // The test compares before it decrements, so the unsigned index cannot wrap inside the body:
    // three entries are visited as 2, 1, 0, and none at all when the size is zero.
    for (size_t i = transcript.size(); i-- > 0;) {
        if (transcript[i].is_assistant() && !ai::strip_think_blocks(transcript[i].content).empty())
            return i;
    }
    return std::nullopt;
}

namespace screen_parts {

// The order of the pushes is the order on screen: chips first, then the flexible space, then the
// buttons. Optional chips are left out rather than shown empty, so the number of children varies
// between builds.
ScreenElement status_rows(const ChatScreenInput& s) {
    const auto& pal = palette_of(s);
    std::vector<ScreenElement> first;
    first.push_back(chip(std::string(routing_badge_text(s.picked_brain_label, s.council_mode)),
                         theme::neutral_pill, pal.text_soft));
    if (s.recalled_memory_count > 0) {
        first.push_back(chip(fmt::format("{} MEMÓRIAS", s.recalled_memory_count),
                             theme::accent_pill, pal.accent, icons::kDatabase));
    }
    // A receipt alone does not bring the chip: `savings_meter_text` gives nothing when no tokens
    // were saved, and then no chip is added.
    if (s.zuveza_receipt) {
        if (auto text = savings_meter_text(s.zuveza_receipt->sent_tokens,
                                           s.zuveza_receipt->baseline_tokens)) {
            first.push_back(chip(std::move(*text), theme::info_pill, pal.info));
        }
    }
    // Takes up the free width, so what is pushed after it sits at the right edge. This works
    // because the row below fills the available width.
    first.push_back(kit::horizontal_space());
    // Escalation needs a finished turn that the automatic tier-0 route answered and a last prompt
    // to send again, and the cascade must be on. The button is absent, not disabled, while one of
    // these does not hold.
    if (s.cascade_enabled && s.tier0_routed && !s.generating && s.has_last_prompt) {
        const std::string text(
            tr({"▲ Escalar para o mais forte", "▲ Escalate to frontier", "▲ 升级到最强"}));
        first.push_back(kit::button(kit::label(text, 11, chat_font(kit::FontWeight::Medium),
                                               pal.accent, kChatLineHeight)
                                        .wrap(false))
                            .padding({5, 12})
                            .style(theme::accent_outline_pill)
                            .name(text)
                            .on_press(CM{cm::Escalate{}}));
    }
    // The same text serves as the visible label and as the button's name, so the two change
    // together when the panel opens or closes.
    const std::string toggle =
        s.chat_inspector_open
            ? std::string(tr({"FECHAR INSPECTOR", "CLOSE INSPECTOR", "关闭检查器"}))
            : std::string("INSPECTOR");
    first.push_back(kit::button(kit::label(toggle, 11, chat_font(kit::FontWeight::Medium),
                                           pal.text_muted, kChatLineHeight)
                                    .wrap(false))
                        .padding({5, 12})
                        .style(theme::surface_button)
                        .name(toggle)
                        .on_press(CM{cm::ToggleInspector{}}));
    ScreenElement top =
        kit::row(std::move(first)).spacing(8).align_items(kit::Align::Center).width(Fill);

    // Each meter depends on its own optional value, so they can appear in any combination. The
    // load line has no further condition here and stays after loading has ended, unlike the
    // inspector's load card.
    std::vector<kit::Widget> meters;
    if (s.last_context_plan)
        meters.push_back(
            chip(context_meter_text(*s.last_context_plan), theme::neutral_pill, pal.text_muted));
    if (s.last_load_progress)
        meters.push_back(
            chip(load_line_text(*s.last_load_progress), theme::neutral_pill, pal.text_muted));
    if (s.last_metrics)
        meters.push_back(
            chip(speed_line_text(*s.last_metrics), theme::neutral_pill, pal.text_muted));
    // Without meters the top row is returned by itself; a column with an empty second row would
    // still add its spacing.
    if (meters.empty()) return top;
    return kit::column(std::move(top),
                       kit::row(std::move(meters)).spacing(8).align_items(kit::Align::Center))
        .spacing(6)
        .width(Fill);
}

// Fills `items` from top to bottom: first the cards that depend on the current state, then the
// heading, the synthesis and the closing figure. The whole list is then put in one scrollable
// column.
ScreenElement inspector_panel(const ChatScreenInput& s) {
    const auto& pal = palette_of(s);
    std::vector<ScreenElement> items;
    // Appends to `items` directly, so a call's place in the function decides where its card
    // appears.
    auto card = [&](std::vector<kit::Widget> lines, kit::ContainerStyle style) {
        items.push_back(kit::container(kit::column(std::move(lines)).spacing(4).width(Fill))
                            .padding({10, 12})
                            .width(Fill)
                            .style(style));
    };
    if (s.council_mode == common::CouncilMode::Code) {
        std::vector<kit::Widget> lines;
        lines.push_back(
            kit::row(icon(icons::kCode, 14, pal.accent),
                     kit::label(std::string(tr({"MODO CÓDIGO", "CODE MODE", "代码模式"})), 12,
                                chat_font(kit::FontWeight::Bold), pal.accent, kChatLineHeight))
                .spacing(8)
                .align_items(kit::Align::Center));
        lines.push_back(
            kit::label(std::string(tr({"IA de código (kimi) · snippets completos · Rust por padrão",
                                       "coding AI (kimi) · complete snippets · Rust by default",
                                       "编程 AI (kimi) · 完整代码片段 · 默认 Rust"})),
                       12, chat_font(), pal.text_muted, kChatLineHeight)
                .width(Fill));
        card(std::move(lines), theme::accent_box);
    }
    // Shown only during a generation whose model is not ready yet. The optional must be tested
    // before its phase is read.
    if (s.generating && s.last_load_progress &&
        s.last_load_progress->phase != ai::LoadPhase::Ready) {
        const auto& p = *s.last_load_progress;
        std::vector<kit::Widget> lines;
        lines.push_back(kit::label(std::string(load_phase_label(p.phase)), 12,
                                   chat_font(kit::FontWeight::Bold), pal.text, kChatLineHeight));
        lines.push_back(kit::label(fmt::format("{:.0f}%", p.fraction * 100.0f), 20,
                                   heading_font(kit::FontWeight::Semibold), pal.accent,
                                   kChatLineHeight));
        lines.push_back(
            kit::label(p.detail, 11, chat_font(), pal.text_muted, kChatLineHeight).width(Fill));
        card(std::move(lines), theme::info_box);
    }
    // The report is itself optional, so a context plan without one adds no card.
    if (s.last_context_plan) {
        if (auto report = ai::gguf::context_trim_report(*s.last_context_plan))
            card(
                {kit::label(*report, 12, chat_font(), pal.text_muted, kChatLineHeight).width(Fill)},
                theme::inset_note_box);
    }
    // The reply was cut by the output limit, so the card names that limit and the settings that
    // change it. The setting names are the same in all three languages because the operator has to
    // type them as they are.
    if (s.last_metrics && s.last_metrics->hit_output_limit) {
        const std::string warning = fmt::format(
            "{} ({} tokens). {}",
            tr({"Resposta interrompida ao atingir o limite de saída",
                "Reply cut off on reaching the output limit", "回复因达到输出上限而中断"}),
            s.last_metrics->output_limit_tokens,
            tr({"Peça para continuar ou aumente TARNVIK_GGUF_CONTEXT_SIZE; TARNVIK_GGUF_MAX_TOKENS "
                "pode impor um teto explícito.",
                "Ask it to continue, or raise TARNVIK_GGUF_CONTEXT_SIZE; TARNVIK_GGUF_MAX_TOKENS "
                "may "
                "impose an explicit ceiling.",
                "可要求继续，或调高 TARNVIK_GGUF_CONTEXT_SIZE；TARNVIK_GGUF_MAX_TOKENS "
                "可能设置了显式上限。"}));
        card({kit::label(warning, 12, chat_font(), pal.warning, kChatLineHeight).width(Fill)},
             theme::danger_box);
    }
    items.push_back(kit::label(std::string(tr({"Inspetor", "Inspector", "检查器"})), 18,
                               heading_font(kit::FontWeight::Semibold), pal.text, kChatLineHeight));
    // Looked up once, so that the copy button and the text below refer to the same entry.
    const auto synthesis = synthesis_index(s.transcript);
    // The copy message carries the entry's index in the transcript, not its text. Without a
    // synthesis the button still takes its place in the row but gets no message.
    items.push_back(
        kit::row(kit::label(std::string(tr({"Síntese", "Synthesis", "综合"})), 12,
                            chat_font(kit::FontWeight::Medium), pal.text_muted, kChatLineHeight),
                 kit::horizontal_space(),
                 chat_copy_button(synthesis ? std::optional<CM>(CM{cm::CopyEntry{*synthesis}})
                                            : std::nullopt))
            .align_items(kit::Align::Center)
            .width(Fill));
    // The think blocks are removed again because the index points to the raw entry. What remains
    // is not empty, since `synthesis_index` accepts an entry only on that condition.
    if (synthesis) {
        kit::selectable_text::SelectableText st;
        st.text = ai::strip_think_blocks(s.transcript[*synthesis].content);
        st.font = chat_font();
        // One pixel below the chat's own size: 13 px, or 15 px in Chinese.
        st.size = chat_text_size() - 1;
        st.text_color = pal.text;
        // Both themes use the same 35% opacity, so the selected text stays readable under the
        // highlight.
        st.selection_color =
            s.dark_theme ? theme::fixed::kMint.alpha(0.35f) : kit::Color::rgb8(0, 223, 193, 0.35f);
        items.push_back(kit::container(kit::selectable_text::selectable_text(std::move(st)))
                            .padding({10, 12})
                            .width(Fill)
                            .style(theme::inset_card));
    } else {
        card({kit::label(std::string(tr({"SEM SÍNTESE AINDA", "NO SYNTHESIS YET", "尚无综合"})), 12,
                         chat_font(kit::FontWeight::Bold), pal.text_soft, kChatLineHeight),
              kit::label(std::string(tr({"A síntese do Conselho aparecerá aqui em tempo real.",
                                         "The Council synthesis will appear here in real time.",
                                         "议会的综合将实时显示在此处。"})),
                         12, chat_font(), pal.text_soft, kChatLineHeight)
                  .width(Fill)},
             theme::inset_card);
    }
    items.push_back(
        kit::container(
            kit::column(
                kit::label(std::string(tr({"NÚCLEO DO CONSENSO", "CONSENSUS CORE", "共识核心"})),
                           11, chat_font(kit::FontWeight::Medium), pal.text_muted, kChatLineHeight),
                kit::label(fmt::format("{:.1f}%", s.generating ? 62.0 : 98.4), 28,
                           heading_font(kit::FontWeight::Semibold), pal.accent, kChatLineHeight))
                .spacing(4))
            .padding({12, 14})
            .width(Fill)
            .style(theme::accent_box));
    // The outer container has the fixed width, and the scrollable inside fills it and takes the
    // overflow. The name follows the interface language while the id stays constant, so code that
    // needs to find this widget should use the id.
    return kit::container(kit::scrollable(kit::column(std::move(items)).spacing(12).width(Fill))
                              .name(std::string(tr({"Inspetor", "Inspector", "检查器"})))
                              .style(theme::thin_scrollbar)
                              .width(Fill)
                              .height(Fill)
                              .id("chat-inspector"))
        .padding(14)
        .width(Fixed(330))
        .height(Fill)
        .style(theme::panel_card);
}

}  // namespace screen_parts
}  // namespace tarnvik::ui::chat
