// The application shell's window for the screenshot tool: the main layout with the sidebar
// on the Council screen, the same with the sidebar hidden and a recovery banner, another
// screen's placeholder, the start screen while the keys are not read and while the quick key
// is stored, the first-run guide, and the notice a close that kept texts shows.
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/state/nav_groups.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

AppState sample_state(const Context& c) {
    AppState s = window_state(c);
    s.zuveza_panel.tokens_saved = 12345;
    return s;
}

const Registrar kMain{"shell-main", "the window: sidebar and main layout on the Council screen",
                      [](const Context& c) { return ui::app::app_view(sample_state(c)).node(); }};

const Registrar kHidden{"shell-sidebar-hidden", "the main layout alone, with a recovery banner",
                        [](const Context& c) {
                            auto s = sample_state(c);
                            s.sidebar_hidden = true;
                            Recovery r;
                            r.draft = "rascunho";
                            tarnvik::db::PendingPrompt p;
                            p.content = "Resuma o relatório de ontem";
                            r.pending = p;
                            s.recovery = r;
                            return ui::app::app_view(s).node();
                        }};

const Registrar kMemory{"shell-memory", "the Memory screen with its sidebar group open",
                        [](const Context& c) {
                            auto s = sample_state(c);
                            s.screen = Screen::ZuvezaMap;
                            s.nav_groups_open[3] = true;
                            return ui::app::app_view(s).node();
                        }};

const Registrar kNarrow{"shell-sidebar-narrow",
                        "the sidebar at its 190 px minimum with every group open",
                        [](const Context& c) {
                            auto s = sample_state(c);
                            s.sidebar_width = 190;
                            rebuild_sidebar_split(s);
                            s.nav_groups_open = {true, true, true, true, true, false};
                            s.screen = Screen::Settings;
                            return ui::app::app_view(s).node();
                        }};

// The window as a start with a slow keyring leaves it: nothing configured yet, the keys being
// read or the keyring not answering.
AppState keys_unread(const Context& c, KeysRead::State state) {
    AppState s = window_state(c);
    s.keys_read.state = state;
    if (state == KeysRead::State::Unanswered) {
        s.keys_read.failure = "não foi possível ler o cofre do sistema: o cofre está bloqueado";
    }
    s.command_panel.keys = s.keys_read;
    return s;
}

const Registrar kKeysReading{
    "shell-keys-reading", "the start screen while the stored keys are being read",
    [](const Context& c) {
        return ui::app::app_view(keys_unread(c, KeysRead::State::Reading)).node();
    }};

const Registrar kKeysUnanswered{
    "shell-keys-unanswered", "the start screen when the keyring did not answer",
    [](const Context& c) {
        return ui::app::app_view(keys_unread(c, KeysRead::State::Unanswered)).node();
    }};

const Registrar kQuickKeySaving{"shell-quick-key-saving",
                                "the start card while its quick key is being stored",
                                [](const Context& c) {
                                    auto s = window_state(c);
                                    s.quick_start.provider = "zai";
                                    s.quick_start.input = "zai-typed-key";
                                    s.quick_start.saving = true;
                                    return ui::app::app_view(s).node();
                                }};

const Registrar kClosing{
    "shell-closing", "the window while a close waits, with the notice of what stayed unwritten",
    [](const Context& c) {
        return ui::app::saving_view(
                   sample_state(c),
                   "Não foi possível gravar no banco de dados: o prompt, a resposta, o registro de "
                   "custo (database is locked). O texto fica guardado em "
                   "/home/operador/.local/share/tarnvik-ruvuze/unsaved-conversation.txt; a "
                   "próxima abertura o oferece de volta. Feche a janela de novo para sair.")
            .node();
    }};

const Registrar kOnboarding{"shell-onboarding",
                            "the first-run guide that an empty data folder shows",
                            [](const Context& c) {
                                auto s = sample_state(c);
                                s.onboarding.active = true;
                                s.onboarding.step = 1;
                                return ui::app::app_view(s).node();
                            }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
