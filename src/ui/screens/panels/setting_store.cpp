// The panels' own settings writes (the chosen local model and its projector), the lane of
// their .env writes and the lane of their keyring writes.
#include "db/settings.hpp"
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {

std::optional<std::string> write_panel_setting(const db::DbPool& pool, std::string_view key,
                                               std::string_view value) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    if (auto w = db::set_app_setting(*conn, key, value); !w) return w.error().display();
    return std::nullopt;
}

std::shared_ptr<runtime::LanePlace> take_env_place(PanelsState& s) {
    return runtime::take_shared_place(*s.env_lane);
}

std::shared_ptr<runtime::LanePlace> take_keyring_place(PanelsState& s) {
    return runtime::take_shared_place(*s.keyring_lane);
}

}  // namespace tarnvik::ui::panels
