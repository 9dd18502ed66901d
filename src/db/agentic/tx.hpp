/*
 * Reads SQLite columns by their actual storage type and turns a mismatch into an error, and keeps
 * counters within range on the way in and out. TARNVIK_LEDGER_TRY evaluates its expression once
 * and, on failure, moves the error out into an AgenticError and returns from the enclosing
 * function. On success it does nothing more, so the caller reads the value from its own variable.
 */
#pragma once
// Internal: the ledger's typed column reads (its transactions are sqlite::in_transaction).
#include <optional>
#include <string>
#include <utility>

#include "db/agentic/error.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::agentic::detail {

// `col` counts from 0, as in the select list: a mismatch in the fourth column reports index 3.
inline sqlite::SqliteError type_mismatch(int col) {
    return sqlite::SqliteError{sqlite::kError, sqlite::kError,
                               "Invalid column type at index " + std::to_string(col)};
}

inline Result<int64_t, sqlite::SqliteError> int_column(const sqlite::Statement& st, int col) {
    // The type is tested first because SQLite converts on read: the text 'abc' fetched as an
    // integer would come back as 0. NULL is refused here as well.
    if (st.column_type(col) != sqlite::ColumnType::Integer) return Err(type_mismatch(col));
    return st.column_int64(col);
}

inline Result<std::optional<int64_t>, sqlite::SqliteError> optional_int_column(
    const sqlite::Statement& st, int col) {
    auto t = st.column_type(col);
    // Only NULL means absent; text or a real is still an error.
    if (t == sqlite::ColumnType::Null) return std::optional<int64_t>();
    if (t != sqlite::ColumnType::Integer) return Err(type_mismatch(col));
    return std::optional<int64_t>(st.column_int64(col));
}

inline Result<std::string, sqlite::SqliteError> text_column(const sqlite::Statement& st, int col) {
    if (st.column_type(col) != sqlite::ColumnType::Text) return Err(type_mismatch(col));
    return st.column_text(col);
}

inline Result<std::optional<std::string>, sqlite::SqliteError> optional_text_column(
    const sqlite::Statement& st, int col) {
    auto t = st.column_type(col);
    // NULL gives an empty optional, which stays distinct from a stored empty string.
    if (t == sqlite::ColumnType::Null) return std::optional<std::string>();
    if (t != sqlite::ColumnType::Text) return Err(type_mismatch(col));
    return std::optional<std::string>(st.column_text(col));
}

// A stored counter brought into its field's range.
inline uint64_t clamp_counter(int64_t v, uint64_t max) {
    // Must come before the cast: -1 as unsigned would be the largest value and clamp to `max`
    // instead of 0.
    if (v < 0) return 0;
    return static_cast<uint64_t>(v) > max ? max : static_cast<uint64_t>(v);
}

// A 64-bit counter as stored: values above the signed range are stored as its maximum.
inline int64_t stored_counter(uint64_t v) {
    // Lossy above 9223372036854775807: a larger counter reads back as that number.
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

}  // namespace tarnvik::db::agentic::detail

// Inside a ledger operation: returns the error of a wrapper or contract result.
#define TARNVIK_LEDGER_TRY(expr)                                                     \
    do {                                                                             \
        auto&& _ledger_r = (expr);                                                   \
        if (!_ledger_r)                                                              \
            return ::tarnvik::Err(                                                   \
                ::tarnvik::db::agentic::AgenticError(std::move(_ledger_r).error())); \
    } while (0)
