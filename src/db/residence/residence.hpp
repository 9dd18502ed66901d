#pragma once
// The residence: named agents (one companion at most, any number of specialists) with
// their persona, preferred provider and model, and the projects that group them. The
// system only reads agents (a session's agent for its persona block); the tables are
// created, idempotently, at the start of every load. Errors are one display text.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::residence {

struct ResidenceAgent {
    int64_t id = 0;
    std::string slug;
    std::string name;
    std::string kind;  // "companion" or "specialist"
    std::string role;
    std::string personality;
    std::string system_prompt;
    std::string icon;
    std::string provider;
    std::string model;
    double temperature = 0.7;
    std::string memory_scope;  // "private" or "shared"
    int64_t persona_version = 1;
    std::string initiative_policy;
    bool enabled = true;  // the stored integer is not 0
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

// Creates the three tables and the single-companion index when missing, then the late
// columns persona_version and initiative_policy.
Status ensure_residence_schema(sqlite::Connection& conn);

// The agent with that id, none when there is no such row. A disabled agent is returned too.
Result<std::optional<ResidenceAgent>> load_residence_agent(sqlite::Connection& conn, int64_t id);

Status ensure_residence_schema(DbConn& conn);
Result<std::optional<ResidenceAgent>> load_residence_agent(DbConn& conn, int64_t id);

}  // namespace tarnvik::db::residence
