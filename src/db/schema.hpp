#pragma once
// The versioned schema: `migrate_schema` brings any file, new or older, to version 1 (kept
// in SQLite's user_version) and refuses a file of a newer release. Every creation is
// IF NOT EXISTS and every added column is checked first, so it runs in full at each start.
// One-off data fixes are recorded in `schema_migration_steps` and never run twice.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db {

inline constexpr int32_t kSchemaVersion = 1;

// The mark of this application's files in SQLite's application_id header field ("TRNV"
// in ASCII). Files of releases before the mark carry 0.
inline constexpr int32_t kApplicationId = 0x54524E56;

namespace detail {
// Never constant-evaluated: reaching it in a consteval constructor stops the build.
inline void sql_identifier_must_be_plain_ascii() {}
inline void sql_constant_must_be_one_clause() {}
}  // namespace detail

// A table or column name written into SQL text. It can only be built from a compile-time
// constant made of [A-Za-z0-9_] (not starting with a digit), so no input can become SQL.
class SqlIdent {
  public:
    consteval SqlIdent(const char* s) : text_(s) {  // NOLINT: implicit from literals
        std::string_view v(s);
        if (v.empty() || (v[0] >= '0' && v[0] <= '9')) detail::sql_identifier_must_be_plain_ascii();
        for (char c : v) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
            if (!ok) detail::sql_identifier_must_be_plain_ascii();
        }
    }
    constexpr std::string_view text() const { return text_; }

  private:
    std::string_view text_;
};

// A column declaration written into SQL text: a compile-time constant without ';'.
class SqlConst {
  public:
    consteval SqlConst(const char* s) : text_(s) {  // NOLINT: implicit from literals
        for (char c : text_) {
            if (c == ';') detail::sql_constant_must_be_one_clause();
        }
    }
    constexpr std::string_view text() const { return text_; }

  private:
    std::string_view text_;
};

// Refuses, reading only, a file that is not this application's: one marked with another
// application_id, or an unmarked one holding a table no release of ours creates (an empty
// file or one with only our tables is ours); then a file with user_version 2 or more.
DbStatus check_database_is_ours(sqlite::Connection& conn);
DbStatus check_database_is_ours(DbConn& conn);
// The same judgement apart from the reads it needs: the refusal, none for a file of ours,
// or the error of a read that failed.
DbResult<std::optional<DbError>> database_refusal(sqlite::Connection& conn);

// The whole migration (see schema.cpp for the steps). A file refused by
// `check_database_is_ours` is left unchanged; a negative user_version fails after the tables
// are created with "falta o passo de migração para o schema v{}". At the end the file carries
// kApplicationId and user_version 1.
DbStatus migrate_schema(sqlite::Connection& conn);
DbStatus migrate_schema(DbConn& conn);

// Adds `column` with `declaration` to `table` unless a column of that name exists.
DbStatus add_column_if_missing(sqlite::Connection& conn, SqlIdent table, SqlIdent column,
                               SqlConst declaration);
DbStatus add_column_if_missing(DbConn& conn, SqlIdent table, SqlIdent column, SqlConst declaration);

// The Scriptorium's two tables with their indexes and the four columns older files lack
// (also run by the research store's own schema step at every runtime build).
DbStatus ensure_scriptorium_tables(sqlite::Connection& conn);
DbStatus ensure_scriptorium_tables(DbConn& conn);

// "PRAGMA user_version = 1".
DbStatus write_schema_version(sqlite::Connection& conn);
DbStatus write_schema_version(DbConn& conn);

// The stored user_version and application_id.
DbResult<int32_t> read_schema_version(sqlite::Connection& conn);
DbResult<int32_t> read_application_id(sqlite::Connection& conn);

}  // namespace tarnvik::db
