// The home and system screens in the window: the Costs screen empty and with figures, the
// Live screen, and
// each step of the first-run guide.
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "ui/state/messages/language.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;

AppState on_screen(const Context& c, Screen screen, size_t group) {
    AppState s = window_state(c);
    s.screen = screen;
    s.nav_groups_open[group] = true;
    return s;
}

const Registrar kCostsEmpty{
    "home-costs-empty", "the Costs screen before any cost event",
    [](const Context& c) { return ui::app::app_view(on_screen(c, Screen::CostRollup, 4)).node(); }};

const Registrar kCostsFull{"home-costs", "the Costs screen with three models, one without a price",
                           [](const Context& c) {
                               auto s = on_screen(c, Screen::CostRollup, 4);
                               s.cost_rollup.models = {
                                   {"claude-sonnet-5", 41, 182400, 1.2871},
                                   {"glm-5.2", 120, 95310, 0.2214},
                                   {"gpt-5.6-luna", 12, 20800, std::nullopt},
                               };
                               s.cost_rollup.cost_events = 173;
                               s.cost_rollup.total_tokens = 298510;
                               s.cost_rollup.total_cost_usd = 1.5085;
                               return ui::app::app_view(s).node();
                           }};

const Registrar kLive{"home-live", "the Live screen with an answer streaming",
                      [](const Context& c) {
                          auto s = on_screen(c, Screen::Live, 0);
                          s.generating = true;
                          return ui::app::app_view(s).node();
                      }};

AppState guide(const Context& c, uint8_t step) {
    AppState s = window_state(c);
    s.onboarding_active = true;
    s.onboarding_step = step;
    return s;
}

const Registrar kGuide0{"home-guide-1", "the first-run guide, step 1 (welcome)",
                        [](const Context& c) { return ui::app::app_view(guide(c, 0)).node(); }};
const Registrar kGuide1{"home-guide-2", "the first-run guide, step 2 (privacy)",
                        [](const Context& c) { return ui::app::app_view(guide(c, 1)).node(); }};
const Registrar kGuide2{"home-guide-3", "the first-run guide, step 3 (diagnosis, exported)",
                        [](const Context& c) {
                            auto s = guide(c, 2);
                            HardwareProfile hw;
                            hw.ram_total_mb = 32768;
                            hw.cpu_cores = 16;
                            hw.cpu_brand = "AMD Ryzen 9 7950X";
                            s.panels.hardware = hw;
                            s.credentials.openai_key = "k";
                            s.diagnostics_status = "Relatório salvo: tarnvik-support.txt";
                            return ui::app::app_view(s).node();
                        }};
const Registrar kGuide3{"home-guide-4", "the first-run guide, step 4 (first path)",
                        [](const Context& c) { return ui::app::app_view(guide(c, 3)).node(); }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
