// The council screen inside the window, in the states of a run.
#include "registry.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/state/app_state.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

// The base of the council pictures: a brief, two models and four seats, with no run started here.
// The other builders extend it in a chain, running from idle and report from running, so an edit
// here reaches them all.
AppState idle(const Context& c) {
    AppState s = window_state(c);
    s.council_mode = CouncilMode::Council;
    s.council.brief = "Devemos migrar o banco de SQLite para Postgres neste trimestre?";
    s.council.brain_options = {{"a", "Alfa · model-a"}, {"b", "Beta · model-b"}};
    // Each entry is the id of one of the brain options above, a or b, so the two lists have to
    // change together.
    s.council.seat_brain_ids = {"a", "b", "a", "b"};
    return s;
}

// A brief written before any AI is set up: no seat can be given a model.
AppState no_ai(const Context& c) {
    // Options and seats are emptied together, since seats left on a or b would name options that
    // are gone. The brief from idle stays.
    auto s = idle(c);
    s.council.brain_options.clear();
    s.council.seat_brain_ids = {};
    return s;
}

AppState running(const Context& c) {
    auto s = idle(c);
    s.council.running = true;
    s.council.phase = "Rodada 2 · confronto das posições";
    // The models follow the seat order set in idle: a, b, a, b gives Alfa, Beta, Alfa, Beta. The
    // list mixes one finished seat, two running and one failed, and the failed one alone carries
    // an error text.
    s.council.seats = {
        {"Arquiteto", "Alfa · model-a", std::nullopt, std::nullopt, SeatPhase::Complete, 2},
        {"Cético", "Beta · model-b", std::nullopt, std::nullopt, SeatPhase::Running, 2},
        {"Visionário", "Alfa · model-a", std::nullopt, std::nullopt, SeatPhase::Running, 2},
        {"Pragmático", "Beta · model-b", std::nullopt, std::string("tempo esgotado"),
         SeatPhase::Failed, 2}};
    // Each agreement figure is written twice, in the last line of the text and as a number: 80
    // with 80.0f, and 40 with 40.0f. Keep each pair equal.
    s.council.entries = {
        {"a", "model-a",
         "Migrar agora: o volume cresce e o SQLite já trava em escrita.\n"
         "CONCORDANCIA: 80",
         "Arquiteto", 1, 80.0f},
        {"b", "model-b", "Ainda não: o gargalo é o índice, não o banco.\nCONCORDANCIA: 40",
         "Cético", 1, 40.0f}};
    // The 60.0f equals the mean of the two entries above, (80 + 40) / 2. It is typed in, not
    // computed, so it has to be changed by hand when they change.
    s.council.agreements = {AgreementSummary{2, 60.0f, 3, 3, 2, false}};
    return s;
}

// Turns the running state into a finished one, so the round-one entries and the first agreement
// summary are still there beside the report.
AppState report(const Context& c) {
    auto s = running(c);
    s.council.running = false;
    s.council.phase = "Síntese · relatório do conselho";
    // The seats are taken by reference so the change lands in the state. The two Running seats
    // become Complete, while the Failed one keeps its phase and its error.
    for (auto& seat : s.council.seats) {
        if (seat.phase == SeatPhase::Running) seat.phase = SeatPhase::Complete;
    }
    s.council.task_id = "task-5f0c2a4e-93b1-4d7e-8a61-0c4be29abcdef";
    s.council.memory_count = 2;
    // Copied from the brief that idle set, so the run and the editable brief hold the same text.
    s.council.run_brief = s.council.brief;
    // The 90.0f and the 4 and 3 appear again as 90% and 4/3 in the report text below, whose status
    // line says consensus was reached. Change both together.
    s.council.report_summary = AgreementSummary{2, 90.0f, 4, 3, 2, true};
    s.council.report =
        "STATUS: CONSENSO ATINGIDO\nCONCORDÂNCIA FINAL: 90% · votos: 4/3\n\n## Relatório\n"
        "Migrar em duas fases, começando pelos relatórios.";
    return s;
}

const Registrar kIdle{"council-idle", "the council screen before a run",
                      [](const Context& c) { return ui::app::app_view(idle(c)).node(); }};
const Registrar kNoAi{"council-no-ai", "the council screen with a brief and no AI set up",
                      [](const Context& c) { return ui::app::app_view(no_ai(c)).node(); }};
const Registrar kNoAiReading{"council-keys-reading",
                             "the council screen with no AI known while the keys are read",
                             [](const Context& c) {
                                 // Differs from council-no-ai by this key state alone, so the two
                                 // pictures can be compared directly.
                                 auto s = no_ai(c);
                                 s.keys_read.state = KeysRead::State::Reading;
                                 return ui::app::app_view(s).node();
                             }};
const Registrar kKeysReadingConvened{
    "council-keys-reading-convened",
    "the council screen after CONVOCAR while a saved seat's key is being read",
    [](const Context& c) {
        // The state is completed first and then sent through app_update with a Start message, so
        // what the picture shows after the button comes from the real update code and not from
        // fields set by hand. The result of app_update is dropped.
        auto s = idle(c);
        s.keys_read.state = KeysRead::State::Reading;
        // The student is known; the seat saved on OpenAI waits for its key.
        s.credentials.student_artifact_dir = "/modelos/nimbrel";
        // Names a model that is not among the brain options, which hold just a and b. It has to be
        // set before Start is sent, because the update works on the state as it stands then.
        s.council.saved_seat_ids[0] = "openai:gpt-4.1-mini";
        (void)ui::app::app_update(s, msg::Council{ui::council::council_msg::Start{std::nullopt}});
        return ui::app::app_view(s).node();
    }};
const Registrar kNoAiConvened{
    "council-no-ai-convened", "the council screen after CONVOCAR with no AI set up",
    [](const Context& c) {
        // The same Start message as above, sent to a state with no options, no seats and no key
        // state set here.
        auto s = no_ai(c);
        (void)ui::app::app_update(s, msg::Council{ui::council::council_msg::Start{std::nullopt}});
        return ui::app::app_view(s).node();
    }};
const Registrar kRunning{"council-running", "the council screen during round two",
                         [](const Context& c) { return ui::app::app_view(running(c)).node(); }};
const Registrar kFailed{"council-failed", "the council screen after a failed run",
                        [](const Context& c) {
                            // Built from idle, not from running, so this adds no seats or entries:
                            // the error text is the one difference from council-idle.
                            auto s = idle(c);
                            s.council.error =
                                "Todos os assentos falharam — verifique os brains "
                                "(aba Brains → TESTAR).";
                            return ui::app::app_view(s).node();
                        }};
const Registrar kReport{"council-report", "the council screen with a report to decide on",
                        [](const Context& c) { return ui::app::app_view(report(c)).node(); }};
const Registrar kApproved{"council-approved", "the council screen after the approval",
                          [](const Context& c) {
                              // The approval is set directly on the finished report, without going
                              // through app_update, so nothing else in the state changes with it.
                              auto s = report(c);
                              s.council.approved = true;
                              return ui::app::app_view(s).node();
                          }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
