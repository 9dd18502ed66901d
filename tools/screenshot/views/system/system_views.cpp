// The History screen empty and with sessions of each kind, the Templates screen and the
// Settings screen with a few providers configured and an export notice.
#include <chrono>

#include "registry.hpp"
#include "ui/app/view.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

// Whole seconds since the Unix epoch, the unit in which the session offsets below are written.
int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds no sessions to the window state, so the list is whatever window_state leaves there;
// kHistory is the view that fills it.
const Registrar kHistoryEmpty{"system-history-empty", "the History screen before any session",
                              [](const Context& c) {
                                  auto s = window_state(c);
                                  s.screen = Screen::History;
                                  return ui::app::app_view(s).node();
                              }};

const Registrar kHistory{
    "system-history", "the History screen with council, research and chat sessions",
    [](const Context& c) {
        auto s = window_state(c);
        s.screen = Screen::History;
        // Read once, so all four rows are measured from the same instant. Working back from the
        // current time keeps their ages the same on every run, where fixed timestamps would grow
        // older.
        const int64_t now = now_unix();
        // The offsets are in seconds: 40 seconds, 2 hours (7200), 26 minutes (1560) and 3 days
        // (259200). They spread the rows over different scales of age, and the third field gives
        // three kinds of session.
        s.panels.recent_sessions = {
            {"a", "Estratégia de precificação do plano Pro", "conclave", now - 40, 12},
            {"b", "Survey: agentes com memória de longo prazo", "scriptorium", now - 2 * 3600, 7},
            {"c", "Refatorar o parser de configuração", "chat", now - 26 * 60, 3},
            {"d", "Revisão do contrato de fornecedor", "chat", now - 3 * 86400, 21},
        };
        return ui::app::app_view(s).node();
    }};

// Choosing the screen is enough here: the view puts no templates into the state itself.
const Registrar kTemplates{"system-templates", "the Templates screen with its two jobs",
                           [](const Context& c) {
                               auto s = window_state(c);
                               s.screen = Screen::Templates;
                               return ui::app::app_view(s).node();
                           }};

const Registrar kSettings{"system-settings",
                          "the Settings screen with two providers and an export notice",
                          [](const Context& c) {
                              auto s = window_state(c);
                              s.screen = Screen::Settings;
                              s.settings.cascade_enabled = true;
                              // The key texts are placeholders. Only this provider and moonshot
                              // get one; zai below gets a model name without a key, so it does not
                              // add to the two configured providers.
                              s.credentials.openai_key = "present";
                              s.credentials.openai_model = "gpt-4.1-mini";
                              s.credentials.moonshot_key = "present";
                              s.credentials.moonshot_model = "kimi-k2";
                              s.credentials.zai_model = "glm-4.6";
                              // The notice is set as plain text. No export runs, so drawing this
                              // view writes no report file.
                              s.diagnostics_status = "Relatório salvo: tarnvik-support.txt";
                              return ui::app::app_view(s).node();
                          }};

// Differs from kSettings by adding no credentials, as none would be known while the read is still
// going on.
const Registrar kSettingsReading{"system-settings-keys-reading",
                                 "the Settings screen while the stored keys are being read",
                                 [](const Context& c) {
                                     auto s = window_state(c);
                                     s.screen = Screen::Settings;
                                     // Changes only the state's own keys_read. The start screen's
                                     // views also copy it into command_panel.keys, which this view
                                     // leaves as it was.
                                     s.keys_read.state = KeysRead::State::Reading;
                                     return ui::app::app_view(s).node();
                                 }};

// Combines an unanswered read with one key that did arrive, so the screen has to show a partial
// result and not just an empty one.
const Registrar kSettingsUnanswered{"system-settings-keys-unanswered",
                                    "the Settings screen when the keyring did not answer",
                                    [](const Context& c) {
                                        auto s = window_state(c);
                                        s.screen = Screen::Settings;
                                        s.keys_read.state = KeysRead::State::Unanswered;
                                        // Any nonempty text would do as the key. The address below
                                        // ends in .invalid, a domain reserved so that it never
                                        // resolves.
                                        s.credentials.openai_key = "read before it stopped";
                                        // With its URL the hosted row waits for its token.
                                        s.credentials.hosted_url = "https://nimbrel.invalid";
                                        return ui::app::app_view(s).node();
                                    }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
