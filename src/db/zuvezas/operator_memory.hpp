#pragma once
// Memories the operator declares by hand: they live in the reserved session
// "manual-zuvezas" ("Memórias do operador") with the tier operator_approved.
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"
#include "db/zuvezas/kinds.hpp"

namespace tarnvik::db::zuvezas {

inline constexpr std::string_view kOperatorSession = "manual-zuvezas";

// Stores the trimmed text as the memory "manual-{uuid}" of kind `kind` (confidence 1.0,
// role "operator", tier operator_approved; a fact's node has kind "fact"). The session row,
// the memory and its metadata commit together (a savepoint inside a caller's transaction),
// so a failure leaves nothing behind. Returns the new id.
DbResult<std::string> add_operator_memory(sqlite::Connection& conn, std::string_view text,
                                          MemoryKind kind);
DbResult<std::string> add_operator_memory(DbConn& conn, std::string_view text, MemoryKind kind);

}  // namespace tarnvik::db::zuvezas
