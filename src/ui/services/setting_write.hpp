#pragma once
// One setting that a screen's control stores, written by the screen's job on its own thread:
// the screens that show the stored value again after a failed write need its outcome back as
// their own message, with what the shell's band says of the failure.
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace tarnvik::ui::services {

// Why a setting was not stored: the database's text and SQLite's result code (0 when the
// failure was not SQLite's).
struct SettingWriteFailure {
    std::string text;
    int db_code = 0;
};

// Upserts `key` = `value` on a connection of `pool`; none when stored.
std::optional<SettingWriteFailure> write_setting_now(const db::DbPool& pool, std::string_view key,
                                                     std::string_view value);

}  // namespace tarnvik::ui::services
