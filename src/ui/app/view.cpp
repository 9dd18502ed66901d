/*
 * Builds the window's whole element tree from the application state: the root view, the view shown
 * while a close waits, the title and the theme. The root view picks one content, either the
 * onboarding guide, the main layout alone or two resizable panes, and the saving view has a single
 * centred line. Both go through one frame that adds the ambient background. Nothing here changes
 * the state; events leave as messages, such as a wrapped onboarding message or a pane resize.
 */
#include "ui/app/view.hpp"

#include "runtime/gui_guard.hpp"
#include "ui/common/language.hpp"
#include "ui/layout/look.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/layout/settings_notice.hpp"
#include "ui/layout/sidebar.hpp"
#include "ui/screens/onboarding/view.hpp"
#include "ui/theme/ambient.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::app {

using El = kit::Element<state::Message>;

namespace {

// The window's frame: `content` over the ambient background. The app view and the saving
// view share it, so the ambient widgets stay when one replaces the other.
El over_background(const state::AppState& s, El content) {
    return kit::container(kit::stack(theme::ambient_background(s.ambient_cache), std::move(content))
                              .width(kit::Fill)
                              .height(kit::Fill))
        .width(kit::Fill)
        .height(kit::Fill)
        .style(theme::app_background);
}

}  // namespace

kit::Element<state::Message> app_view(const state::AppState& s) {
    const runtime::GuiSection section("view");
    // The lambda lets each case return early while the frame below is applied once, whichever case
    // was taken. The order decides: active onboarding wins over a hidden sidebar, and the panes
    // come last.
    El content = [&]() -> El {
        if (s.onboarding.active) {
            El guide = onboarding::onboarding_view(s.dark_theme, s.onboarding.step,
                                                   s.panels.hardware, s.credentials, s.keys_read,
                                                   s.panels.local_model.model_path.has_value(),
                                                   s.diagnostics_status)
                           .map([](onboarding::OnboardingMessage m) -> state::Message {
                               // The guide speaks its own message type; wrapping it lets the guide
                               // sit in the same tree as the other views.
                               return state::msg::Onboarding{std::move(m)};
                           });
            // The band is optional. When there is one it stands above the guide, so a settings
            // notice is seen during onboarding too.
            auto notice = layout::settings_notice_band(s);
            if (!notice) return guide;
            return kit::column(std::move(*notice), std::move(guide))
                .width(kit::Fill)
                .height(kit::Fill);
        }
        if (s.sidebar_hidden) return layout::main_layout_view(s);
        // Any kind other than Main yields the sidebar. The order of the two stored panes decides
        // which comes first in the split.
        auto pane = [&](state::PaneKind kind) -> El {
            return kind == state::PaneKind::Main ? layout::main_layout_view(s)
                                                 : layout::sidebar_view(s);
        };
        // Copied because the resize handler runs after this function has returned; it captures the
        // id by value and holds no reference into the state.
        const uint32_t split = s.panes.split;
        return kit::pane_split(kit::Axis::Horizontal, s.panes.ratio, pane(s.panes.panes[0]),
                               pane(s.panes.panes[1]))
            .leeway(8)
            .style(theme::split_pane_style)
            .on_resize([split](float ratio) -> state::Message {
                return state::msg::PaneResized{common::PaneResizeEvent{split, ratio}};
            })
            .width(kit::Fill)
            .height(kit::Fill);
    }();
    return over_background(s, std::move(content));
}

kit::Element<state::Message> saving_view(const state::AppState& s, std::string_view unwritten) {
    const runtime::GuiSection section("view");
    static const common::Tr kSaving{
        "Salvando a conversa no banco de dados… A janela fecha assim que terminar.",
        "Saving the conversation to the database… The window closes as soon as it is done.",
        "正在将对话保存到数据库…完成后窗口将关闭。"};
    const auto& pal = layout::palette_of(s);
    // An empty `unwritten` means the save is still under way. The same test picks the text and its
    // colour, so the danger colour goes only with the notice of what stayed unwritten.
    const std::string text =
        unwritten.empty() ? std::string(common::tr(kSaving)) : std::string(unwritten);
    // A margin around the line, and a measure a long notice is read in.
    El words = kit::container(theme::label(text, 16, theme::prose(),
                                           unwritten.empty() ? pal.text : pal.danger))
                   .max_width(kSavingLineMeasure);
    El line = kit::container(std::move(words))
                  .id(std::string(kSavingLineId))
                  .width(kit::Fill)
                  .height(kit::Fill)
                  .padding(kSavingLineMargin)
                  .align_x(kit::Align::Center)
                  .align_y(kit::Align::Center);
    return over_background(s, std::move(line));
}

std::string app_title(const state::AppState& s) {
    return common::window_title(s.screen);
}

kit::ThemeRef app_theme(const state::AppState& s) {
    return theme::build_app_theme(s.dark_theme);
}

}  // namespace tarnvik::ui::app
