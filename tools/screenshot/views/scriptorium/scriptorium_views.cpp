// The Scriptorium screen inside the window, in the states of a research job.
#include <string>

#include "registry.hpp"
#include "ui/app/view.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;
// One id shared by the active job, its progress items and the bundle, so that they all refer to
// the same job.
constexpr const char* kJob = "job-3f2a9c1e-7b4d-4e8a-9c21-5d6e7f8a9b0c";

// Fills one progress item for the shared job. pct is a fraction, so 0.5f means half, and source
// stays empty unless given. The terminal mark is not a parameter: a caller that needs it sets it
// afterwards, as done and failed do.
JobProgress item(uint8_t layer, std::string name, LayerState st, float pct, std::string message,
                 std::optional<std::string> source = std::nullopt) {
    JobProgress p;
    p.job_id = kJob;
    p.layer = layer;
    p.layer_name = std::move(name);
    p.state = st;
    p.pct = pct;
    p.message = std::move(message);
    p.source = std::move(source);
    return p;
}

AppState idle(const Context& c) {
    AppState s = window_state(c);
    s.screen = Screen::Scriptorium;
    return s;
}

AppState running(const Context& c) {
    AppState s = idle(c);
    auto& p = s.scriptorium_panel;
    p.active_job_id = kJob;
    ResearchQuestion q;
    // The question copies the prompt the panel already holds, so the commissioned text and the
    // prompt field agree.
    q.raw_prompt = p.prompt;
    q.commissioned_by = "operator";
    p.last_question = q;
    // Four finished layers and a fifth at half, so the list shows a job that is still under way.
    p.progress_items = {
        item(1, "Escopo", LayerState::Complete, 1.0f, "pergunta delimitada"),
        item(2, "Arte prévia", LayerState::Complete, 1.0f, "nenhum bundle semelhante"),
        item(3, "Fontes", LayerState::Complete, 1.0f, "20 fontes", "arxiv"),
        item(4, "Triagem", LayerState::Complete, 1.0f, "12 fontes selecionadas"),
        item(5, "Engines", LayerState::Running, 0.5f, "Running deep-research engines"),
    };
    return s;
}

// Builds on running to keep its last_question, then undoes what only fits a live job: the active
// id is cleared and the progress list replaced.
AppState done(const Context& c) {
    AppState s = running(c);
    auto& p = s.scriptorium_panel;
    p.active_job_id.reset();
    // The assignment drops the five items from running, so layer 5 appears once, now complete. The
    // layer numbers have gaps and are not positions in the list.
    p.progress_items = {
        item(5, "Engines", LayerState::Complete, 1.0f, "2 engines concluíram"),
        item(7, "Síntese", LayerState::Complete, 1.0f, "3 claims"),
        item(9, "Render", LayerState::Complete, 1.0f, "artefato Markdown"),
        item(10, "Persistência", LayerState::Complete, 1.0f, "bundle salvo"),
        item(11, "Pipeline", LayerState::Complete, 1.0f, "Pesquisa concluída"),
        item(12, "Curadoria futura", LayerState::Skipped, 0.0f, "não implementada"),
    };
    // Index 4 is the fifth item, layer 11 "Pipeline", and not layer 4. An item inserted before it
    // would move the mark to the wrong one. The skipped layer 12 after it is not terminal.
    p.progress_items[4].terminal = true;
    ResearchBundle b;
    // Derived from the job id, giving "bundle-job-3f2a9c1e" and so on.
    b.id = std::string("bundle-") + kJob;
    b.job_id = kJob;
    b.artifact_markdown =
        "# Ternarização pós-treino\n\nTrês abordagens comparadas, com fontes rastreadas.";
    p.bundle = b;
    return s;
}

// The failure goes through the panel's own update, so its texts follow the language.
AppState failed(const Context& c) {
    // Starts from idle and not running, so it sets neither an active job nor a last question; one
    // completed layer stands before the failure.
    AppState s = idle(c);
    auto& p = s.scriptorium_panel;
    p.progress_items = {item(1, "Escopo", LayerState::Complete, 1.0f, "pergunta delimitada")};
    JobProgress end = item(3, "Pipeline", LayerState::Failed, 0.0f,
                           "Nenhuma fonte acadêmica válida foi encontrada");
    // Must be set before end is moved into the message below; a later write would not reach the
    // update.
    end.terminal = true;
    // The update gets a context with an empty worker, and its return value is discarded. Only what
    // it changes in p, a reference into s, reaches the picture.
    const std::optional<ScriptoriumWorker> no_worker;
    (void)ui::research::research_update(
        p,
        ui::research::ScriptoriumPanelMessage{
            ui::research::scriptorium_msg::ProgressTick{std::move(end)}},
        ui::research::ResearchContext{no_worker});
    return s;
}

const Registrar kIdle{"scriptorium-idle", "the Scriptorium screen before a commission",
                      [](const Context& c) { return ui::app::app_view(idle(c)).node(); }};
const Registrar kRunning{"scriptorium-running", "the Scriptorium screen with a job in the fan-out",
                         [](const Context& c) { return ui::app::app_view(running(c)).node(); }};
const Registrar kDone{"scriptorium-done", "the Scriptorium screen with a finished bundle",
                      [](const Context& c) { return ui::app::app_view(done(c)).node(); }};
const Registrar kFailed{"scriptorium-failed", "the Scriptorium screen after a failed job",
                        [](const Context& c) { return ui::app::app_view(failed(c)).node(); }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
