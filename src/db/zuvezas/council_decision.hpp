#pragma once
// The decision memory of an approved council run: one per council session, vouched for by
// the operator, with the session's whole conversation as its lineage.
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::zuvezas {

// Stores `approved` (trimmed) as the memory "council-approved-{session_id}" of kind
// decision, tier operator_approved, with its SHA-256 as content hash and the session's
// messages (creation order) as lineage. A second call for the same session updates that
// memory and adds only new lineage entries. All-or-nothing; a blank text fails before any
// write with "Invalid parameter name: empty approved Council report".
DbResult<std::string> promote_council_decision(sqlite::Connection& conn,
                                               std::string_view session_id,
                                               std::string_view approved);
DbResult<std::string> promote_council_decision(DbConn& conn, std::string_view session_id,
                                               std::string_view approved);

}  // namespace tarnvik::db::zuvezas
