// The panels' own settings writes (the chosen local model and its projector).
#include "db/settings.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {

std::optional<std::string> write_panel_setting(const db::DbPool& pool, std::string_view key,
                                               std::string_view value) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    if (auto w = db::set_app_setting(*conn, key, value); !w) return w.error().display();
    return std::nullopt;
}

std::optional<std::string> store_panel_setting(PanelsState& s, std::string_view key,
                                               std::string_view value) {
    if (!s.pool) return std::nullopt;
    std::optional<std::string> error;
    {
        const runtime::GuiAllow allow_gui("a chosen model's setting: one single-row write");
        error = write_panel_setting(*s.pool, key, value);
    }
    s.setting_writes.push_back({std::string(key), error});
    return error;
}

}  // namespace tarnvik::ui::panels
