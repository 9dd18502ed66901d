// The update arms of the research screen and of the hand-off between the research screen and
// the council: a commission from the council's brief, a bundle sent back as its evidence, and
// the research worker's start and rebuilds.
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"

namespace tarnvik::ui::app::arms {

using common::Screen;

AppTask arm(AppState& s, msg::CommissionScriptorium m) {
    std::string question =
        "Pesquise evidências, contradições e riscos para este brief do Council Tarnvik:\n" +
        m.brief;
    if (s.council.report) {
        question += "\n\nValide também este consenso preliminar do Council:\n" +
                    std::string(text::first_scalars(*s.council.report, 4000));
    }
    research::scriptorium_panel_load_brief(s.scriptorium_panel, std::move(question),
                                           s.council.session_id, s.council.task_id);
    s.council_mode = common::CouncilMode::Scriptorium;
    state::switch_screen(s, Screen::Council);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ScriptoriumPanel m) {
    AppTask out = plug(s,
                       research::research_update(s.scriptorium_panel, std::move(m.inner),
                                                 research::ResearchContext{s.scriptorium_worker}),
                       [](research::ScriptoriumPanelMessage p) -> state::Message {
                           return msg::ScriptoriumPanel{std::move(p)};
                       });
    // A rebuild of the research worker waits for the running job; it may start now.
    out.and_then(state::finish_deferred_rearm(s));
    return out;
}

AppTask arm(AppState& s, msg::ScriptoriumWorkerRebuilt m) {
    state::worker_rebuilt(s, m.seq, std::move(m.result));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ScriptoriumWorkerReady m) {
    if (!m.result.has_value()) {
        log::error(state::kAppTarget, "Scriptorium indisponível durante a inicialização",
                   {log::display("error", m.result.error())});
        return AppTask::none();
    }
    if (s.scriptorium_worker) {
        log::debug(state::kAppTarget, "ignored stale Scriptorium worker initialization");
        return AppTask::none();
    }
    s.scriptorium_worker = std::move(m.result).value();
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
