/*
 * Builds the Home screen's element tree from the command panel's state, the local model's facts
 * and a few flags, and changes none of them. cathedral_command_view picks the palette and the lead
 * card, then stacks a header, two rows of two cards and the activity list; the helpers above it
 * each build one card or a small part shared by several. Every button here emits a Go message,
 * which home_update turns into a request to navigate. The texts are looked up while the tree is
 * built, so a change of language or snapshot shows at the next build.
 */
#include "ui/screens/home/command_screen.hpp"

#include <cstdio>

#include "ai/gguf/settings.hpp"
#include "ai/gguf/status.hpp"
#include "ui/common/language.hpp"
#include "ui/common/relative_time.hpp"
#include "ui/screens/home/ring_gauge.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::home {
namespace {

using common::CommandTarget;
using common::Tr;
using kit::Fill;
using kit::FillPortion;
using kit::Fixed;
using kit::FontWeight;
using El = CommandElement;
namespace icons = theme::icons;
using theme::icon;
using theme::info_ink;
using theme::label;
using theme::mono;
using theme::prose;
using theme::sans;

constexpr std::string_view kDatabaseIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"1.8\">"
    "<ellipse cx=\"12\" cy=\"5.5\" rx=\"7\" ry=\"2.5\"/>"
    "<path d=\"M5 5.5v6c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5v-6M5 11.5v6c0 1.4 3.1 2.5 7 2.5s7-1.1 "
    "7-2.5v-6\"/></svg>";

// Gives an owned string in the current language, because the label and button helpers here take
// their text by value and move it on. The literals in this file list Portuguese first, then
// English, then Chinese, and a new text must keep that order.
std::string t_(const Tr& text) {
    return std::string(common::tr(text));
}

// Wraps the target in the panel's message type, so on_press can take it directly. Which screen a
// target opens is decided in home_update, not here.
home::CathedralCommandMessage go(CommandTarget target) {
    return home::command_msg::Go{target};
}

El heading(const theme::ThemePalette& pal, std::string text, float size) {
    return label(std::move(text), size, sans(FontWeight::Bold), pal.text);
}

El pill(std::string text, kit::Color ink, kit::ContainerStyle style) {
    return kit::container(label(std::move(text), 11, mono(FontWeight::Medium), ink))
        .padding({4, 10})
        .style(style);
}

El divider() {
    return kit::container(kit::space()).width(Fill).height(Fixed(1)).style(theme::hairline_rule);
}

// The caller formats the value, so counts, ratios such as 3/5 and dollar amounts share one layout.
El figure_tile(const theme::ThemePalette& pal, std::string name, std::string value,
               kit::Color color) {
    return kit::column(label(std::move(name), 11, mono(), pal.text_soft),
                       label(std::move(value), 18, sans(FontWeight::Bold), color))
        .spacing(4);
}

// The portion is cut to a whole number, so 2.5 would act as 2 and anything between 0 and 1 as 0.
// Pass whole shares of at least 1; the shares of the cards in a row are relative to each other.
El card(El body, float portion) {
    return kit::container(std::move(body))
        .padding(24)
        .width(FillPortion(static_cast<uint16_t>(portion)))
        .style(theme::panel_card);
}

// Shown while a check is running or once something usable was found. The index arrives already
// computed in the snapshot: the percentages in the text below only describe it, so they must be
// changed along with the calculation. The checking flag goes to the ring together with the index,
// so the gauge can tell a provisional figure from a settled one.
El sovereignty_card(const theme::ThemePalette& pal, const common::SovereigntySnapshot& s, float t) {
    El ring =
        kit::container(ring_gauge_view(RingGauge{static_cast<float>(s.index), t, s.checking}, 230))
            .width(Fill)
            .align_x(kit::Align::Center)
            .padding({10, 0});
    return kit::column(
               heading(pal, t_({"Índice de Soberania", "Sovereignty Index", "主权指数"}), 22),
               label(t_({"Sua independência: conexões 40% · modo offline 20% · memória 20% · "
                         "atividade 20%.",
                         "Your independence: connections 40% · offline mode 20% · memory 20% · "
                         "activity 20%.",
                         "您的独立性：连接 40% · 离线模式 20% · 记忆 20% · 活动 20%。"}),
                     13, prose(), pal.text_muted)
                   .width(Fill),
               std::move(ring), divider(), kit::space().height(Fixed(14)),
               kit::row(
                   figure_tile(pal, t_({"SESSÕES / 24H", "SESSIONS / 24H", "会话 / 24小时"}),
                               std::to_string(s.sessions24h), pal.accent),
                   figure_tile(pal, t_({"VEREDICTO DO ORÁCULO", "ORACLE VERDICT", "预言机裁定"}),
                               "—", info_ink(pal)),
                   figure_tile(pal, "BRAINS",
                               std::to_string(s.live_brains) + "/" + std::to_string(s.total_brains),
                               pal.text))
                   .spacing(16))
        .spacing(6)
        .width(Fill);
}

El outline_button(const theme::ThemePalette& pal, std::string text,
                  home::CathedralCommandMessage m) {
    // Copied before the label takes text by move; reading text afterwards for the name would find
    // a moved-from string.
    std::string name = text;
    return kit::button(label(std::move(text), 11, mono(FontWeight::Medium), pal.accent))
        .padding({8, 14})
        .style(theme::accent_outline_pill)
        .name(std::move(name))
        .on_press(std::move(m));
}

// The first-run card, shown when a settled snapshot found no key and no local model and the keys
// have really been read. It replaces the sovereignty card in the same slot.
El start_card(const theme::ThemePalette& pal) {
    struct Step {
        const char* number;
        Tr title, hint, button;
        CommandTarget target;
    };
    // Steps 1 and 2 both open the Brains screen, since a key and a local model are each set up
    // there; step 3 goes straight to the chat. Each entry follows the field order of Step, with
    // the three texts as title, hint and button.
    const Step steps[] = {
        {"1",
         {"Cole uma chave de IA", "Paste an AI key", "粘贴 AI 密钥"},
         {"OpenAI, Claude, Gemini, Kimi, GLM… qualquer uma serve",
          "OpenAI, Claude, Gemini, Kimi, GLM… any will work",
          "OpenAI、Claude、Gemini、Kimi、GLM… 任何一个都可以"},
         {"ABRIR BRAINS", "OPEN BRAINS", "打开大脑"},
         CommandTarget::Brains},
        {"2",
         {"…ou use um modelo 100% local", "…or use a 100% local model", "…或使用 100% 本地模型"},
         {"procure um .gguf no disco — grátis, offline, privado",
          "find a .gguf on disk — free, offline, private", "在磁盘上查找 .gguf — 免费、离线、私密"},
         {"PROCURAR", "FIND", "查找"},
         CommandTarget::Brains},
        {"3",
         {"Converse", "Chat", "聊天"},
         {"a memória aprende e a economia começa a contar sozinha",
          "memory learns and savings start counting on their own", "记忆学习，节省自动累积"},
         {"CONVERSAR", "CHAT", "对话"},
         CommandTarget::Chat},
    };
    std::vector<El> parts;
    parts.push_back(
        heading(pal, t_({"Comece em 2 minutos", "Start in 2 minutes", "2 分钟开始"}), 22));
    parts.push_back(
        label(t_({"O Tarnvik fala com as IAs pelas SUAS chaves — ou roda 100% offline "
                  "com um modelo do seu disco.",
                  "Tarnvik talks to AIs using YOUR keys — or runs 100% offline with a "
                  "model on your disk.",
                  "Tarnvik 使用您的密钥与 AI 对话 — 或使用您磁盘上的模型 100% 离线运行。"}),
              13, prose(), pal.text_muted)
            .width(Fill));
    parts.push_back(kit::space().height(Fixed(18)));
    // The bound is written out and must follow the number of entries in steps. The gap is added
    // before each step but the first, so three steps get two gaps and none trails after the last.
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) parts.push_back(kit::space().height(Fixed(10)));
        const auto& st = steps[i];
        // Fixed at 30 by 30 with the digit centred, so the texts beside the badges start at the
        // same place in every step.
        El badge = kit::container(label(st.number, 13, mono(FontWeight::Medium), pal.text_muted))
                       .width(Fixed(30))
                       .height(Fixed(30))
                       .align_x(kit::Align::Center)
                       .align_y(kit::Align::Center)
                       .style(theme::neutral_pill);
        parts.push_back(kit::row(std::move(badge),
                                 kit::column(label(t_(st.title), 13, sans(), pal.text),
                                             label(t_(st.hint), 11, mono(), pal.text_soft))
                                     .spacing(2)
                                     .width(Fill),
                                 outline_button(pal, t_(st.button), go(st.target)))
                            .spacing(12)
                            .align_items(kit::Align::Center)
                            .width(Fill));
    }
    return kit::column(std::move(parts)).spacing(4).width(Fill);
}

// In place of the start card while the keys are not read: what the Brains cards say (the
// keys are being read, or the keyring did not answer), and the way to the Brains screen.
El keys_unread_card(const theme::ThemePalette& pal, const common::KeysRead& keys) {
    // Offers the Brains screen but no setup steps: with the keys unread, telling the user to paste
    // one could be wrong, as a key may already be stored.
    return kit::column(
               heading(pal, t_(common::unknown_key_badge(keys)), 22),
               label(common::keys_state_text(keys).str(), 13, prose(), pal.text_muted).width(Fill),
               kit::space().height(Fixed(18)),
               outline_button(pal, t_({"ABRIR BRAINS", "OPEN BRAINS", "打开大脑"}),
                              go(CommandTarget::Brains)))
        .spacing(4)
        .width(Fill);
}

// The two flags only add a LIVE mark, generating to the chat and researching to the Scriptorium.
// The buttons work the same with or without it, so a press during a running answer still opens the
// chat.
El quick_actions(const theme::ThemePalette& pal, bool generating, bool researching) {
    struct Action {
        std::string_view icon;
        Tr title, subtitle;
        bool live;
        CommandTarget target;
    };
    // The order here is the order on screen. The entries are positional, so the flag stands
    // between the texts and the target. The icons are views over constant text that outlives the
    // call, which is why Action can hold them without a copy.
    const Action actions[] = {
        {icons::kPeople,
         {"Conversar", "Chat", "对话"},
         {"chat com roteamento tier-0 + memória", "chat with tier-0 routing + memory",
          "使用 tier-0 路由 + 记忆聊天"},
         generating,
         CommandTarget::Chat},
        {icons::kHub,
         {"Sala do Conselho", "Council Room", "议事厅"},
         {"deliberação multi-IA · voto ≥80%", "multi-AI deliberation · vote ≥80%",
          "多 AI 审议 · 投票 ≥80%"},
         false,
         CommandTarget::Council},
        {icons::kBook,
         {"Encomendar pesquisa", "Order research", "委托研究"},
         {"Scriptorium · pipeline multi-camada", "Scriptorium · multi-layer pipeline",
          "Scriptorium · 多层流水线"},
         researching,
         CommandTarget::Scriptorium},
        {icons::kHub,
         {"Gerenciar brains", "Manage brains", "管理大脑"},
         {"chaves, modelos e testes reais", "keys, models and real tests", "密钥、模型和实际测试"},
         false,
         CommandTarget::Brains},
        {kDatabaseIcon,
         {"Memória Zuveza", "Zuveza Memory", "Zuveza 记忆"},
         {"recall, sedimentação e economia", "recall, sedimentation and savings",
          "召回、沉淀和节省"},
         false,
         CommandTarget::Zuveza},
    };
    std::vector<El> parts;
    parts.push_back(heading(pal, t_({"Ações rápidas", "Quick actions", "快速操作"}), 16));
    parts.push_back(kit::space().height(Fixed(14)));
    // As in the start card, the bound must be kept equal to the number of entries: a sixth action
    // would not show until it is raised, and a removed one would make the loop read past the
    // array.
    for (size_t i = 0; i < 5; ++i) {
        if (i > 0) parts.push_back(kit::space().height(Fixed(8)));
        const auto& a = actions[i];
        // Built as a vector because the LIVE pill is optional: a row has three parts without it
        // and four with it.
        std::vector<El> row;
        row.push_back(kit::container(icon(a.icon, 15, pal.accent))
                          .width(Fixed(34))
                          .height(Fixed(34))
                          .align_x(kit::Align::Center)
                          .align_y(kit::Align::Center)
                          .style(theme::accent_box));
        row.push_back(kit::column(label(t_(a.title), 13, sans(), pal.text),
                                  label(t_(a.subtitle), 11, mono(), pal.text_soft))
                          .spacing(2)
                          .width(Fill));
        // Added after the text column, which fills the spare width, so the pill sits next to the
        // arrow and the title keeps its place.
        if (a.live)
            row.push_back(pill(t_({"AO VIVO", "LIVE", "实时"}), pal.accent, theme::accent_pill));
        row.push_back(label(">", 13, mono(FontWeight::Medium), pal.accent));
        parts.push_back(
            kit::button(
                kit::row(std::move(row)).spacing(12).align_items(kit::Align::Center).width(Fill))
                .padding({10, 12})
                .width(Fill)
                .style(theme::surface_button)
                .name(t_(a.title))
                .on_press(go(a.target)));
    }
    return kit::column(std::move(parts)).width(Fill);
}

// ready chooses only the pill's colours; the wording comes from the caller. Pass a text that
// agrees with the flag, or the row would show, say, an accent pill saying that there is no model.
El state_row(const theme::ThemePalette& pal, std::string title, std::string detail,
             std::string state_text, bool ready) {
    return kit::row(kit::column(label(std::move(title), 13, sans(), pal.text),
                                label(std::move(detail), 11, mono(), pal.text_soft).width(Fill))
                        .spacing(2)
                        .width(Fill),
                    ready ? pill(std::move(state_text), pal.accent, theme::accent_pill)
                          : pill(std::move(state_text), pal.text_muted, theme::neutral_pill))
        .spacing(10)
        .align_items(kit::Align::Center)
        .width(Fill);
}

// Draws on two sources: the snapshot says whether the model is ready, while local gives the
// configured path, the label and the status line. They can be out of step for a moment, as the
// snapshot is only refreshed by a poll.
El local_card(const theme::ThemePalette& pal, const common::SovereigntySnapshot& s,
              const ai::gguf::LocalModelFacts& local) {
    const bool configured = local.model_path.has_value();
    // Readiness is tested first, so it wins whatever the path says. Otherwise a configured path
    // gives UNTESTED and no path gives NO MODEL. A path chosen just after a poll therefore reads
    // UNTESTED until a later snapshot reports the model ready.
    const std::string model_state = s.gguf_ready
                                        ? t_({"PRONTO · GRÁTIS", "READY · FREE", "就绪 · 免费"})
                                    : configured ? t_({"NÃO TESTADO", "UNTESTED", "未测试"})
                                                 : t_({"SEM MODELO", "NO MODEL", "无模型"});
    return kit::column(
               heading(pal, t_({"Soberania local", "Local sovereignty", "本地主权"}), 16),
               kit::space().height(Fixed(4)),
               label(t_({"Inferência no seu disco — funciona sem nenhuma nuvem.",
                         "Inference on your disk — works without any cloud.",
                         "在您的磁盘上进行推理 — 无需任何云即可工作。"}),
                     12, prose(), pal.text_soft)
                   .width(Fill),
               kit::space().height(Fixed(14)),
               state_row(pal,
                         t_({"Modelo local · llama.cpp embutido",
                             "Local model · embedded llama.cpp", "本地模型 · 嵌入式 llama.cpp"}),
                         local.label + " · " + local.status_line, model_state, s.gguf_ready),
               kit::space().height(Fixed(10)),
               state_row(pal, "Nimbrel · compact student",
                         t_({"ruvuze nativo C++ · roda embutido",
                             "native C++ ruvuze · runs embedded", "原生 C++ 内核 · 嵌入式运行"}),
                         s.nimbrel_ready ? t_({"PRONTA", "READY", "就绪"})
                                         : t_({"SEM ARTIFACT", "NO ARTIFACT", "无构件"}),
                         s.nimbrel_ready))
        .width(Fill);
}

// One token count feeds two of the tiles: 2500000 saved tokens show as 2.5M and, at 15 dollars per
// million, as $37.50. The caption under the tiles states that rate and the chars/4 estimate as
// fixed text.
El memory_card(const theme::ThemePalette& pal, const common::SovereigntySnapshot& s) {
    El body =
        kit::column(
            kit::row(heading(pal, t_({"Memória & economia", "Memory & savings", "记忆与节省"}), 16),
                     kit::horizontal_space(), pill("ZUVEZA", info_ink(pal), theme::info_pill))
                .align_items(kit::Align::Center)
                .width(Fill),
            kit::space().height(Fixed(14)),
            kit::row(
                figure_tile(pal, t_({"MEMÓRIAS VIVAS", "LIVE MEMORIES", "活跃记忆"}),
                            std::to_string(s.zuveza_alive), pal.accent),
                figure_tile(pal,
                            t_({"TOKENS EVITADOS (EST.)", "EST. TOKENS AVOIDED", "估算避免的令牌"}),
                            short_token_count(s.saved_tokens), info_ink(pal)),
                figure_tile(pal, t_({"CENÁRIO FRONTIER", "FRONTIER SCENARIO", "前沿模型情景"}),
                            frontier_dollars(s.saved_tokens), pal.accent))
                .spacing(16),
            kit::space().height(Fixed(10)),
            label(t_({"estimativa chars/4; USD contrafactual a $15/MTok de entrada, não é fatura "
                      "do provedor",
                      "chars/4 estimate; counterfactual USD at $15/input MTok, not a provider bill",
                      "按 chars/4 估算；美元为每百万输入令牌 $15 的反事实情景，并非供应商账单"}),
                  11, mono(), pal.text_soft)
                .width(Fill))
            .width(Fill);
    // The whole card is the button, so it cannot go through card(). It sets the same padding of 24
    // and its own share of 3 here, and both have to be kept in line with the card beside it.
    return kit::button(std::move(body))
        .padding(24)
        .width(FillPortion(3))
        .style(theme::surface_button)
        .name(t_({"Memória & economia", "Memory & savings", "记忆与节省"}))
        .on_press(go(CommandTarget::Zuveza));
}

// Entries appear in the order given, without sorting or a limit here, so whoever fills the panel's
// activity decides both. Ages are measured against now_unix, the one time passed in for the whole
// list.
El activity_card(const theme::ThemePalette& pal, const std::vector<common::LedgerEntry>& activity,
                 int64_t now_unix) {
    std::vector<El> parts;
    parts.push_back(
        kit::row(heading(pal, t_({"Atividade recente", "Recent activity", "最近活动"}), 16),
                 kit::horizontal_space(),
                 pill(t_({"SESSÕES E EVENTOS", "SESSIONS & EVENTS", "会话与事件"}), pal.text_muted,
                      theme::neutral_pill))
            .align_items(kit::Align::Center)
            .width(Fill));
    parts.push_back(kit::space().height(Fixed(10)));
    // An empty list gets this hint in place of rows, and the loop below then adds nothing. A load
    // that failed as a whole also leaves the list empty, so the hint can show in that case too.
    if (activity.empty()) {
        parts.push_back(kit::container(label(t_({"Nada ainda — suas sessões e atividades aparecem "
                                                 "aqui.",
                                                 "Nothing yet — your sessions and activity will "
                                                 "show up here.",
                                                 "尚无内容 — 您的会话和活动将显示在此处。"}),
                                             12, prose(), pal.text_soft))
                            .padding({18, 4}));
    }
    // A rule goes before each entry but the first, so three entries are parted by two rules and a
    // single entry has none.
    for (size_t i = 0; i < activity.size(); ++i) {
        if (i > 0) parts.push_back(divider());
        const auto& e = activity[i];
        parts.push_back(
            kit::container(kit::row(kit::column(label(e.title.str(), 13, prose(), pal.text),
                                                label(e.sub, 11, mono(), pal.text_soft))
                                        .spacing(3)
                                        .width(Fill),
                                    label(e.badge, 11, mono(FontWeight::Medium), pal.accent),
                                    label(common::format_relative_time(e.ts, now_unix), 11, mono(),
                                          pal.text_soft))
                               .spacing(16)
                               .align_items(kit::Align::Center)
                               .width(Fill))
                .padding({12, 0})
                .width(Fill));
    }
    // The card stands alone in its place rather than beside another, so its share of 1 has nothing
    // to be weighed against.
    return card(kit::column(std::move(parts)).width(Fill), 1);
}

}  // namespace

// Shortens a count for a tile: 999 stays 999, 1000 becomes 1.0k, 1234 becomes 1.2k and 2500000
// becomes 2.5M. It sits outside the unnamed namespace, as does frontier_dollars, so other files
// can call it.
std::string short_token_count(int64_t tokens) {
    // A negative count is shown as 0. The template argument is spelled out because the literal 0
    // is an int, and std::max would not deduce one type from the two.
    const double v = static_cast<double>(std::max<int64_t>(tokens, 0));
    char buf[32];
    // The count is whole, so above 999999 means from 1000000 on, and above 999 means from 1000 on.
    // The larger unit has to be tested first, since a million passes the second test as well.
    if (v > 999999) {
        std::snprintf(buf, sizeof buf, "%.1fM", v / 1000000.0);
    } else if (v > 999) {
        std::snprintf(buf, sizeof buf, "%.1fk", v / 1000.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    }
    return buf;
}

// Prices the tokens at 15 dollars per million: 1000000 gives $15.00 and 200000 gives $3.00. The
// caption in memory_card quotes the same rate, so change the two together.
std::string frontier_dollars(int64_t tokens) {
    char buf[48];
    // Converting to double before dividing keeps the part below a million; an integer division
    // would turn 200000 tokens into $0.00. Even the largest int64_t needs about 20 characters,
    // well within the buffer.
    std::snprintf(buf, sizeof buf, "$%.2f", static_cast<double>(tokens) / 1000000.0 * 15.0);
    return buf;
}

// Builds the whole tree from its arguments. t is handed on to the ring gauge alone, and now_unix
// to the activity list alone.
CommandElement cathedral_command_view(const home::CommandPanelState& panel,
                                      const ai::gguf::LocalModelFacts& local, bool dark,
                                      bool generating, bool researching, float t,
                                      int64_t now_unix) {
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    const auto& s = panel.snapshot;
    // The status depends on the checking flag alone: NOMINAL says that the last snapshot settled,
    // even if it found no key and no model.
    El header =
        kit::column(
            heading(pal, t_({"Início", "Home", "首页"}), 34),
            kit::row(label(t_({"STATUS DO SISTEMA:", "SYSTEM STATUS:", "系统状态："}), 12, mono(),
                           pal.text_muted),
                     s.checking ? label("CHECKING", 12, mono(FontWeight::Medium), info_ink(pal))
                                : label("NOMINAL", 12, mono(FontWeight::Medium), pal.accent))
                .spacing(6))
            .spacing(6);
    // True only when a settled snapshot found no local model, no key and no Nimbrel. A running
    // check counts as not bare, so a fresh panel opens on the ring instead of flashing the start
    // card before the first load is in.
    const bool bare = !(s.gguf_ready || s.has_any_key || s.nimbrel_ready || s.checking);
    // Nothing found is nothing configured only once the keys are read.
    El start = !bare               ? sovereignty_card(pal, s, t)
               : panel.keys.read() ? start_card(pal)
                                   : keys_unread_card(pal, panel.keys);
    // The lead card and the quick actions share the width 3 to 2. All three choices for the lead
    // card go through the same card() call, so the row keeps its shape when one replaces another.
    El first =
        kit::row(card(std::move(start), 3), card(quick_actions(pal, generating, researching), 2))
            .spacing(20)
            .width(Fill);
    // The shares are turned round to 2 and 3 here. memory_card carries its own 3, so changing this
    // row's split means editing that function as well.
    El second =
        kit::row(card(local_card(pal, s, local), 2), memory_card(pal, s)).spacing(20).width(Fill);
    return kit::container(kit::column(std::move(header), kit::space().height(Fixed(20)),
                                      std::move(first), kit::space().height(Fixed(20)),
                                      std::move(second), kit::space().height(Fixed(20)),
                                      activity_card(pal, panel.activity, now_unix),
                                      kit::space().height(Fixed(12)))
                              .width(Fill))
        .padding(4)
        .width(Fill);
}

}  // namespace tarnvik::ui::home
