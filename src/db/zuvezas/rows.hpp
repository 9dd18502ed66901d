#pragma once
// Strict column reads for the store's row readers: a text column must hold text, an integer
// column an integer, a real column a real or an integer; anything else ends the query with
// an error (no partial list).
#include <optional>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/store.hpp"

namespace tarnvik::db::zuvezas::rows {

DbError type_error(int col, const char* want);

DbResult<std::string> text(const sqlite::Statement& st, int col);
DbResult<int64_t> integer(const sqlite::Statement& st, int col);
DbResult<double> real(const sqlite::Statement& st, int col);
DbResult<std::string> blob(const sqlite::Statement& st, int col);
DbResult<std::optional<std::string>> optional_text(const sqlite::Statement& st, int col);
DbResult<std::optional<int64_t>> optional_integer(const sqlite::Statement& st, int col);

// id, session_id, chunk_index, content, kind, confidence, valid_from, valid_to, created_at,
// updated_at from column `first` on.
DbResult<ZuvezaMemory> memory(const sqlite::Statement& st, int first = 0);

// Reads each of `ids` again through `st`, a statement of one bound id and at most one row,
// and calls `on_row(id, row)`: the statement on its row, or null when the id has none. The
// in-memory caches apply the change log this way.
template <class F>
DbStatus reread_each(sqlite::Statement& st, const std::vector<std::string>& ids, F&& on_row) {
    for (const auto& id : ids) {
        if (auto r = st.reset(); !r) return Err(DbError(r.error()));
        if (auto b = st.bind_all(id); !b) return Err(DbError(b.error()));
        auto row = st.step();
        if (!row) return Err(DbError(row.error()));
        if (auto done = on_row(id, *row ? &st : nullptr); !done) return done;
    }
    return {};
}

// The list statement's memory columns (shared by the recent list and recall).
inline constexpr const char* kMemoryColumns =
    "m.id, m.session_id, m.chunk_index, m.content,\n"
    "       COALESCE(meta.memory_kind, 'episode'), COALESCE(meta.confidence, 0.5),\n"
    "       m.valid_from, m.valid_to, m.created_at, m.updated_at";

}  // namespace tarnvik::db::zuvezas::rows
