// The council screen as a tree per state of a run: what it shows, what its controls send,
// and that every control has an accessible name.
#include <gtest/gtest.h>

#include "ui/kit/inspect.hpp"
#include "ui/layout/council_screen.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::testing {
namespace {

namespace msg = state::msg;

state::AppState idle_state() {
    auto s = bare_state();
    s.council.brief = "Migrar o banco?";
    s.council.brain_options = {{"a", "Alfa · model-a"}, {"b", "Beta · model-b"}};
    s.council.seat_brain_ids = {"a", "b", "a", "b"};
    return s;
}

state::AppState running_state() {
    auto s = idle_state();
    s.council.running = true;
    s.council.phase = "Rodada 1 · posições iniciais";
    s.council.seats = {
        {"Arquiteto", "Alfa · model-a", std::nullopt, std::nullopt, state::SeatPhase::Running, 1},
        {"Cético", "Beta · model-b", std::nullopt, std::string("caiu"), state::SeatPhase::Failed,
         1}};
    s.council.entries = {{"a", "model-a", "<think>x</think>Minha posição", "Arquiteto", 1, 0.9f}};
    return s;
}

state::AppState report_state() {
    auto s = running_state();
    s.council.running = false;
    s.council.report = "## Relatório\nMigrar.";
    s.council.report_summary = state::AgreementSummary{2, 0.9f, 4, 3, 2, true};
    s.council.agreements = {*s.council.report_summary};
    s.council.run_brief = "Migrar o banco?";
    return s;
}

TEST(CouncilScreen, EachStateShowsItsControlsAndNamesThemAll) {
    struct Case {
        std::string name;
        state::AppState s;
        std::vector<std::string> buttons;
        std::vector<std::string> absent;
    };
    auto failed = idle_state();
    failed.council.error = "Todos os assentos falharam";
    auto objection = report_state();
    objection.council.objection_open = true;
    auto approved = report_state();
    approved.council.approved = true;
    std::vector<Case> cases;
    cases.push_back({"idle", idle_state(), {"CONVOCAR CONSELHO"}, {"CANCELAR", "Copiar"}});
    cases.push_back({"running", running_state(), {"DELIBERANDO…", "CANCELAR", "Copiar"}, {}});
    cases.push_back({"failed", failed, {"CONVOCAR CONSELHO"}, {"CANCELAR"}});
    cases.push_back({"report",
                     report_state(),
                     {"APROVAR · MANDAR PARA IMPLEMENTAÇÃO", "DESAPROVO", "DESCARTAR RELATÓRIO",
                      "ENCOMENDAR ESTUDO (SCRIPTORIUM)"},
                     {"REENVIAR AO CONSELHO COM RESSALVAS"}});
    cases.push_back({"objection", objection, {"REENVIAR AO CONSELHO COM RESSALVAS"}, {}});
    cases.push_back({"approved", approved, {"Copiar"}, {"APROVAR · MANDAR PARA IMPLEMENTAÇÃO"}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = layout::council_screen_view(c.s);
        EXPECT_TRUE(kit::unnamed_interactive(view).empty());
        EXPECT_TRUE(kit::find_field(view,
                                    "Brief para o conselho deliberar (decisão, arquitetura, "
                                    "plano…)"));
        for (const char* seat : {"Arquiteto", "Cético", "Visionário", "Pragmático"})
            EXPECT_TRUE(kit::find_field(view, seat)) << seat;
        for (const auto& b : c.buttons) EXPECT_TRUE(kit::find_button(view, b)) << b;
        for (const auto& b : c.absent) EXPECT_FALSE(kit::find_button(view, b)) << b;
    }
    const auto failed_view = layout::council_screen_view(failed);
    EXPECT_TRUE(kit::find_text(failed_view, "Todos os assentos falharam"));
    const auto approved_view = layout::council_screen_view(approved);
    EXPECT_TRUE(kit::find_text(approved_view, "APROVADO ✓"));
    const auto objection_view = layout::council_screen_view(objection);
    EXPECT_TRUE(kit::find_field(objection_view, "COM O QUE VOCÊ NÃO CONCORDOU?"));
}

TEST(CouncilScreen, ControlsSendTheirMessages) {
    const auto idle = layout::council_screen_view(idle_state());
    EXPECT_TRUE(kit::find_button(idle, "CONVOCAR CONSELHO").press_message<state::Message>());
    auto seat = kit::find_field(idle, "Visionário").input_message<state::Message>("Beta · model-b");
    ASSERT_TRUE(seat);
    const auto* changed = std::get_if<msg::CouncilSeatModelChanged>(&seat->v);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->seat, 2u);
    EXPECT_EQ(changed->brain_id, "b");
    // While a run deliberates the convene button takes nothing; the transcript hides the
    // model's reasoning.
    const auto running = layout::council_screen_view(running_state());
    EXPECT_FALSE(kit::find_button(running, "DELIBERANDO…").enabled());
    EXPECT_TRUE(kit::find_text(running, "Minha posição"));
    const auto report = layout::council_screen_view(report_state());
    auto approve = kit::find_button(report, "APROVAR · MANDAR PARA IMPLEMENTAÇÃO")
                       .press_message<state::Message>();
    ASSERT_TRUE(approve);
    EXPECT_TRUE(std::holds_alternative<msg::CouncilApprove>(approve->v));
}

}  // namespace
}  // namespace tarnvik::ui::testing
