/*
 * Reads typed values from the row a statement stands on and refuses a column of another stored
 * type instead of letting SQLite convert it. memory builds a whole ZuvezaMemory from ten
 * consecutive columns with these readers and stops at the first that fails.
 */
#include "db/zuvezas/rows.hpp"

#include <string>

namespace tarnvik::db::zuvezas::rows {

DbError type_error(int col, const char* want) {
    return DbError::sqlite(sqlite::kMisuse, "Invalid column type at index " + std::to_string(col) +
                                                ": expected " + want);
}

// The type is asked before the value, because a conversion by SQLite can change the type it
// reports for the column. A null is an error here; optional_text accepts it.
DbResult<std::string> text(const sqlite::Statement& st, int col) {
    if (st.column_type(col) != sqlite::ColumnType::Text) return Err(type_error(col, "text"));
    return st.column_text(col);
}

DbResult<int64_t> integer(const sqlite::Statement& st, int col) {
    if (st.column_type(col) != sqlite::ColumnType::Integer) return Err(type_error(col, "integer"));
    return st.column_int64(col);
}

// A whole number may be stored as an integer, so 1 is accepted and read as 1.0.
DbResult<double> real(const sqlite::Statement& st, int col) {
    const auto t = st.column_type(col);
    if (t != sqlite::ColumnType::Float && t != sqlite::ColumnType::Integer) {
        return Err(type_error(col, "real"));
    }
    return st.column_double(col);
}

DbResult<std::string> blob(const sqlite::Statement& st, int col) {
    if (st.column_type(col) != sqlite::ColumnType::Blob) return Err(type_error(col, "blob"));
    return st.column_blob(col);
}

DbResult<std::optional<std::string>> optional_text(const sqlite::Statement& st, int col) {
    const auto t = st.column_type(col);
    if (t == sqlite::ColumnType::Null) return std::optional<std::string>();
    if (t != sqlite::ColumnType::Text) return Err(type_error(col, "text or null"));
    return std::optional<std::string>(st.column_text(col));
}

DbResult<std::optional<int64_t>> optional_integer(const sqlite::Statement& st, int col) {
    const auto t = st.column_type(col);
    if (t == sqlite::ColumnType::Null) return std::optional<int64_t>();
    if (t != sqlite::ColumnType::Integer) return Err(type_error(col, "integer or null"));
    return std::optional<int64_t>(st.column_int64(col));
}

// None of the ten columns may be null, so a query that left-joins the metadata has to wrap its
// columns in COALESCE.
DbResult<ZuvezaMemory> memory(const sqlite::Statement& st, int first) {
    ZuvezaMemory m;
    auto id = text(st, first);
    if (!id) return Err(std::move(id).error());
    m.id = std::move(*id);
    auto session = text(st, first + 1);
    if (!session) return Err(std::move(session).error());
    m.session_id = std::move(*session);
    auto chunk = integer(st, first + 2);
    if (!chunk) return Err(std::move(chunk).error());
    m.chunk_index = *chunk;
    auto content = text(st, first + 3);
    if (!content) return Err(std::move(content).error());
    m.content = std::move(*content);
    auto kind = text(st, first + 4);
    if (!kind) return Err(std::move(kind).error());
    m.memory_kind = parse_memory_kind(*kind);
    auto confidence = real(st, first + 5);
    if (!confidence) return Err(std::move(confidence).error());
    m.confidence = *confidence;
    // The array follows the column order after the confidence: first + 6 is valid_from, first + 9
    // is updated_at.
    int64_t* stamps[] = {&m.valid_from, &m.valid_to, &m.created_at, &m.updated_at};
    for (int i = 0; i < 4; ++i) {
        auto v = integer(st, first + 6 + i);
        if (!v) return Err(std::move(v).error());
        *stamps[i] = *v;
    }
    return m;
}

}  // namespace tarnvik::db::zuvezas::rows
