// The panels' update: one table of arms indexed by the message's variant, and the arms that
// belong to no group (boot, refresh, the Brains tab).
#include <array>
#include <utility>

#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/image_lab.hpp"

namespace tarnvik::ui::panels {
namespace {

using Variant = PanelsMessage::Variant;
using ArmFn = PanelsTask (*)(PanelsState&, Variant&&);

template <size_t I>
PanelsTask dispatch_one(PanelsState& s, Variant&& v) {
    return arms::arm(s, std::get<I>(std::move(v)));
}

template <size_t... I>
constexpr std::array<ArmFn, sizeof...(I)> make_arm_table(std::index_sequence<I...>) {
    return {&dispatch_one<I>...};
}

constexpr auto kArmTable = make_arm_table(std::make_index_sequence<std::variant_size_v<Variant>>{});
static_assert(kArmTable.size() == 63);

// The lists a screen shows, read again from the database.
void reload_lists(PanelsState& s, Screen screen) {
    switch (screen) {
        case Screen::Sessions:
        case Screen::History:
            load_recent_sessions(s);
            break;
        case Screen::Brains:
        case Screen::Profiles:
            load_custom_brains(s);
            break;
        case Screen::CostRollup:
            load_usage_ledger(s);
            break;
        default:
            break;
    }
}

// Takes the keys a read left in the slot, unless a newer read has started since.
void adopt_stored_keys(PanelsState& s) {
    std::lock_guard lock(s.stored_keys_slot->mutex);
    if (s.stored_keys_slot->keys) s.stored_keys = std::move(*s.stored_keys_slot->keys);
    s.stored_keys_slot->keys.reset();
}

}  // namespace

PanelsTask panels_update(PanelsState& s, PanelsMessage m) {
    const size_t index = m.v.index();
    return kArmTable[index](s, std::move(m.v));
}

PanelsTask reload_panel_data(PanelsState& s, Screen screen) {
    reload_lists(s, screen);
    if (screen == Screen::Brains || screen == Screen::Profiles) return read_stored_keys_task(s);
    if (screen == Screen::ImageLab) return engine_check_task(s);
    return PanelsTask::none();
}

PanelsState build_image_catalog(std::optional<db::DbPool> pool) {
    return new_panels_state(std::move(pool));
}

namespace arms {

PanelsTask arm(PanelsState& s, state::panels_msg::Bootstrap) {
    load_recent_sessions(s);
    load_usage_ledger(s);
    load_custom_brains(s);
    PanelsTask out = arm(s, state::panels_msg::ProbeHardware{});
    out.and_then(storage_probe_task());
    out.and_then(read_stored_keys_task(s));
    out.and_then(downloaded_image_items_task(s));
    return out;
}

PanelsTask arm(PanelsState& s, state::panels_msg::Refresh m) {
    adopt_stored_keys(s);
    reload_lists(s, m.screen);
    return PanelsTask::none();
}

PanelsTask arm(PanelsState& s, state::panels_msg::BrainsTabSelected m) {
    s.brains_tab = m.tab;
    return PanelsTask::none();
}

}  // namespace arms
}  // namespace tarnvik::ui::panels
