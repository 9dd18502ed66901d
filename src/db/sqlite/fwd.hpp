#pragma once
// The wrapper's types by name only. A public header of the database declares its functions
// on a bare connection with these; their interface (db/sqlite/sqlite.hpp) stays inside the
// database code, so a caller outside src/db can hand such a function nothing but a DbConn.
namespace tarnvik::db::sqlite {

class Connection;
class Statement;
struct SqliteError;

}  // namespace tarnvik::db::sqlite
