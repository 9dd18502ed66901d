// The panels as one screen of the shell: every message applied by the panels' own update,
// and what the shell does after some of them (the credentials read again once a brain or a
// local model changed, the cost figures at boot).
#include <optional>
#include <utility>

#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {
namespace {

namespace pm = state::panels_msg;

// Whether the credentials are read again after `m`, and with a new research worker (true)
// or only for the brain lists (false).
std::optional<bool> rearm_after(const PanelsMessage& m) {
    const auto& v = m.v;
    if (std::holds_alternative<pm::BrainFormSave>(v) ||
        std::holds_alternative<pm::BrainKeyStored>(v) ||
        std::holds_alternative<pm::BrainPathStored>(v) ||
        std::holds_alternative<pm::BrainClearKey>(v) ||
        std::holds_alternative<pm::BrainModelPick>(v) ||
        // A found or downloaded local model is in the environment once its job reports.
        std::holds_alternative<pm::GgufModelStored>(v) ||
        std::holds_alternative<pm::StudentDirStored>(v)) {
        return true;
    }
    if (const auto* loaded = std::get_if<pm::CustomBrainsLoaded>(&v)) {
        // The brains' list arrives from its job: after a save or a delete the worker is
        // built again; otherwise the brain lists follow it.
        return loaded->changed;
    }
    if (std::holds_alternative<pm::Bootstrap>(v) ||
        std::holds_alternative<pm::BrainModelsSynced>(v)) {
        return false;
    }
    return std::nullopt;
}

}  // namespace

PanelsUpdate panels_screen_update(PanelsState& s, PanelsMessage m, const PanelsContext&) {
    const std::optional<bool> rearm = rearm_after(m);
    const bool bootstrap = std::holds_alternative<pm::Bootstrap>(m.v);
    PanelsUpdate out(panels_update(s, std::move(m)));
    if (bootstrap) out.request(shell::LoadCostRollup{});
    // The keyring is read off the GUI thread; the brain lists, the seat pickers and the
    // research worker follow when the credentials arrive.
    if (rearm) out.request(shell::ReloadCredentials{*rearm});
    return out;
}

}  // namespace tarnvik::ui::panels
