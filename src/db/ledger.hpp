#pragma once
// The task ledger's calls on a pooled connection: the same functions of db/agentic, handed
// the connection's own handle, so that code outside src/db never holds the raw SQLite
// connection. Each form forwards its arguments unchanged.
#include <utility>

#include "db/agentic/approvals.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"

#define TARNVIK_DB_ON_POOLED_CONN(name)                                       \
    template <class... Args>                                                  \
    auto name(::tarnvik::db::DbConn& conn, Args&&... args)                    \
        ->decltype(name(raw_connection(conn), std::forward<Args>(args)...)) { \
        return name(raw_connection(conn), std::forward<Args>(args)...);       \
    }

namespace tarnvik::db::agentic {

TARNVIK_DB_ON_POOLED_CONN(load_task_snapshot)
TARNVIK_DB_ON_POOLED_CONN(create_task)
TARNVIK_DB_ON_POOLED_CONN(start_task)
TARNVIK_DB_ON_POOLED_CONN(record_capability_request)
TARNVIK_DB_ON_POOLED_CONN(finish_task)
TARNVIK_DB_ON_POOLED_CONN(finish_task_in_tx)
TARNVIK_DB_ON_POOLED_CONN(request_approval)
TARNVIK_DB_ON_POOLED_CONN(decide_approval)
TARNVIK_DB_ON_POOLED_CONN(consume_approval)
TARNVIK_DB_ON_POOLED_CONN(load_event_chain)

// Spelled out: its payload is often a braced list, which a forwarding template cannot take.
inline AgenticResult<OrchestrationEvent> append_external_event(
    DbConn& conn, std::string_view task_id, OrchestrationEventKind kind, std::string_view actor,
    nlohmann::json payload, const Clock& clock = system_clock()) {
    return append_external_event(raw_connection(conn), task_id, kind, actor, std::move(payload),
                                 clock);
}

}  // namespace tarnvik::db::agentic

#undef TARNVIK_DB_ON_POOLED_CONN
