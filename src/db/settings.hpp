#pragma once
// The app_settings store: text pairs that survive a restart. The one reader and writer of
// persisted preferences; each key's value form and default belong to its readers.
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::db {

// The stored text, or none for a missing key and equally for any failure (a database
// error, or a stored value that is not text).
std::optional<std::string> get_app_setting(DbConn& conn, std::string_view key);

// Inserts the pair or replaces the value of an existing key.
DbStatus set_app_setting(DbConn& conn, std::string_view key, std::string_view value);

}  // namespace tarnvik::db
