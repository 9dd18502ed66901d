/*
 * Reads and writes single rows of app_settings, preparing a new statement for each call on the
 * connection behind the DbConn.
 */
#include "db/settings.hpp"

#include "db/raw_connection.hpp"

namespace tarnvik::db {
namespace {
constexpr const char* kGetSetting = "SELECT value FROM app_settings WHERE key = ?1";
// The upsert needs a unique key column; excluded is the row the INSERT tried to add.
constexpr const char* kSetSetting =
    "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
}  // namespace

std::optional<std::string> get_app_setting(DbConn& conn, std::string_view key) {
    auto st = raw_connection(conn).prepare(kGetSetting);
    if (!st || !st->bind_all(key)) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    // Checked before column_text, which would turn a stored number into text.
    if (st->column_type(0) != sqlite::ColumnType::Text) return std::nullopt;
    return st->column_text(0);
}

DbStatus set_app_setting(DbConn& conn, std::string_view key, std::string_view value) {
    TARNVIK_TRY(raw_connection(conn).execute(kSetSetting, key, value));
    return {};
}

}  // namespace tarnvik::db
