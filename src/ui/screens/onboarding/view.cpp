// The first-run guide (see view.hpp).
#include "ui/screens/onboarding/view.hpp"

#include <algorithm>

#include "ai/gguf/settings.hpp"
#include "ai/gguf/status.hpp"
#include "ai/vram/vram.hpp"
#include "ui/common/language.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::onboarding {
namespace {

using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
namespace om = onboarding_msg;
using common::Tr;
using theme::info_ink;
using theme::label;
using theme::mono;
using theme::prose;
using theme::sans;

// The number of steps, one more than `kLastStep` in update.hpp, as steps count from 0. The clamp,
// the "n / 4" text and the footer of `onboarding_view` use it. A new step needs both constants
// raised, a branch in the choice of the body and a new share of the progress bar.
constexpr unsigned kSteps = 4;
// Every step's body gets the room of the tallest, so the card keeps one size and its
// buttons one place from step to step; a body that needs more scrolls inside it.
constexpr float kBodyHeight = 444;

// Gives the text in the interface language as a string of its own, which the callers can join with
// others or move into a label. Throughout this file the three texts stand in the order Portuguese,
// English, Chinese; a swapped pair would compile and show the wrong language.
std::string t(const Tr& text) {
    return std::string(common::tr(text));
}

// The ink of the small line above each heading: a bright tone on the dark palette and a deep one
// on the light, so that thin 11-point text stands out from the ground in both.
kit::Color accent_ink(const theme::ThemePalette& pal) {
    return pal.is_dark ? kit::Color::rgb8(0, 245, 212) : kit::Color::rgb8(0, 107, 91);
}

// Takes finished strings and not a `Tr`, because the diagnosis passes bodies put together at run
// time, such as the hardware summary. Callers with fixed texts translate them through `t` first.
El onboarding_card(const theme::ThemePalette& pal, std::string title, std::string body) {
    El badge = kit::container(label(std::move(title), 10, mono(FontWeight::Medium), pal.accent))
                   .padding({5, 10})
                   .style(theme::accent_pill);
    return kit::container(
               kit::column(kit::row(std::move(badge)),
                           label(std::move(body), 13, prose(), pal.text_muted).width(Fill))
                   .spacing(12)
                   .width(Fill))
        .padding({11, 13})
        .width(Fill)
        .style(theme::panel_card);
}

El eyebrow(const theme::ThemePalette& pal, const Tr& text) {
    return label(t(text), 11, mono(FontWeight::Medium), accent_ink(pal));
}

// The size is the caller's: 36 on the welcome step and 30 on the other three.
El heading(const theme::ThemePalette& pal, const Tr& text, float size) {
    return label(t(text), size, sans(FontWeight::Bold), pal.text).width(Fill);
}

El paragraph(const theme::ThemePalette& pal, const Tr& text) {
    // Room for two lines: a column gives a wrapping text its one-line height.
    return label(t(text), 14, prose(), pal.text_muted).width(Fill).height(Fixed(40));
}

// Builds the label itself, so the ink comes in beside the style and the caller has to pair them:
// `primary_button` goes with `on_accent`, `info_outline_button` with `info_ink`, and
// `ghost_button` with the muted text colour.
El button(std::string text, float size, kit::Padding pad, kit::ButtonStyle style, kit::Color ink,
          OnboardingMessage m) {
    // Copied before `text` is moved into the label; the control then carries the words it shows as
    // its name, in the same language.
    std::string name = text;
    return kit::button(label(std::move(text), size, mono(FontWeight::Medium), ink))
        .padding(pad)
        .style(style)
        .name(std::move(name))
        .on_press(std::move(m));
}

// The ink for labels on `primary_button`. It runs the other way from `accent_ink`: nearly black on
// the dark palette and white on the light one.
kit::Color on_accent(const theme::ThemePalette& pal) {
    return pal.is_dark ? kit::Color::rgb8(0, 32, 26) : kit::Color::rgb8(255, 255, 255);
}

El welcome(const theme::ThemePalette& pal) {
    // The fixed space adds to the column's own spacing on both sides: 12 + 14 + 12 leaves 38
    // between the paragraph and the first card, against 12 between the cards.
    return kit::column(
               eyebrow(pal, {"SEU TARNVIK, NO SEU CONTROLE", "YOUR TARNVIK, UNDER YOUR CONTROL",
                             "您的 Tarnvik，尽在掌控"}),
               heading(
                   pal,
                   {"Bem-vindo ao beta nativo", "Welcome to the native beta", "欢迎使用原生测试版"},
                   36),
               paragraph(
                   pal,
                   {"Converse com suas IAs, mantenha contexto na memória e execute modelos "
                    "localmente. Este guia valida o essencial sem enviar dados para a "
                    "Varnholt Labs.",
                    "Talk to your AIs, keep context in memory and run models locally. This "
                    "guide checks the essentials without sending any data to Varnholt Labs.",
                    "与您的 AI 对话，在记忆中保持上下文，并在本地运行模型。本指南检查基本要素，"
                    "无需向 Varnholt Labs 发送任何数据。"}),
               kit::space().height(Fixed(14)),
               onboarding_card(pal, t({"LOCAL FIRST", "LOCAL FIRST", "本地优先"}),
                               t({"Banco, memórias e modelos ficam nesta máquina.",
                                  "Database, memories and models stay on this machine.",
                                  "数据库、记忆和模型保留在本机上。"})),
               onboarding_card(pal, t({"ROTAS EXPLÍCITAS", "EXPLICIT ROUTES", "显式路由"}),
                               t({"Você escolhe modelo local, provedor ou roteamento automático.",
                                  "You choose local model, provider, or automatic routing.",
                                  "您选择本地模型、提供商或自动路由。"})),
               onboarding_card(
                   pal, t({"BETA OBSERVÁVEL", "OBSERVABLE BETA", "可观察测试版"}),
                   t({"Falhas e progresso aparecem na interface, sem estados verdes inventados.",
                      "Failures and progress show up in the UI — no invented green states.",
                      "故障和进度显示在界面上 — 没有虚构的绿色状态。"})))
        .spacing(12)
        .width(Fill);
}

El privacy(const theme::ThemePalette& pal) {
    // The label has a fixed height for the reason given in `paragraph`: a wrapping text would get
    // the height of one line. A longer wording in one of the three languages needs this number
    // raised.
    El note =
        kit::container(
            label(
                t({"Modelos abertos continuam sujeitos às licenças de seus publicadores. O beta "
                   "não executa atualizações nem downloads sem uma ação sua.",
                   "Open models remain subject to their publishers' licenses. The beta never "
                   "updates or downloads anything without your action.",
                   "开放模型仍受其发布者许可的约束。未经您的操作，测试版不会更新或下载任何内容。"}),
                12, mono(), pal.warning)
                .width(Fill)
                .height(Fixed(32)))
            .padding({12, 14})
            .width(Fill)
            .style(theme::inset_note_box);
    // These cards tell the user what leaves the machine and what the support report leaves out. A
    // change to the routing or to the report's content has to be matched here, in all three
    // languages.
    return kit::column(
               eyebrow(pal, {"PRIVACIDADE E LIMITES", "PRIVACY AND BOUNDARIES", "隐私与边界"}),
               heading(
                   pal,
                   {"O que sai da máquina?", "What leaves this machine?", "什么会离开这台机器？"},
                   30),
               onboarding_card(pal, t({"IA LOCAL", "LOCAL AI", "本地 AI"}),
                               t({"Execução local: prompts não vão para provedores externos.",
                                  "Local execution: prompts never reach external providers.",
                                  "本地执行：提示词不会到达外部提供商。"})),
               onboarding_card(
                   pal, t({"PROVEDORES DE NUVEM", "CLOUD PROVIDERS", "云提供商"}),
                   t({"Só recebem o pedido quando você seleciona ou permite uma rota de nuvem.",
                      "Only receive requests when you select or allow a cloud route.",
                      "仅在您选择或允许云路由时才接收请求。"})),
               onboarding_card(
                   pal, t({"RELATÓRIO DE SUPORTE", "SUPPORT REPORT", "支持报告"}),
                   t({"O relatório nunca inclui chaves, URLs, caminhos completos, prompts ou "
                      "memórias.",
                      "The report never includes keys, URLs, full paths, prompts or memories.",
                      "报告从不包含密钥、URL、完整路径、提示词或记忆。"})),
               std::move(note))
        .spacing(12)
        .width(Fill);
}

// The count of the routes found, and, while the keys are not read, that more may come: the
// keys are being read, or the keyring did not answer.
std::string configured_line(unsigned ais, const common::KeysRead& keys) {
    // The number stands first in each language, so one join serves all three, and "(s)" spares a
    // choice between singular and plural: two AIs give "2 local or cloud route(s) available." What
    // follows for unread keys is joined after a space.
    std::string line = std::to_string(ais) + " " +
                       t({"rota(s) local ou de nuvem disponível(is).",
                          "local or cloud route(s) available.", "个可用的本地或云端路由。"});
    if (!keys.read()) line += " " + common::keys_state_text(keys).str();
    return line;
}

// The one step that depends on more than the palette and the language. Each input may still be on
// its way: without `hardware` a waiting text is shown, unread `keys` add a remark to the count,
// and without a `notice` a fixed line stands beside the export button.
El diagnosis(const theme::ThemePalette& pal, const std::optional<common::HardwareProfile>& hardware,
             const common::ProviderCredentials& credentials, const common::KeysRead& keys,
             bool local_model_configured, const std::optional<std::string>& notice) {
    // An absent profile is worded as detection still running, so that it is not read as a machine
    // without usable hardware.
    const std::string hw_line = hardware ? ai::vram::gpu_backend_summary(*hardware)
                                         : t({"Detectando RAM, CPU e backends em segundo plano…",
                                              "Detecting RAM, CPU and backends in the background…",
                                              "在后台检测 RAM、CPU 和后端…"});
    // Counts what `credentials` holds at this moment. Before the keys are read the number may be
    // too low, which is why `configured_line` gets `keys` as well.
    const unsigned ais = configured_ai_count(credentials, local_model_configured);
    // Presence decides, not content: a notice with an empty text would still replace the fixed
    // line. The notice is drawn in the muted tone, the fixed line in the soft one.
    El status =
        notice ? label(*notice, 11, mono(), pal.text_muted)
               : label(t({"somente metadados técnicos", "technical metadata only", "仅技术元数据"}),
                       11, mono(), pal.text_soft);
    // The button only emits `ExportDiagnostics`. The update passes that on to the shell and keeps
    // the step, so the user stays here and a later `notice` can appear beside the button.
    El export_row =
        kit::row(
            button(t({"EXPORTAR RELATÓRIO SEGURO", "EXPORT SAFE REPORT", "导出安全报告"}), 11,
                   {10, 16}, theme::info_outline_button, info_ink(pal), om::ExportDiagnostics{}),
            std::move(status))
            .spacing(12)
            .align_items(kit::Align::Center);
    // The title "HARDWARE" is the same word in the three languages and skips `t`. The backends
    // constant is made a string first so that the rest can be joined to it.
    return kit::column(
               eyebrow(pal, {"DIAGNÓSTICO LOCAL", "LOCAL DIAGNOSTICS", "本地诊断"}),
               heading(pal, {"Pronto para executar", "Ready to run", "准备就绪"}, 30),
               onboarding_card(pal, "HARDWARE", hw_line),
               onboarding_card(pal, t({"RUNTIME LOCAL", "LOCAL RUNTIME", "本地运行时"}),
                               std::string(ai::gguf::kBuildBackends) + " · " +
                                   t({"dispositivos detectados em segundo plano",
                                      "devices detected in the background", "后台检测到的设备"})),
               onboarding_card(pal, t({"IAs CONFIGURADAS", "CONFIGURED AIS", "已配置的 AI"}),
                               configured_line(ais, keys)),
               std::move(export_row))
        .spacing(12)
        .width(Fill);
}

// The last step carries its ways out in the body, since the footer offers nothing forward here.
// Both buttons end the guide for good: `ConfigureBrains` goes on to the Brains screen and has the
// custom brains read again, `Finish` goes to the Council screen.
El first_path(const theme::ThemePalette& pal) {
    return kit::column(
               eyebrow(pal, {"TUDO PRONTO", "ALL SET", "一切就绪"}),
               heading(
                   pal,
                   {"Escolha seu primeiro caminho", "Choose your first path", "选择您的第一条路"},
                   30),
               paragraph(pal, {"Você pode começar conversando no Chat ou abrir IAs & Chaves para "
                               "conectar um provedor e escolher um modelo local compatível com "
                               "seu hardware.",
                               "You can start chatting right away, or open AIs & Keys to connect a "
                               "provider and pick a local model that fits your hardware.",
                               "您可以立即开始聊天，或打开 IAs & Chaves "
                               "连接提供商并选择适合您硬件的本地模型。"}),
               kit::space().height(Fixed(10)),
               kit::row(
                   button(t({"ABRIR IAs & CHAVES", "OPEN AIs & KEYS", "打开 AI 与密钥"}), 12,
                          {12, 20}, theme::primary_button, on_accent(pal), om::ConfigureBrains{}),
                   button(t({"COMEÇAR A CONVERSAR", "START CHATTING", "开始聊天"}), 12, {12, 20},
                          theme::info_outline_button, info_ink(pal), om::Finish{}))
                   .spacing(12))
        .spacing(12)
        .width(Fill);
}

}  // namespace

// Tests only whether a value is present: no key is tried, and one held as an empty string would
// count. An OpenAI key, a Gemini key and a local model give 3.
unsigned configured_ai_count(const common::ProviderCredentials& c, bool local_model_configured) {
    // One entry for each AI that counts, so the result lies between 0 and 8. A new provider is
    // left out of the diagnosis until it has an entry here.
    const bool present[] = {
        c.openai_key.has_value(),           c.anthropic_key.has_value(), c.gemini_key.has_value(),
        c.moonshot_key.has_value(),         c.zai_key.has_value(),       c.opencode_key.has_value(),
        c.student_artifact_dir.has_value(), local_model_configured};
    // `std::count` returns a signed type; the array is small and the count not negative, so the
    // cast loses nothing.
    return static_cast<unsigned>(std::count(std::begin(present), std::end(present), true));
}

El onboarding_view(bool dark, uint8_t step, const std::optional<common::HardwareProfile>& hardware,
                   const common::ProviderCredentials& credentials, const common::KeysRead& keys,
                   bool local_model_configured,
                   const std::optional<std::string>& diagnostics_status) {
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    // The index the rest of the function uses, from 0 to 3. The update already keeps the step in
    // that range, but the view does not rely on it: a step of 7 would show the last one. Header,
    // progress, body and footer all read `shown`, so they cannot disagree.
    const unsigned shown = std::min<unsigned>(step, kSteps - 1);

    // Only the builder of the step shown runs. The last branch takes whatever is left, which after
    // the clamp is 3 alone; a step added without a branch of its own would show `first_path`.
    El body = shown == 0   ? welcome(pal)
              : shown == 1 ? privacy(pal)
              : shown == 2 ? diagnosis(pal, hardware, credentials, keys, local_model_configured,
                                       diagnostics_status)
                           : first_path(pal);

    // The user counts from 1, so index 0 reads "STEP 1 / 4". The stretching space in the middle
    // sends that text to the right end, away from the two titles.
    El header = kit::row(label("TARNVIK", 16, sans(FontWeight::Bold), pal.text),
                         label("BETA SETUP", 11, mono(FontWeight::Medium), info_ink(pal)),
                         kit::horizontal_space(),
                         label(t({"PASSO", "STEP", "步骤"}) + " " + std::to_string(shown + 1) +
                                   " / " + std::to_string(kSteps),
                               11, mono(), pal.text_soft))
                    .spacing(10)
                    .align_items(kit::Align::Center)
                    .width(Fill);
    // Each step fills a quarter, the current one included: 0.25 on the first, 0.75 on the third,
    // 1.0 on the last. The quarter is written out and not derived from `kSteps`; with five steps
    // the bar would be full on the fourth already, and the minimum would hold it there.
    El progress =
        kit::progress_bar(0.0f, 1.0f, std::min(0.25f * static_cast<float>(shown + 1), 1.0f))
            .width(Fill)
            .height(Fixed(5))
            .style(theme::progress_gradient_bar);

    // The buttons depend on the step: later and continue on the first, back, later and continue on
    // the two in the middle, back alone on the last. The order of the pushes is the order from
    // left to right.
    std::vector<El> footer;
    // Nothing comes before the first step, so it gets no way back.
    if (shown != 0) {
        footer.push_back(button(t({"VOLTAR", "BACK", "返回"}), 11, {9, 16}, theme::ghost_button,
                                pal.text_muted, om::Back{}));
    }
    // Added on every step, even with no button before it: on the first step it still keeps the
    // other two at the right, where they stand on the next ones.
    footer.push_back(kit::horizontal_space());
    if (shown < kSteps - 1) {
        // Despite its wording this ends the guide for good: `Skip` stores it as complete and takes
        // the same route as `Finish`.
        footer.push_back(button(t({"FAZER DEPOIS", "DO IT LATER", "稍后再说"}), 11, {9, 16},
                                theme::ghost_button, pal.text_muted, om::Skip{}));
        footer.push_back(button(t({"CONTINUAR", "CONTINUE", "继续"}), 11, {9, 18},
                                theme::primary_button, on_accent(pal), om::Next{}));
    }

    // The id carries the step, "onboarding-step-2" for the diagnosis, so each step's scroll area
    // has an identity of its own and is not taken for the one before it.
    El body_area = kit::scrollable(std::move(body))
                       .name(t({"Passo do guia", "Guide step", "向导步骤"}))
                       .style(theme::thin_scrollbar)
                       .width(Fill)
                       .height(Fixed(kBodyHeight))
                       .id("onboarding-step-" + std::to_string(shown));
    // The fixed spaces add to the spacing of 8 on either side: 8 + 22 + 8 leaves 38 between the
    // progress bar and the body, and 8 + 24 + 8 leaves 40 between the body and the footer.
    El column = kit::column(std::move(header), std::move(progress), kit::space().height(Fixed(22)),
                            std::move(body_area), kit::space().height(Fixed(24)),
                            kit::row(std::move(footer)).spacing(10).width(Fill))
                    .spacing(8)
                    .width(Fill);
    // No height is set: it follows from the content, which stays the same from step to step
    // because the body area has a fixed height.
    El card = kit::container(std::move(column))
                  .padding({28, 32})
                  // A filling width with a maximum would sit at the left; a fixed one centres.
                  .width(Fixed(820))
                  .style(theme::glass_card);
    // Centred in the window; a window lower than the card scrolls it.
    return kit::scrollable(kit::container(std::move(card))
                               .width(Fill)
                               .height(Fill)
                               .align_x(kit::Align::Center)
                               .align_y(kit::Align::Center)
                               .padding({24, 40}))
        .name(t({"Guia de primeiro uso", "First-run guide", "首次使用向导"}))
        .style(theme::thin_scrollbar)
        .width(Fill)
        .height(Fill);
}

}  // namespace tarnvik::ui::onboarding
