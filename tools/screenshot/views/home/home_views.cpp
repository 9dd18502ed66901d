// The home and system screens in the window: the Costs screen empty and with figures, the
// Live screen, and
// each step of the first-run guide.
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/home/sovereignty_snapshot.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

// Starts from the common window state, picks the screen and opens one navigation group. The group
// is an index into nav_groups_open and is not checked here, so the caller must pass one that
// exists; the calls below use 4 for the costs and 0 for the Live and Home screens.
AppState on_screen(const Context& c, Screen screen, size_t group) {
    AppState s = window_state(c);
    s.screen = screen;
    s.nav_groups_open[group] = true;
    return s;
}

// Sets no figures, so the costs are whatever window_state leaves.
const Registrar kCostsEmpty{
    "home-costs-empty", "the Costs screen before any cost event",
    [](const Context& c) { return ui::app::app_view(on_screen(c, Screen::CostRollup, 4)).node(); }};

const Registrar kCostsFull{"home-costs", "the Costs screen with three models, one without a price",
                           [](const Context& c) {
                               auto s = on_screen(c, Screen::CostRollup, 4);
                               // One row per model, with events, tokens and cost. The totals below
                               // are typed in, not added up by this code, so a change to a row has
                               // to be carried into them by hand.
                               s.costs.rollup.models = {
                                   {"claude-sonnet-5", 41, 182400, 1.2871},
                                   {"glm-5.2", 120, 95310, 0.2214},
                                   {"gpt-5.6-luna", 12, 20800, std::nullopt},
                               };
                               // 41 + 120 + 12 = 173 events.
                               s.costs.rollup.cost_events = 173;
                               // 182400 + 95310 + 20800 = 298510 tokens, including those of the
                               // model without a price.
                               s.costs.rollup.total_tokens = 298510;
                               // 1.2871 + 0.2214 = 1.5085; the row whose cost is nullopt adds
                               // nothing to the sum.
                               s.costs.rollup.total_cost_usd = 1.5085;
                               return ui::app::app_view(s).node();
                           }};

const Registrar kLive{"home-live", "the Live screen with an answer streaming",
                      [](const Context& c) {
                          auto s = on_screen(c, Screen::Live, 0);
                          // Just the flag is raised; no transcript or metrics are added here,
                          // unlike in the chat screen's streaming picture.
                          s.chat.generating = true;
                          return ui::app::app_view(s).node();
                      }};

const Registrar kHomeChecking{"home-checking", "the Home screen before its first snapshot",
                              [](const Context& c) {
                                  auto s = on_screen(c, Screen::Command, 0);
                                  // Replaces the whole snapshot with the default one. The pictures
                                  // below keep the snapshot from window_state and change single
                                  // fields of it.
                                  s.command_panel.snapshot = ui::home::default_snapshot();
                                  return ui::app::app_view(s).node();
                              }};

const Registrar kHomeBare{"home-bare", "the Home screen of a bare installation: the start card",
                          [](const Context& c) {
                              auto s = on_screen(c, Screen::Command, 0);
                              // Ends the checking state and gives a total of eight brains. No live
                              // brain or key is set here, which is the contrast with the settled
                              // picture further down.
                              s.command_panel.snapshot.checking = false;
                              s.command_panel.snapshot.total_brains = 8;
                              return ui::app::app_view(s).node();
                          }};

const Registrar kHomeKeysReading{
    "home-keys-reading", "the Home screen of a bare installation while the keys are being read",
    [](const Context& c) {
        auto s = on_screen(c, Screen::Command, 0);
        s.command_panel.snapshot.checking = false;
        s.command_panel.snapshot.total_brains = 8;
        // Has to come before the next line, which hands this value to the Home panel. The panel
        // has a keys member of its own, and here it is filled by hand.
        s.keys_read.state = KeysRead::State::Reading;
        s.command_panel.keys = s.keys_read;
        return ui::app::app_view(s).node();
    }};

const Registrar kHomeFull{
    "home", "the Home screen with a settled snapshot and activity", [](const Context& c) {
        auto s = on_screen(c, Screen::Command, 0);
        // A reference into the state, so the assignments below change s itself.
        auto& snap = s.command_panel.snapshot;
        snap.checking = false;
        snap.has_any_key = true;
        snap.live_brains = 3;
        snap.total_brains = 8;
        snap.sessions24h = 4;
        snap.zuveza_alive = 31;
        snap.saved_tokens = 1234567;
        snap.index = 0.426;
        // Newest first: the second time is 10000 seconds before the first. Titles, times and
        // message counts match the two sessions in the dashboard picture, so a change here belongs
        // there too.
        s.command_panel.activity = {
            {"Sessão · Plano de viagem", "sessions · 12 msgs", "COUNCIL", 1700000000},
            {"Sessão · Revisão do contrato", "sessions · 4 msgs", "COUNCIL", 1699990000}};
        return ui::app::app_view(s).node();
    }};

const Registrar kDashboard{
    "home-dashboard", "the sessions dashboard with two artifacts", [](const Context& c) {
        // Sets the screen directly instead of through on_screen, so no navigation group is opened
        // here.
        auto s = window_state(c);
        s.screen = Screen::Sessions;
        s.credentials.openai_key = "k";
        s.dashboard.composer = "Um app de receitas offline";
        s.panels.recent_sessions = {{"a", "Plano de viagem", "chat", 1700000000, 12},
                                    {"b", "Revisão do contrato", "conclave", 1699990000, 4}};
        return ui::app::app_view(s).node();
    }};

// Steps count from 0 while the picture names count from 1: guide(c, 0) is home-guide-1 and
// guide(c, 3) is home-guide-4. The step is not checked against the number of steps.
AppState guide(const Context& c, uint8_t step) {
    AppState s = window_state(c);
    s.onboarding.active = true;
    s.onboarding.step = step;
    return s;
}

const Registrar kGuide0{"home-guide-1", "the first-run guide, step 1 (welcome)",
                        [](const Context& c) { return ui::app::app_view(guide(c, 0)).node(); }};
const Registrar kGuide1{"home-guide-2", "the first-run guide, step 2 (privacy)",
                        [](const Context& c) { return ui::app::app_view(guide(c, 1)).node(); }};
const Registrar kGuide2{"home-guide-3", "the first-run guide, step 3 (diagnosis, exported)",
                        [](const Context& c) {
                            auto s = guide(c, 2);
                            // The profile is filled with fixed figures instead of being read from
                            // the machine, so the picture does not change with the computer that
                            // runs the tool. 32768 MB is 32 GB.
                            HardwareProfile hw;
                            hw.ram_total_mb = 32768;
                            hw.cpu_cores = 16;
                            hw.cpu_brand = "AMD Ryzen 9 7950X";
                            s.panels.hardware = hw;
                            s.credentials.openai_key = "k";
                            // The text of a finished export is set as a plain string; no report is
                            // written by this code.
                            s.diagnostics_status = "Relatório salvo: tarnvik-support.txt";
                            return ui::app::app_view(s).node();
                        }};
const Registrar kGuideUnread{"home-guide-3-keys-reading",
                             "the first-run guide, step 3, while the keys are being read",
                             [](const Context& c) {
                                 // The same step as home-guide-3, but without the hardware
                                 // profile, the key and the export status set there, so what
                                 // differs is that they are absent and the keys are still being
                                 // read.
                                 auto s = guide(c, 2);
                                 s.keys_read.state = KeysRead::State::Reading;
                                 return ui::app::app_view(s).node();
                             }};
const Registrar kGuide3{"home-guide-4", "the first-run guide, step 4 (first path)",
                        [](const Context& c) { return ui::app::app_view(guide(c, 3)).node(); }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
