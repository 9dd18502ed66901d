/*
 * Keeps the residence tables in the SQLite database and loads one agent from them by id. A load
 * first brings the schema up to date on the same connection, then prepares the select, binds the
 * id and takes a single step. The row's columns go through a strict reader that remembers its
 * first failure, so the loader reads them all and asks once at the end. A missing agent is a
 * success with an empty optional, while SQL failures and damaged values are errors. The overloads
 * for pooled connections unwrap the connection and run the same code.
 */
#include "db/residence/residence.hpp"

#include <unicode/utf8.h>

#include <fmt/format.h>

#include "db/raw_connection.hpp"
#include "db/schema.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::residence {
namespace {

// Every statement has IF NOT EXISTS, so the batch can run again on a filled database, but it never
// changes a table that already exists; later columns need their own step. The partial unique index
// covers only rows whose kind is 'companion': a second companion is refused, while specialists are
// unlimited.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS residence_agents ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " slug TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " kind TEXT NOT NULL DEFAULT 'specialist' CHECK (kind IN ('companion', 'specialist')),"
    " role TEXT NOT NULL DEFAULT '',"
    " personality TEXT NOT NULL DEFAULT '',"
    " system_prompt TEXT NOT NULL DEFAULT '',"
    " icon TEXT NOT NULL DEFAULT '',"
    " provider TEXT NOT NULL DEFAULT 'AUTO',"
    " model TEXT NOT NULL DEFAULT '',"
    " temperature REAL NOT NULL DEFAULT 0.7,"
    " memory_scope TEXT NOT NULL DEFAULT 'private' CHECK (memory_scope IN ('private', 'shared')),"
    " persona_version INTEGER NOT NULL DEFAULT 1,"
    " enabled INTEGER NOT NULL DEFAULT 1,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_residence_single_companion"
    " ON residence_agents(kind) WHERE kind = 'companion';"
    "CREATE TABLE IF NOT EXISTS residence_projects ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " slug TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " description TEXT NOT NULL DEFAULT '',"
    " status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'archived')),"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS residence_project_agents ("
    " project_id INTEGER NOT NULL REFERENCES residence_projects(id) ON DELETE CASCADE,"
    " agent_id INTEGER NOT NULL REFERENCES residence_agents(id) ON DELETE CASCADE,"
    " PRIMARY KEY (project_id, agent_id));";

// The loader reads these columns by position, so a change in their order or number must be made
// there too. initiative_policy is not in the CREATE TABLE text, so preparing this fails until
// ensure_residence_schema has added it.
constexpr const char* kSelectAgent =
    "SELECT id, slug, name, kind, role, personality, system_prompt, icon, provider, model, "
    "temperature, memory_scope, persona_version, initiative_policy, enabled, created_at, "
    "updated_at "
    "FROM residence_agents WHERE id = ?1";

const char* type_name(sqlite::ColumnType t) {
    switch (t) {
        case sqlite::ColumnType::Integer:
            return "Integer";
        case sqlite::ColumnType::Float:
            return "Real";
        case sqlite::ColumnType::Text:
            return "Text";
        case sqlite::ColumnType::Blob:
            return "Blob";
        case sqlite::ColumnType::Null:
            return "Null";
    }
    return "Null";
}

// U8_NEXT moves i past one sequence and sets c negative when it is ill-formed. For the bytes 41
// C3, the first round gives 0x41 and the second meets a cut-off sequence, so the result is false.
// An empty string is valid.
bool valid_utf8(const std::string& s) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

// Typed column reads that refuse a value of another storage class instead of converting
// it, so a damaged row is an error and not a silently wrong agent.
class Row {
  public:
    // Keeps only a reference: the statement must outlive the reader and stand on a row while
    // columns are read.
    explicit Row(sqlite::Statement& st) : st_(st) {}

    // On a wrong type `out` keeps its old value, but text with invalid UTF-8 has already been
    // copied into it, so the result counts only once failure() is known to be empty.
    void text(int col, std::string& out) {
        if (!check(col, sqlite::ColumnType::Text)) return;
        out = st_.column_text(col);
        if (!valid_utf8(out) && !failure_) {
            failure_ = fmt::format("invalid UTF-8 in column {} ({})", col, st_.column_name(col));
        }
    }
    void integer(int col, int64_t& out) {
        if (check(col, sqlite::ColumnType::Integer)) out = st_.column_int64(col);
    }
    void real(int col, double& out) {
        // A whole number stored in a REAL column comes back as an integer; both are numbers.
        if (st_.column_type(col) == sqlite::ColumnType::Integer) {
            out = static_cast<double>(st_.column_int64(col));
        } else if (check(col, sqlite::ColumnType::Float)) {
            out = st_.column_double(col);
        }
    }
    const std::optional<std::string>& failure() const { return failure_; }

  private:
    // Only the first mismatch is kept, so the error names the earliest bad column read. A NULL
    // slug, for example, gives "Invalid column type Null at index: 1, name: slug".
    bool check(int col, sqlite::ColumnType want) {
        auto got = st_.column_type(col);
        if (got == want) return true;
        if (!failure_) {
            failure_ = fmt::format("Invalid column type {} at index: {}, name: {}", type_name(got),
                                   col, st_.column_name(col));
        }
        return false;
    }

    sqlite::Statement& st_;
    std::optional<std::string> failure_;
};

}  // namespace

// The tables must exist before columns can be added to them. persona_version matters only for a
// table created without it, while initiative_policy reaches even a new table through this step
// alone.
Status ensure_residence_schema(sqlite::Connection& conn) {
    if (auto r = conn.exec_batch(kCreateTables); !r) return Err(Error(r.error().message));
    if (auto r = add_column_if_missing(conn, "residence_agents", "persona_version",
                                       "INTEGER NOT NULL DEFAULT 1");
        !r) {
        return Err(Error(r.error().display()));
    }
    if (auto r = add_column_if_missing(conn, "residence_agents", "initiative_policy",
                                       "TEXT NOT NULL DEFAULT 'off'");
        !r) {
        return Err(Error(r.error().display()));
    }
    return Ok();
}

Result<std::optional<ResidenceAgent>> load_residence_agent(sqlite::Connection& conn, int64_t id) {
    TARNVIK_TRY(ensure_residence_schema(conn));
    auto st = conn.prepare(kSelectAgent);
    if (!st) return Err(Error(st.error().message));
    if (auto b = st->bind_all(id); !b) return Err(Error(b.error().message));
    auto step = st->step();
    if (!step) return Err(Error(step.error().message));
    // No row has this id: an empty optional, not an error.
    if (!*step) return std::optional<ResidenceAgent>();

    ResidenceAgent a;
    Row row(*st);
    int64_t enabled = 0;
    row.integer(0, a.id);
    row.text(1, a.slug);
    row.text(2, a.name);
    row.text(3, a.kind);
    row.text(4, a.role);
    row.text(5, a.personality);
    row.text(6, a.system_prompt);
    row.text(7, a.icon);
    row.text(8, a.provider);
    row.text(9, a.model);
    row.real(10, a.temperature);
    row.text(11, a.memory_scope);
    row.integer(12, a.persona_version);
    row.text(13, a.initiative_policy);
    row.integer(14, enabled);
    row.integer(15, a.created_at);
    row.integer(16, a.updated_at);
    // Must come before the agent is returned, since a failed read leaves its field at an earlier
    // or invalid value.
    if (row.failure()) return Err(Error(*row.failure()));
    // Any nonzero integer counts as enabled, as the table sets no CHECK on this column.
    a.enabled = enabled != 0;
    return std::optional<ResidenceAgent>(std::move(a));
}

// The same calls on a pooled connection.
Status ensure_residence_schema(DbConn& conn) {
    // raw_connection yields a sqlite::Connection&, which selects the other overload rather than
    // calling this one again.
    return ensure_residence_schema(raw_connection(conn));
}

Result<std::optional<ResidenceAgent>> load_residence_agent(DbConn& conn, int64_t id) {
    return load_residence_agent(raw_connection(conn), id);
}

}  // namespace tarnvik::db::residence
