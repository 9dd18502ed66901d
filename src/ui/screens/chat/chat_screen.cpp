/*
 * Builds the chat screen's element tree from a `ChatScreenInput`; presses and edits leave it as
 * messages, and no state is changed here. `screen_input` borrows the chat's state, and
 * `view_chat_screen` stacks the transcript, notice, status rows and composer. The transcript is
 * cut into rows, and each row is described by an `EntryKey` that decides whether it is built
 * again. Whatever a row draws must therefore be covered by its key, or the row goes stale. The row
 * height estimate repeats sizes used by the drawing code, so the two have to change together.
 */
#include "ui/screens/chat/chat_screen.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "ai/provider_texts.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"
#include "ui/screens/chat/chat_icons.hpp"
#include "ui/screens/chat/chat_screen_parts.hpp"
#include "ui/screens/chat/transcript_rows.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::chat {
namespace screen_parts {

const theme::ThemePalette& palette_of(const ChatScreenInput& s) {
    return s.dark_theme ? theme::kDarkPalette : theme::kLightPalette;
}

// JetBrains Mono has no Chinese glyphs, so the Chinese interface switches to the CJK face. The
// choice follows the interface language and not the text shown, which is why a language change has
// to rebuild the rows.
kit::Font chat_font(kit::FontWeight w) {
    return fonts::font(common::current_ui_language() == common::UiLanguage::Zh
                           ? fonts::EmbeddedFont::NotoSansCjkSc
                           : fonts::EmbeddedFont::JetBrainsMono,
                       w);
}

// `estimated_height` reads this same size, so a change here reaches both the drawn text and the
// estimate.
float chat_text_size() {
    return common::current_ui_language() == common::UiLanguage::Zh ? 16.0f : 14.0f;
}

kit::Font heading_font(kit::FontWeight w) {
    return fonts::font(common::current_ui_language() == common::UiLanguage::Zh
                           ? fonts::EmbeddedFont::NotoSansCjkSc
                           : fonts::EmbeddedFont::HankenGrotesk,
                       w);
}

kit::Widget icon(std::string_view svg, float px, kit::Color color) {
    return kit::svg(svg).width(kit::Fixed(px)).height(kit::Fixed(px)).color(color);
}

// The icon comes before the text and takes the same ink. An empty `icon_svg` adds no element at
// all, so the row has no stray spacing at its start.
kit::Widget chip(std::string text, kit::ContainerStyle style, kit::Color ink,
                 std::string_view icon_svg) {
    std::vector<kit::Widget> parts;
    if (!icon_svg.empty()) parts.push_back(icon(icon_svg, 12, ink));
    parts.push_back(
        kit::label(std::move(text), 11, chat_font(kit::FontWeight::Medium), ink, kChatLineHeight)
            .wrap(false));
    return kit::container(kit::row(std::move(parts)).spacing(6).align_items(kit::Align::Center))
        .padding({4, 10})
        .style(style);
}

}  // namespace screen_parts

namespace {

using namespace screen_parts;
using common::tr;
using kit::Fill;
using kit::Fixed;

constexpr float kPi = 3.14159265358979f;
// `entry_view` draws this gap and `estimated_height` counts it.
constexpr float kEntryGap = 12.0f;  // between two entries of the transcript

// Seconds from the origin to the last tick. A tick earlier than the origin gives 0, so the phase
// never runs negative; two default instants are equal and give 0 as well.
float animation_clock(const ChatScreenInput& s) {
    if (s.last_tick_at < s.animation_origin) return 0.0f;
    return std::chrono::duration<float>(s.last_tick_at - s.animation_origin).count();
}

kit::Widget welcome_panel(const ChatScreenInput& s) {
    const auto& pal = palette_of(s);
    // The tip below is set two points smaller than the chat text: 12, or 14 in Chinese.
    const float text = chat_text_size();
    return kit::container(
               kit::column(
                   kit::label(
                       std::string(tr({"TODAS AS SUAS IAs · UM LUGAR", "ALL YOUR AIS · ONE PLACE",
                                       "您所有的 AI · 一个地方"})),
                       11, chat_font(kit::FontWeight::Medium), pal.accent, kChatLineHeight),
                   kit::label(std::string(tr({"Converse — o resto é automático",
                                              "Just talk — the rest is automatic",
                                              "只管聊天 — 其余自动完成"})),
                              26, heading_font(kit::FontWeight::Semibold), pal.text,
                              kChatLineHeight),
                   kit::label(
                       std::string(tr({"O roteador escolhe a melhor IA, a memória lembra do que "
                                       "importa e a economia conta sozinha.",
                                       "The router picks the best AI, memory recalls what "
                                       "matters, and savings add up on their own.",
                                       "路由器选择最佳 AI，记忆记住重要内容，节省自动累积。"})),
                       15, heading_font(), pal.text_muted, kChatLineHeight)
                       .width(Fill),
                   kit::container(
                       kit::label(
                           std::string(tr(
                               {"Dica: as abas no topo trocam o modo — CÓDIGO força a IA de "
                                "código; CONSELHO põe várias IAs para debater; PESQUISA encomenda "
                                "um estudo profundo. O + anexa um arquivo; IA: fixa um modelo.",
                                "Tip: the top tabs switch modes — CODE forces the coding AI; "
                                "COUNCIL makes several AIs debate; RESEARCH commissions a deep "
                                "study. + attaches a file; AI: pins a model.",
                                "提示：顶部标签切换模式 — CODE 强制使用编程 AI；COUNCIL 让多个 AI "
                                "辩论；RESEARCH 委托深入研究。+ 附加文件；AI：固定模型。"})),
                           text - 2, chat_font(), pal.text_soft, kChatLineHeight)
                           .width(Fill))
                       .padding({10, 14})
                       .width(Fill)
                       .style(theme::inset_note_box))
                   .spacing(10)
                   .width(Fill))
        .padding({28, 24})
        .width(Fill);
}

// Everything one transcript row shows, so that a row is built again only when it changed
// (a streamed token rebuilds the last row alone).
struct EntryKey {
    // Position in the transcript, sent back in `CopyEntry`. It belongs in the key even when two
    // entries have the same text, because their copy buttons must name different entries.
    size_t index = 0;
    size_t piece = 0;  // of an entry shown in pieces (0 holds the header)
    size_t pieces = 1;
    // Stays 0 for an entry shown in one row. For pieces it goes into the name that joins their
    // selection, which keeps entry 3 of one session apart from entry 3 of another.
    uint64_t conversation = 0;  // names an entry in pieces with `index`
    std::string content;        // the entry's content, or the piece's visible text
    std::optional<std::string> label;
    ChatRole role = ChatRole::User;
    bool dark = true;
    // The row's view does not read this field. It is here so that a change of language makes the
    // key differ, since fonts, sizes and button texts are looked up while the row is built.
    uint8_t language = 0;
    bool typing = false;  // an answer with nothing visible yet while the request runs
    float clock = 0.0f;   // the typing dots' phase (0 unless typing)
    bool gap = false;     // room below it: the last row of an entry before another
    // The defaulted comparison takes in a new field by itself. A field that changes on every tick
    // would rebuild its row on every tick.
    bool operator==(const EntryKey&) const = default;
};

// The same choice as `palette_of`, made from the key's flag because a row's view is handed its key
// and not the screen input.
const theme::ThemePalette& palette_for(bool dark) {
    return dark ? theme::kDarkPalette : theme::kLightPalette;
}

kit::Widget typing_indicator(const EntryKey& k) {
    const auto& pal = palette_for(k.dark);
    std::vector<kit::Widget> parts;
    parts.push_back(kit::label(std::string(tr({"Sintetizando", "Synthesizing", "正在综合"})),
                               chat_text_size(), chat_font(), pal.text_muted, kChatLineHeight));
    for (int i = 0; i < 3; ++i) {
        // The sine has a period of one second and the diameter runs between 5 and 8 pixels. Each
        // dot trails the one before it by 0.22 seconds: the first is widest at a clock of 0.25,
        // the second at 0.47 and the third at 0.69.
        const float px =
            5.0f +
            3.0f * (0.5f + 0.5f * std::sin(2.0f * kPi * (k.clock - 0.22f * static_cast<float>(i))));
        parts.push_back(kit::container(kit::space().width(Fixed(px)).height(Fixed(px)))
                            .width(Fixed(px))
                            .height(Fixed(px))
                            .style(theme::status_dot(true)));
    }
    return kit::row(std::move(parts)).spacing(6).align_items(kit::Align::Center);
}

// Shared by a whole answer and by one piece of it, so that a long answer cut into pieces looks no
// different from a short one.
kit::selectable_text::SelectableText answer_look(bool dark, std::string text) {
    const auto& pal = palette_for(dark);
    kit::selectable_text::SelectableText st;
    st.text = std::move(text);
    st.font = chat_font();
    st.size = chat_text_size();
    // `estimated_height` uses the same factor for answers; change both together.
    st.line_height = 1.45f;
    st.text_color = pal.text;
    st.selection_color =
        dark ? theme::fixed::kMint.alpha(0.35f) : kit::Color::rgb8(0, 223, 193, 0.35f);
    return st;
}

ScreenElement answer_text(const EntryKey& k) {
    // A one-row key carries the entry's raw content, so think blocks are stripped here. A piece
    // already holds visible text only and is shown as it stands.
    if (k.pieces == 1)
        return kit::selectable_text::selectable_text(
            answer_look(k.dark, ai::strip_think_blocks(k.content)));
    // One piece of a long answer: Ctrl+A selects the whole answer, and copying it is the copy
    // button's.
    return kit::selectable_text::selectable_piece(
        answer_look(k.dark, k.content),
        "chat:" + std::to_string(k.conversation) + ":" + std::to_string(k.index),
        CM{cm::CopyEntry{k.index}});
}

// The pieces of one entry join into one bubble: only the first has its top padding and
// only the last its bottom padding, and the box runs on from one piece into the next.
kit::Padding bubble_padding(const EntryKey& k, float y, float x) {
    // For three pieces with y = 12 the vertical padding is 12 above the first, none around the
    // second and 12 below the third. An entry in one row is both first and last and gets both.
    return {k.piece == 0 ? y : 0.0f, x, k.piece + 1 == k.pieces ? y : 0.0f, x};
}

// With one piece both join flags are false and the box is closed on its own. With three, the first
// joins below, the middle one on both sides and the last above.
ScreenElement bubble(const EntryKey& k, ScreenElement body, float y, kit::ContainerStyle style) {
    return kit::container(std::move(body))
        .padding(bubble_padding(k, y, 16))
        .width(Fill)
        .style(style)
        .joined_above(k.piece > 0)
        .joined_below(k.piece + 1 < k.pieces);
}

ScreenElement entry_bubble(const EntryKey& k) {
    const auto& pal = palette_for(k.dark);
    const bool header = k.piece == 0;
    // Every role but `Assistant` takes the user bubble, and its content is shown as plain text
    // without stripping think blocks.
    if (k.role != ChatRole::Assistant) {
        ScreenElement text =
            kit::label(k.content, chat_text_size(), chat_font(), pal.text, kChatLineHeight)
                .width(Fill);
        // The copy button stands on the first piece alone, as it copies the whole entry by index;
        // later pieces are bare text.
        ScreenElement body =
            header ? ScreenElement(
                         kit::row(std::move(text), chat_copy_button(CM{cm::CopyEntry{k.index}}))
                             .spacing(12)
                             .align_items(kit::Align::Start)
                             .width(Fill))
                   : std::move(text);
        return bubble(k, std::move(body), 10, theme::user_bubble);
    }
    // `typing` is set only for an entry in one row, so the dots appear together with the header
    // and never in a later piece.
    ScreenElement shown = k.typing ? ScreenElement(typing_indicator(k)) : answer_text(k);
    if (!header) return bubble(k, std::move(shown), 12, theme::answer_bubble);
    // An answer without a label is headed "Council". The flexible space between the label and the
    // copy button pushes the button to the right edge.
    ScreenElement head =
        kit::row(icon(icons::kBrain, 14, pal.accent),
                 kit::label(k.label.value_or("Council"), 12, chat_font(kit::FontWeight::Medium),
                            pal.accent, kChatLineHeight)
                     .wrap(false),
                 kit::horizontal_space(), chat_copy_button(CM{cm::CopyEntry{k.index}}))
            .spacing(8)
            .align_items(kit::Align::Center);
    return bubble(k, kit::column(std::move(head), std::move(shown)).spacing(8).width(Fill), 12,
                  theme::answer_bubble);
}

// The gap is padding on an outer container, so it stays outside the bubble's painted box.
ScreenElement entry_view(const EntryKey& k) {
    if (!k.gap) return entry_bubble(k);
    return kit::container(entry_bubble(k)).padding({0, 0, kEntryGap, 0}).width(Fill);
}

// What the transcript's row builder reads: the transcript is borrowed (see ChatScreenInput),
// the rest is copied.
struct RowSource {
    // A view and not a copy: the entries must stay in place for as long as the list can ask for
    // rows.
    std::span<const ChatEntry> transcript;
    // Shared, so that the copies of this struct held by the two list callbacks use one row table
    // instead of duplicating it.
    std::shared_ptr<const TranscriptRows> rows;
    bool dark = true;
    uint8_t language = 0;
    bool generating = false;
    float clock = 0.0f;
    uint64_t conversation = 0;
};

EntryKey entry_key(const RowSource& src, size_t r) {
    const TranscriptRow row = src.rows->row(r);
    const auto& e = src.transcript[row.entry];
    // Filled by position, so the order must follow the fields of `EntryKey`; those after
    // `language` keep their defaults until set below. The content is copied, which lets the key be
    // compared with a newer one after streaming has changed the entry.
    EntryKey k{row.entry,
               row.piece,
               row.pieces,
               row.pieces > 1 ? src.conversation : 0,
               std::string(row.pieces > 1 ? row.text : e.content),
               e.label,
               e.role,
               src.dark,
               src.language};
    // An answer counts as typing while stripping leaves nothing to show, so one that holds only
    // think blocks still gets the dots. The stripping comes last in the condition and runs only
    // for one-row answers during a request.
    k.typing = row.pieces == 1 && e.is_assistant() && src.generating &&
               ai::strip_think_blocks(e.content).empty();
    // Only a typing row takes the clock. The others keep 0, so an animation tick leaves their keys
    // equal and they are not built again.
    if (k.typing) k.clock = src.clock;
    // True for the last piece of any entry but the last one. When a new entry arrives, the row
    // that used to be last gets a different key and is rebuilt once with its gap.
    k.gap = row.piece + 1 == row.pieces && row.entry + 1 < src.transcript.size();
    return k;
}

// A row's height before it is measured: its text's lines at the mono face's advance, the
// bubble's padding and the answer's header.
float estimated_height(const RowSource& src, size_t r, float width) {
    const TranscriptRow row = src.rows->row(r);
    const auto& e = src.transcript[row.entry];
    const std::string_view text = row.pieces > 1 ? row.text : std::string_view(e.content);
    const float size = chat_text_size();
    const bool answer = e.is_assistant();
    const float line = size * (answer ? 1.45f : kChatLineHeight);
    // 32 is the bubble's side padding, 16 on each side. A user row also gives up 12 for the row's
    // spacing and 70 for the copy button beside the text.
    const float chrome_w = answer ? 32.0f : 32.0f + 12.0f + 70.0f;
    // The floor of 10 keeps the divisor below positive when the list is narrower than the padding,
    // where the subtraction would go negative.
    const float per_line = std::max(10.0f, (width - chrome_w) / (size * 0.6f));
    const auto breaks = static_cast<float>(std::count(text.begin(), text.end(), '\n'));
    // The length in bytes is wrapped as if it were one line, then each newline adds a line. At
    // width 800 and size 14 an answer fits 768 / 8.4, about 91.4, per line, so 1000 bytes with 3
    // newlines make 11 + 3 = 14 lines.
    const float lines = std::ceil(static_cast<float>(text.size()) / per_line) + breaks;
    // An empty text still counts as one line. The 14 lines of the example come to 14 × 20.3 =
    // 284.2 pixels.
    float h = std::max(1.0f, lines) * line;
    // An answer adds 24 for its top and bottom padding, 22 for the header line and 8 for the
    // spacing under it; a user entry adds two paddings of 10. The first piece is charged with both
    // paddings, so the sum over an entry's pieces still comes out right. The example grows to
    // 338.2.
    if (row.piece == 0) h += answer ? 24.0f + 22.0f + 8.0f : 20.0f;
    // The same condition as `gap` in `entry_key`; the two must agree, or the estimate counts a gap
    // that is not drawn.
    if (row.piece + 1 == row.pieces && row.entry + 1 < src.transcript.size()) h += kEntryGap;
    return h;
}

ScreenElement transcript_view(const ChatScreenInput& s) {
    const std::string name(tr({"Conversa", "Conversation", "对话"}));
    // The lambda is called on the spot, so capturing by reference is fine here. It lets two
    // different element types leave as one `ScreenElement`.
    ScreenElement content = [&]() -> ScreenElement {
        if (s.transcript.empty()) {
            return kit::scrollable(welcome_panel(s))
                .name(name)
                .style(theme::thin_scrollbar)
                .anchor_end(true)
                .width(Fill)
                .height(Fill);
        }
        // Names the list and, through the key, the pieces of long answers. `std::hash` promises
        // equal results only within one run of the program, so the value must not be stored.
        // Without a session the id is empty and hashes like any other text.
        const uint64_t conversation = std::hash<std::string_view>{}(s.session_id);
        // The row table and the span come from the same transcript, which is what makes
        // `row.entry` a valid index into it. This initializer also goes by position.
        RowSource src{s.transcript, std::make_shared<const TranscriptRows>(s.transcript),
                      s.dark_theme, common::ui_language_byte(),
                      s.generating, animation_clock(s),
                      conversation};
        const size_t count = src.rows->count();
        // Both callbacks hold `src` by value, because the list calls them after this function has
        // returned, when rows scroll into view. A reference to a local would dangle by then.
        return kit::virtual_list(
                   count,
                   [src](size_t r) {
                       // The inner lambda captures nothing, so a row's view can depend only on its
                       // key and on global settings such as the language, which the key also
                       // records.
                       return kit::lazy(entry_key(src, r),
                                        [](const EntryKey& k) { return entry_view(k); });
                   },
                   [src](size_t r, float width) { return estimated_height(src, r, width); },
                   conversation)
            .name(name)
            .style(theme::thin_scrollbar)
            .anchor_end(true)
            .padding({4, 14, 4, 4})
            .width(Fill)
            .height(Fill);
    }();
    // The id is set outside the branch, so the welcome panel and the list both answer to it. It
    // must match the name given to `page_keys_to` in `view_chat_screen`.
    return kit::container(std::move(content).id("chat-transcript"))
        .padding(12)
        .width(Fill)
        .height(Fill)
        .style(theme::panel_card);
}

// Without a notice there is no element at all, so the column shows neither an empty box nor the
// spacing around one.
std::optional<ScreenElement> notice_line(const ChatScreenInput& s) {
    if (!s.notice) return std::nullopt;
    const auto& pal = palette_of(s);
    std::vector<ScreenElement> parts;
    parts.push_back(
        kit::label(*s.notice, 13, chat_font(), pal.danger, kChatLineHeight).width(Fill));
    // This test and the one for keys are independent, so a notice can carry both buttons, one of
    // them or none. The text fills the width left over and keeps the buttons at the right.
    if (s.has_pending_message && s.has_last_prompt) {
        const std::string text(tr({"Tentar de novo", "Try again", "重试"}));
        parts.push_back(kit::button(kit::label(text, 12, chat_font(kit::FontWeight::Medium),
                                               pal.accent, kChatLineHeight))
                            .padding({6, 14})
                            .style(theme::accent_outline_pill)
                            .name(text)
                            .on_press(CM{cm::Retry{}}));
    }
    if (notice_offers_keys(s.notice->str())) {
        const std::string text(tr({"IAs & Chaves", "AIs & Keys", "AI 与密钥"}));
        parts.push_back(kit::button(kit::label(text, 12, chat_font(kit::FontWeight::Medium),
                                               pal.info, kChatLineHeight))
                            .padding({6, 14})
                            .style(theme::info_outline_button)
                            .name(text)
                            .on_press(CM{cm::OpenBrainsScreen{}}));
    }
    return kit::container(kit::row(std::move(parts)).spacing(10).align_items(kit::Align::Center))
        .padding({8, 14})
        .width(Fill)
        .style(theme::danger_box);
}

ScreenElement composer_row(const ChatScreenInput& s) {
    const auto& pal = palette_of(s);
    std::vector<ScreenElement> parts;
    const std::string attach_name(tr({"Anexar arquivo", "Attach a file", "附加文件"}));
    parts.push_back(kit::button(icon(icons::kPlus, 16, pal.text_muted))
                        .padding(9)
                        .style(theme::surface_button)
                        .name(attach_name)
                        .on_press(CM{cm::AttachFile{}}));
    // Only the code mode has a prompt of its own; the other modes share the general one.
    const std::string placeholder(
        s.council_mode == common::CouncilMode::Code
            ? tr({"Peça código — a resposta vem como snippet completo…",
                  "Ask for code — the answer comes as a complete snippet…",
                  "索取代码 — 回答将以完整代码片段给出…"})
            : tr({"Pergunte qualquer coisa…", "Ask anything…", "问任何问题…"}));
    // While an answer is being generated the field still accepts edits, but submitting from it is
    // off. That matches the send button, which gives way to stop at the same time.
    parts.push_back(kit::text_input(placeholder, std::string(s.composer_text))
                        .on_input([](std::string t) { return CM{cm::InputEdited{std::move(t)}}; })
                        .on_submit_if(!s.generating, CM{cm::Submit{}})
                        .style(theme::composer_field)
                        .font(chat_font())
                        .size(chat_text_size())
                        .padding({10, 18})
                        .width(Fill)
                        .id("chat-composer"));
    // The width limit and the unwrapped label keep a long file name from taking the composer's
    // room. The button is named because its cross alone does not say what it removes.
    if (s.pending_attachment_name) {
        const std::string remove_name(tr({"Remover anexo", "Remove the attachment", "移除附件"}));
        parts.push_back(
            kit::container(kit::row(kit::label(std::string(*s.pending_attachment_name), 12,
                                               chat_font(), pal.text, kChatLineHeight)
                                        .wrap(false),
                                    kit::button(kit::label("✕", 12, chat_font(), pal.text_muted,
                                                           kChatLineHeight))
                                        .padding({2, 6})
                                        .style(theme::ghost_button)
                                        .name(remove_name)
                                        .on_press(CM{cm::DropAttachment{}}))
                               .spacing(4)
                               .align_items(kit::Align::Center))
                .padding({2, 4, 2, 12})
                .max_width(220)
                .style(theme::neutral_pill));
    }
    // The labels are borrowed for this build, so the list gets its own strings. A pick is reported
    // by its label and not by its position, so two equal labels could not be told apart by the
    // receiver.
    parts.push_back(
        kit::pick_list(std::vector<std::string>(s.brain_labels.begin(), s.brain_labels.end()),
                       std::string(s.picked_brain_label),
                       [](std::string label) { return CM{cm::PickBrain{std::move(label)}}; })
            .style(theme::pick_list_style)
            .style(theme::dropdown_menu_style)
            .font(chat_font())
            .size(12)
            .padding({9, 12})
            .name(std::string(tr({"IA", "AI", "AI"})))
            .width(Fixed(230)));
    const std::string provider(tr({"+ Provedor", "+ Provider", "+ 提供商"}));
    parts.push_back(kit::button(kit::label(provider, 12, chat_font(kit::FontWeight::Medium),
                                           pal.text_muted, kChatLineHeight))
                        .padding({9, 14})
                        .style(theme::surface_button)
                        .name(provider)
                        .on_press(CM{cm::OpenBrainsScreen{}}));
    // Stop and send share one place in the row, so only one of them is there at a time, and both
    // submit paths are closed during a request.
    if (s.generating) {
        const std::string stop(tr({"PARAR", "STOP", "停止"}));
        parts.push_back(kit::button(kit::label(stop, 12, chat_font(kit::FontWeight::Bold),
                                               pal.danger, kChatLineHeight))
                            .padding({9, 18})
                            .style(theme::surface_button)
                            .name(stop)
                            .on_press(CM{cm::Stop{}}));
    } else {
        const std::string send(tr({"Enviar", "Send", "发送"}));
        // The icon lies on the accent fill of the button, so it needs its own contrast: near-black
        // in the dark theme and white in the light one.
        const kit::Color on_accent =
            s.dark_theme ? kit::Color::rgb8(0, 32, 26) : kit::Color::rgb8(255, 255, 255);
        parts.push_back(kit::button(icon(icons::kPaperPlane, 16, on_accent))
                            .padding({9, 16})
                            .style(theme::primary_button)
                            .name(send)
                            .on_press(CM{cm::Submit{}}));
    }
    return kit::container(kit::row(std::move(parts)).spacing(8).align_items(kit::Align::Center))
        .padding({10, 12})
        .width(Fill)
        .style(theme::bar_strip);
}

}  // namespace

// Takes its colour from a theme style and not from a palette, as it receives neither the screen
// input nor a key. The icon and the text use the same style and so are tinted alike.
ScreenElement chat_copy_button(std::optional<ChatScreenMessage> message) {
    const std::string text(tr({"Copiar", "Copy", "复制"}));
    return kit::button(
               kit::row(kit::svg(icons::kCopy)
                            .width(Fixed(13))
                            .height(Fixed(13))
                            .style(theme::muted_text_style),
                        kit::text(text).size(11).font(chat_font()).style(theme::muted_text_style))
                   .spacing(5)
                   .align_items(kit::Align::Center))
        .padding({3, 8})
        .style(theme::ghost_button)
        .name(text)
        .on_press_maybe(std::move(message));
}

// The result points into `c`, so do not pass a temporary. Adding to a list in the state can move
// its storage, after which the input has to be made again.
ChatScreenInput screen_input(const ChatState& c) {
    ChatScreenInput in;
    in.transcript = c.transcript;
    // Without a session the id stays empty, and `transcript_view` then hashes the empty text.
    if (c.session_id) in.session_id = *c.session_id;
    in.generating = c.generating;
    in.notice = c.notice;
    in.has_pending_message = c.pending_message_id.has_value();
    in.has_last_prompt = c.last_prompt.has_value();
    in.composer_text = c.composer_text;
    if (c.pending_attachment) in.pending_attachment_name = c.pending_attachment->name();
    in.brain_labels = c.brain_labels;
    in.picked_brain_label = c.picked_brain_label;
    in.chat_inspector_open = c.chat_inspector_open;
    in.recalled_memory_count = c.recalled_memory_count;
    in.zuveza_receipt = c.zuveza_receipt;
    in.tier0_routed = c.tier0_routed;
    in.last_metrics = c.last_metrics;
    in.last_load_progress = c.last_load_progress;
    in.last_context_plan = c.last_context_plan;
    return in;
}

// Both layouts are turned into a `ScreenElement`, since a row with the inspector and a bare
// transcript have to share one variable.
ScreenElement view_chat_screen(const ChatScreenInput& s) {
    // The inspector sits beside the transcript; notice, status and composer span both.
    ScreenElement upper = s.chat_inspector_open
                              ? ScreenElement(kit::row(transcript_view(s), inspector_panel(s))
                                                  .spacing(12)
                                                  .width(Fill)
                                                  .height(Fill))
                              : transcript_view(s);
    // The order of the pushes is the order on screen, from top to bottom. The notice is the only
    // optional part, so the rows below it move when it appears or goes.
    std::vector<ScreenElement> parts;
    parts.push_back(std::move(upper));
    if (auto notice = notice_line(s)) parts.push_back(std::move(*notice));
    parts.push_back(status_rows(s));
    parts.push_back(composer_row(s));
    // Paging keys that no control of the screen uses (a button, an answer's text) page the
    // transcript.
    return kit::column(std::move(parts))
        .spacing(10)
        .width(Fill)
        .height(Fill)
        .page_keys_to("chat-transcript");
}

}  // namespace tarnvik::ui::chat
