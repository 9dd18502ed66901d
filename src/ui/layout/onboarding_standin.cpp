// Stand-in for the first-run guide (see onboarding.hpp).
#include "ui/layout/onboarding.hpp"

#include "ui/state/messages/language.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {

using kit::Fill;
using kit::FontWeight;
namespace msg = state::msg;

// Everything shown follows from the arguments and the current language; no step is kept between
// calls. The buttons only carry messages, so the card moves on when it is drawn again with a new
// `step`, which counts from 0. A value above 3 is drawn as the last step.
El onboarding_view(bool dark, uint8_t step, const std::optional<state::HardwareProfile>&,
                   const state::ProviderCredentials&,
                   const std::optional<std::string>& diagnostics_status) {
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    // Clamped before the one is added, so the count stays between 1 and 4: step 0 reads "1 / 4",
    // step 2 reads "3 / 4", and step 7 still reads "4 / 4".
    const unsigned shown = static_cast<unsigned>(std::min<uint8_t>(step, 3)) + 1;
    std::string progress =
        std::string(state::tr({"Passo", "Step", "步骤"})) + " " + std::to_string(shown) + " / 4";

    // One translated text serves as both the label and the accessible name of a button. `enabled`
    // decides whether a press sends `m`; the button is drawn either way.
    auto action = [&](state::Tr text, state::Message m, bool enabled, kit::ButtonStyle style,
                      kit::Color color) {
        return kit::button(label(std::string(state::tr(text)), 12, mono(FontWeight::Medium), color))
            .padding({9, 16})
            .style(style)
            .name(std::string(state::tr(text)))
            .on_press_if(enabled, std::move(m));
    };
    // The ink has to contrast with the accent fill: nearly black in the dark theme, white in the
    // light one.
    const kit::Color on_accent_ink =
        dark ? kit::Color::rgb8(0, 32, 26) : kit::Color::rgb8(255, 255, 255);
    std::vector<El> buttons;
    // At step 0 Back is disabled rather than left out, so the buttons after it keep their places.
    buttons.push_back(action({"Voltar", "Back", "返回"}, msg::OnboardingBack{}, step > 0,
                             theme::ghost_button, pal.text_muted));
    // Uses the same limit as the clamp above: steps 0 to 2 offer Next, 3 and above offer Finish,
    // so the last step cannot send OnboardingNext.
    if (step < 3) {
        buttons.push_back(action({"Próximo", "Next", "下一步"}, msg::OnboardingNext{}, true,
                                 theme::primary_button, on_accent_ink));
    } else {
        buttons.push_back(action({"Concluir", "Finish", "完成"}, msg::OnboardingFinish{}, true,
                                 theme::primary_button, on_accent_ink));
    }
    buttons.push_back(
        action({"Configurar IAs & Chaves", "Set up AIs & Keys", "配置 AI 与密钥"},
               msg::OnboardingConfigureBrains{}, true, theme::info_outline_button,
               dark ? kit::Color::rgb8(130, 211, 255) : kit::Color::rgb8(0, 102, 137)));
    buttons.push_back(action({"Deixar para depois", "Leave for later", "稍后再说"},
                             msg::OnboardingSkip{}, true, theme::ghost_button, pal.text_muted));

    std::vector<El> parts;
    parts.push_back(label("TARNVIK_OS", 12, mono(FontWeight::Medium), pal.accent));
    parts.push_back(
        label(std::string(state::tr({"Bem-vindo à sua residência de IA",
                                     "Welcome to your AI residence", "欢迎来到您的 AI 驻所"})),
              28, sans(FontWeight::Semibold), pal.text));
    parts.push_back(label(progress, 12, mono(), pal.text_muted));
    parts.push_back(
        label(std::string(state::tr(
                  {"O guia de primeiros passos está em construção. Você já pode seguir para o "
                   "Conselho ou configurar suas IAs e chaves.",
                   "The first-steps guide is under construction. You can already go on to the "
                   "Council or set up your AIs and keys.",
                   "入门指南仍在建设中。您已可以前往议事厅或配置您的 AI 与密钥。"})),
              14, prose(), pal.text_muted)
            // Room for two lines: a column gives its children their one-line height.
            .width(Fill)
            .height(kit::Fixed(40)));
    // Without a status no element is added, so the column's spacing leaves no blank line here.
    if (diagnostics_status) parts.push_back(label(*diagnostics_status, 12, mono(), pal.text_soft));
    parts.push_back(kit::row(std::move(buttons)).spacing(10));

    El card = kit::container(kit::column(std::move(parts)).spacing(14).width(Fill))
                  .padding({32, 36})
                  .width(kit::Fixed(720))
                  .style(theme::glass_card);
    return kit::container(std::move(card))
        .width(Fill)
        .height(Fill)
        .align_x(kit::Align::Center)
        .align_y(kit::Align::Center)
        .padding(40);
}

}  // namespace tarnvik::ui::layout
