/*
 * Stores one setting and turns a failed checkout or a failed write into the same
 * SettingWriteFailure.
 */
#include "ui/services/setting_write.hpp"

#include "db/settings.hpp"

namespace tarnvik::ui::services {

std::optional<SettingWriteFailure> write_setting_now(const db::DbPool& pool, std::string_view key,
                                                     std::string_view value) {
    auto failure = [](const db::DbError& e) {
        // The code is passed on only for SQLite's own errors; for other kinds it is 0, so it
        // cannot be mistaken for an SQLite result.
        return SettingWriteFailure{e.display(), e.kind() == db::DbErrorKind::Sqlite ? e.code() : 0};
    };
    auto conn = db::pool_checkout(pool);
    if (!conn) return failure(conn.error());
    if (auto w = db::set_app_setting(*conn, key, value); !w) return failure(w.error());
    return std::nullopt;
}

}  // namespace tarnvik::ui::services
