/*
 * Builds the Settings screen's element tree from a `SettingsViewInput`. `config_view` picks the
 * palette and stacks a header over six sections, each put into a titled card by `settings_section`
 * and filled with rows from the small builders above it. Buttons and switches change nothing
 * themselves: they carry a `SettingsMessage`, `settings_update` acts on it, and the next build
 * shows the result. The language is the exception to the input: it is read from the process-wide
 * setting while the tree is built.
 */
#include "ui/screens/settings/view.hpp"

#include <cmath>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/provider_models.hpp"
#include "ui/screens/settings/controls.hpp"
#include "ui/screens/settings/jobs.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::settings {
namespace {

using common::Tr;
using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
using El = SettingsElement;
using Input = SettingsViewInput;
namespace msg = settings_msg;
namespace icons = theme::icons;
using theme::HeaderBadge;
using theme::icon_tile;
using theme::label;
using theme::model_ink;
using theme::mono;
using theme::prose;
using theme::sans;
using theme::section_card;

// A panel outline with a divider and a left-pointing chevron.
constexpr std::string_view kSidebarIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"#000\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"1.8\">"
    "<rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\"/><path d=\"M9 3v18M16 9l-3 3 3 "
    "3\"/></svg>";

// Picks the text for the language in force now and returns a string of its own. The tree therefore
// keeps the language it was built in, and a change of language shows only once the view is built
// again.
std::string t(const Tr& text) {
    return std::string(common::tr(text));
}

// The frame the sections share: the title in small soft type, a gap of 12, then the content. The
// inner column and the card both fill the width, so rows that fill can reach the card's inner
// edge.
El settings_section(const theme::ThemePalette& p, std::string title, El content) {
    return kit::container(
               kit::column(label(std::move(title), 11, mono(FontWeight::Medium), p.text_soft),
                           kit::space().height(Fixed(12)), std::move(content))
                   .width(Fill))
        .padding({16, 18})
        .width(Fill)
        .style(theme::panel_card);
}

El action_button(std::string text, kit::Padding padding, kit::ButtonStyle style, float size,
                 SettingsMessage message) {
    // `text` is copied into the label and used again as the button's name, so it must not be moved
    // in the first use. The label does not wrap, which keeps the button to one line in each
    // language.
    El b =
        kit::button(
            kit::text(text).size(size).font(mono(FontWeight::Medium)).line_height(1.3f).wrap(false))
            .padding(padding)
            .style(style)
            .name(text);
    return std::move(b).on_press(std::move(message));
}

El settings_icon_card(const theme::ThemePalette& p, std::string_view svg, std::string title,
                      std::string status, std::string button_label,
                      std::optional<SettingsMessage> message) {
    // A vector, because the number of parts depends on `message`: without one the card has only
    // its icon and words, and `button_label` goes unused. The words take the width left over,
    // which pushes the button to the right edge.
    std::vector<El> parts;
    parts.push_back(icon_tile(p, svg, true));
    parts.push_back(kit::column(label(std::move(title), 13, sans(FontWeight::Bold), p.text),
                                label(std::move(status), 12, prose(), p.text_muted))
                        .spacing(3)
                        .width(Fill));
    if (message) {
        parts.push_back(action_button(std::move(button_label), {8, 14}, theme::info_outline_button,
                                      11, std::move(*message)));
    }
    return kit::row(std::move(parts)).spacing(14).align_items(kit::Align::Center).width(Fill);
}

El settings_toggle_row(const theme::ThemePalette& p, std::string title, std::string description,
                       bool value, std::function<SettingsMessage(bool)> on_change) {
    // The title is copied here and moved into the toggle's name below, so this column has to be
    // built first.
    El words = kit::column(label(title, 13, sans(FontWeight::Bold), p.text),
                           label(std::move(description), 12, prose(), p.text_muted))
                   .spacing(3)
                   .width(Fill);
    // The switch shows `value` as the state has it and keeps none of its own here. A press passes
    // the new position to `on_change`, which wraps it in the message for that setting.
    El toggle = kit::toggler(value)
                    .size(20)
                    .spacing(10)
                    .style(theme::switch_style)
                    .name(std::move(title))
                    .on_toggle(std::move(on_change));
    return kit::row(std::move(words), std::move(toggle))
        .spacing(12)
        .align_items(kit::Align::Center)
        .width(Fill);
}

// The key column has a fixed width, so the values of all rows start at the same place however long
// the keys are; the value takes the rest.
El settings_info_row(const theme::ThemePalette& p, std::string key, std::string value) {
    return kit::row(label(std::move(key), 12, mono(), p.text_soft).width(Fixed(150)),
                    label(std::move(value), 12, mono(), p.text_muted).width(Fill))
        .spacing(10)
        .width(Fill);
}

El language_button(common::UiLanguage lang, std::string text) {
    // The language in force gets the filled style, the others the outline. The current one can be
    // pressed too and sends `LangSelected` like the rest, which writes the setting again. `text`
    // is shown as given, not translated, so each button reads the same in every language.
    const bool current = common::current_ui_language() == lang;
    return kit::button(kit::text(text).size(12).font(mono(FontWeight::Medium)).line_height(1.3f))
        .padding({8, 18})
        .style(current ? theme::primary_button : theme::info_outline_button)
        .name(text)
        .on_press(SettingsMessage{msg::LangSelected{lang}});
}

El appearance(const Input& s, const theme::ThemePalette& p) {
    // The sidebar's width is a fraction while it is dragged or scaled, but the line shows whole
    // pixels: 279.6 reads as "280px".
    const long width = std::lround(s.sidebar_width);
    // The theme card's status names the theme in use and its button the one a press leads to: with
    // `dark_theme` set, English offers "SWITCH TO LIGHT". The message carries no target, since the
    // shell does the switching; the width reset is likewise passed on to the shell by the update.
    return settings_section(
        p, t({"APARÊNCIA", "APPEARANCE", "外观"}),
        kit::column(
            settings_icon_card(
                p, icons::kSun, "Tema",
                s.dark_theme ? "Hiper-Menta (escuro) ativo" : "Hyper-Mint (claro, soft sage) ativo",
                s.dark_theme ? t({"MUDAR PARA CLARO", "SWITCH TO LIGHT", "切换亮色模式"})
                             : t({"MUDAR PARA ESCURO", "SWITCH TO DARK", "切换暗色模式"}),
                SettingsMessage{msg::ToggleTheme{}}),
            settings_icon_card(
                p, kSidebarIcon, "Menu lateral",
                t({"Largura atual", "Current width", "当前宽度"}) + ": " + std::to_string(width) +
                    "px · " +
                    t({"arraste o divisor para ajustar · colapse pelo botão no topo do menu",
                       "drag the divider to adjust · collapse with the button at the top of the "
                       "menu",
                       "拖动分隔条调整 · 用菜单顶部的按钮折叠"}),
                t({"Resetar largura", "Reset width", "重置宽度"}),
                SettingsMessage{msg::ResetSidebarWidth{}}))
            .spacing(10)
            .width(Fill));
}

// Takes no view input: `language_button` asks for the language in force itself. The sentence fills
// the row, so the three buttons stand together at the right edge.
El language(const theme::ThemePalette& p) {
    return settings_section(
        p, t(kLanguageTitle),
        kit::row(label(t({"A interface inteira muda na hora — a escolha fica salva.",
                          "The whole interface switches instantly — your choice is saved.",
                          "界面立即切换 — 选择将保存。"}),
                       13, prose(), p.text_muted)
                     .width(Fill),
                 language_button(common::UiLanguage::Pt, "Português"),
                 language_button(common::UiLanguage::En, "English"),
                 language_button(common::UiLanguage::Zh, "中文"))
            .spacing(10)
            .align_items(kit::Align::Center)
            .width(Fill));
}

// Each switch takes its position from the input, so when a failed write makes the update put a
// stored value back, the switch follows at the next build. The titles are the constants
// `setting_control_label` returns, which keeps the name in an error message the same as the one on
// screen. Each lambda only wraps the new position in its own message type; swapping two of them
// would store a switch under another's key.
El savings(const Input& s, const theme::ThemePalette& p) {
    return settings_section(
        p, t({"ECONOMIA", "SAVINGS", "节省"}),
        kit::column(
            settings_toggle_row(
                p, t(kCascadeTitle),
                t({"Perguntas simples vão para o brain barato; complexas para o frontier. Errou o "
                   "tom? Um clique em ESCALAR refaz no mais forte. Desligada, o roteamento tier-0 "
                   "decide sozinho.",
                   "Simple questions go to cheap brain; complex to frontier. Wrong tone? One "
                   "click ESCALATE redoes with stronger. Off, tier-0 routing decides alone.",
                   "简单问题使用廉价大脑；复杂问题使用前沿模型。语气不对？点击升级用更强模型重新生"
                   "成。关闭时，tier-0 路由自动决定。"}),
                s.cascade_enabled,
                [](bool on) { return SettingsMessage{msg::CascadeToggled{on}}; }),
            settings_toggle_row(
                p, t(kEconomyTitle),
                t({"Pede respostas densas, sem preâmbulos nem cortesias — output custa ~5× o "
                   "input em modelos frontier. Nunca trunca nem omite substância.",
                   "Asks for dense answers, no preamble or courtesy — output costs ~5× input on "
                   "frontier models. Never truncates or omits substance.",
                   "要求简洁回答，无前言或客套 — 前沿模型输出成本约为输入的 5 "
                   "倍。从不截断或省略内容。"}),
                s.economy_output, [](bool on) { return SettingsMessage{msg::EconomyToggled{on}}; }),
            settings_toggle_row(
                p, t(kPixelPackTitle),
                t({"Na rota Anthropic, prosa volumosa vira PNG (tokens de imagem são mais baratos "
                   "no Claude). Código, chaves e números ficam texto literal — sem risco de "
                   "corromper. Só empacota quando lucra ≥25%.",
                   "On Anthropic route, verbose prose becomes PNG (image tokens cheaper on "
                   "Claude). Code, keys and numbers stay literal text — no corruption risk. Only "
                   "packs when saves ≥25%.",
                   "在 Anthropic 路由中，冗长散文转为 PNG（Claude "
                   "图像令牌更便宜）。代码、密钥和数字保持文字 — 无损坏风险。仅在节省 ≥25% "
                   "时打包。"}),
                s.pixelpack, [](bool on) { return SettingsMessage{msg::PixelPackToggled{on}}; }))
            .spacing(12)
            .width(Fill));
}

// Width of the badge column in `provider_row`. The name and model columns share what is left
// equally: in a row of 800, taking off 180 and two gaps of 10 leaves 600, so 300 each. A longer
// badge text in any language needs this raised, as the badge does not wrap.
constexpr float kBadgeColumn = 180;

// `keys` for a row whose key is read from the keyring: without it found, the row says the
// keys are being read or went unanswered until they are read.
El provider_row(const theme::ThemePalette& p, std::string name, std::string model, bool configured,
                const common::KeysRead* keys = nullptr) {
    // Seen only when `configured` is false. With no `keys`, or with the keys already read, a
    // missing key is certain and the badge says "NO KEY"; with the keys still unread,
    // `unknown_key_badge` chooses the text, so that a key not read yet is not reported as absent.
    const common::Tr missing = keys && !keys->read() ? common::unknown_key_badge(*keys)
                                                     : common::Tr{"SEM CHAVE", "NO KEY", "无密钥"};
    El badge =
        kit::container(label(configured ? t({"CONFIGURADO", "CONFIGURED", "已配置"}) : t(missing),
                             11, mono(FontWeight::Medium), configured ? p.accent : p.text_muted)
                           .wrap(false))
            .padding({4, 10})
            .style(configured ? theme::accent_pill : theme::neutral_pill);
    // Name, model and badge, in the same proportions for each provider, so the rows line up like a
    // table without sharing a layout. The name is dimmed with the badge when the provider is not
    // configured.
    return kit::row(
               label(std::move(name), 13, prose(), configured ? p.text : p.text_muted)
                   .width(kit::FillPortion(2)),
               label(std::move(model), 11, mono(), model_ink(p)).width(kit::FillPortion(2)),
               // Badges of every width end at the same edge, so the model column lines
               // up; the column holds the longest whole ("KEYRING DID NOT ANSWER").
               kit::container(std::move(badge)).width(Fixed(kBadgeColumn)).align_x(kit::Align::End))
        .spacing(10)
        .align_items(kit::Align::Center)
        .width(Fill);
}

// One row per provider, in a fixed order. Only whether a key is present is passed on, as a bool,
// so the text of a key never enters the element tree.
El providers(const Input& s, const theme::ThemePalette& p) {
    const auto& c = s.credentials;
    std::vector<El> rows;
    // Points into the input and is used only while the rows are built; `provider_row` does not
    // keep it.
    const common::KeysRead* keys = &s.keys;
    rows.push_back(
        provider_row(p, "Moonshot (código)", c.moonshot_model, c.moonshot_key.has_value(), keys));
    rows.push_back(provider_row(p, "ZAI (geral)", c.zai_model, c.zai_key.has_value(), keys));
    rows.push_back(
        provider_row(p, "OpenAI (fallback)", c.openai_model, c.openai_key.has_value(), keys));
    // The model comes from `ai::provider_model` by the provider's name, here and for Gemini, where
    // the rows above take it from the credentials.
    rows.push_back(provider_row(p, "Anthropic (scriptorium)", ai::provider_model("anthropic"),
                                c.anthropic_key.has_value(), keys));
    rows.push_back(provider_row(p, "Gemini (scriptorium)", ai::provider_model("gemini"),
                                c.gemini_key.has_value(), keys));
    // The hosted service's token is a keyring key as the others are, but without its URL
    // (a setting, known before any key is read) the service cannot be configured at all.
    rows.push_back(provider_row(p, "Nimbrel (hospedada)", c.hosted_model,
                                c.hosted_url.has_value() && c.hosted_token.has_value(),
                                c.hosted_url ? keys : nullptr));
    // Depends on a folder, not on the keyring, so no `keys` are passed: the badge does not wait
    // for the keys and is settled as soon as the folder is known or absent.
    rows.push_back(provider_row(p, "Nimbrel Compact (P&D local)", "nimbrel-compact-local",
                                c.student_artifact_dir.has_value()));
    rows.push_back(kit::space().height(Fixed(6)));
    rows.push_back(label(t({"Detalhe técnico: as chaves ficam no cofre do sistema — a aba IAs & "
                            "Chaves cuida disso por você.",
                            "Technical detail: keys live in the system vault — the AIs & Keys tab "
                            "handles it for you.",
                            "技术细节：密钥保存在系统密钥库中 — IAs & Chaves 标签页会为您处理。"}),
                         11, mono(), p.text_soft));
    return settings_section(p, t({"PROVEDORES", "PROVIDERS", "供应商"}),
                            kit::column(std::move(rows)).spacing(8).width(Fill));
}

El system(const Input& s, const theme::ThemePalette& p) {
    // Facts of the file system come from the shell (a job loads them when the screen opens).
    std::string db_path = s.db_path ? *s.db_path : t({"indisponível", "unavailable", "不可用"});
    // The folder's path as configured, or a line naming the variable that is not set; the provider
    // row for the local model tests the same field, so the two agree.
    std::string student = s.credentials.student_artifact_dir
                              ? *s.credentials.student_artifact_dir
                              : t({"NIMBREL_ARTIFACT_DIR não definido",
                                   "NIMBREL_ARTIFACT_DIR not set", "未设置 NIMBREL_ARTIFACT_DIR"});
    // The engine row has three states. Until the facts job has reported it shows "…", so that a
    // search still running does not read as a missing engine; after that `engine_status_text`
    // gives either the path found or the place to put the engine. The values are plain strings by
    // now, so building this section touches no files.
    return settings_section(
        p, t({"SISTEMA", "SYSTEM", "系统"}),
        kit::column(
            settings_info_row(p, t({"Versão", "Version", "版本"}), "v1.0.8 · C++20 · Qt"),
            settings_info_row(p, "Banco de dados", std::move(db_path)),
            settings_info_row(p, "Artifact Nimbrel", std::move(student)),
            settings_info_row(p, t({"Engine de imagem", "Image engine", "图像引擎"}),
                              s.facts_loaded ? engine_status_text(s.engine_path, s.engine_candidate)
                                             : std::string("…")),
            settings_info_row(p, t({"Animações", "Animations", "动画"}),
                              "pausam automaticamente quando a janela perde o foco"))
            .spacing(8)
            .width(Fill));
}

// The button only sends `ExportDiagnostics`; the update turns it into a request to the shell, and
// the outcome comes back through the input as `diagnostics_status`.
El support(const Input& s, const theme::ThemePalette& p) {
    std::vector<El> parts;
    parts.push_back(
        label(t({"Exporte um retrato técnico para suporte. O relatório nunca inclui chaves, "
                 "URLs, caminhos completos, prompts nem memórias.",
                 "Export a technical snapshot for support. The report never includes keys, URLs, "
                 "full paths, prompts or memories.",
                 "导出技术支持技术快照。报告从不包含密钥、URL、完整路径、提示词或记忆。"}),
              12, prose(), p.text_muted)
            .width(Fill));
    parts.push_back(action_button(
        t({"Exportar relatório seguro", "Export safe report", "导出安全报告"}), {9, 16},
        theme::info_outline_button, 11, SettingsMessage{msg::ExportDiagnostics{}}));
    // Added only when there is a status, so that before an export the card has no empty line and
    // no extra gap under the button.
    if (s.diagnostics_status)
        parts.push_back(label(*s.diagnostics_status, 11, mono(), p.text_soft));
    return settings_section(p, t({"SUPORTE E PRIVACIDADE", "SUPPORT & PRIVACY", "支持与隐私"}),
                            kit::column(std::move(parts)).spacing(10).width(Fill));
}

}  // namespace

// The palette is chosen once here and handed to each builder, so that a single build cannot mix
// the two themes. The sections only read the input, so the order in which the column's arguments
// are evaluated does not matter; the order on screen is that of the list.
SettingsElement config_view(const SettingsViewInput& s) {
    const auto& p = s.dark_theme ? theme::kDarkPalette : theme::kLightPalette;
    El header = section_card(p, t({"Configurações", "Settings", "设置"}),
                             "Aparência, provedores e sistema — controles reais do ruvuze",
                             HeaderBadge{"CONFIG", theme::neutral_pill, false});
    // Makes a new spacer at each call, because an element is moved into the column and cannot be
    // placed twice.
    auto gap = [](float px) -> El { return kit::space().height(Fixed(px)); };
    // Fills the space it is given up to 900: in a space of 700 the screen is 700 wide, in one of
    // 1400 it stops at 900, which keeps the rows from stretching too far apart.
    return kit::column(std::move(header), gap(20), appearance(s, p), gap(16), language(p), gap(16),
                       savings(s, p), gap(16), providers(s, p), gap(16), system(s, p), gap(16),
                       support(s, p))
        .padding(4)
        .max_width(900)
        .width(Fill);
}

}  // namespace tarnvik::ui::settings
