// The application shell's window for the screenshot tool: the main layout with the sidebar
// on the Council screen, the same with the sidebar hidden and a recovery banner, another
// screen's placeholder, the start screen while the keys are not read and while the quick key
// is stored, the first-run guide, and the notice a close that kept texts shows (also when
// the draft's file did not take its text).
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/close_rows.hpp"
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

// A close past its bound under another program's lock: the prompt, its answer and the cost
// record were refused, and the files beside the database took the texts, or the draft's file
// did not.
ui::chat::KeptTexts kept_at_close(const char* draft_failure) {
    using ui::chat::RowKind;
    const std::string folder = "/home/operador/.local/share/tarnvik-ruvuze/";
    ui::chat::KeptTexts k;
    k.kinds = {RowKind::Prompt, RowKind::Answer, RowKind::Cost};
    k.cause = "database is locked";
    k.conversation = {folder + std::string(ui::chat::kUnsavedConversationFile),
                      {RowKind::Prompt, RowKind::Answer},
                      std::nullopt};
    k.draft = {folder + std::string(ui::chat::kUnsavedDraftFile), {RowKind::Prompt}, std::nullopt};
    if (draft_failure) k.draft.failure = draft_failure;
    return k;
}

const Registrar kClosing{
    "shell-closing", "the window while a close waits, with the notice of what stayed unwritten",
    [](const Context& c) {
        auto s = sample_state(c);
        return ui::app::saving_view(s, ui::chat::kept_notice(kept_at_close(nullptr))).node();
    }};

const Registrar kClosingDraftRefused{
    "shell-closing-draft-refused",
    "the close's notice when the draft's file beside the database did not take its text",
    [](const Context& c) {
        auto s = sample_state(c);
        return ui::app::saving_view(s, ui::chat::kept_notice(kept_at_close("not a regular file")))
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
