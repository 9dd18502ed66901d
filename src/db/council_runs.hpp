#pragma once
// The stored rows of one council run: the run, its entries in order and its rounds. The
// council keeps its finished run in this form too (db/council/ledger.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::db {

struct CouncilEntryRow {
    int64_t round = 0;
    std::string role;
    std::string brain_id;
    std::string model;
    std::string content;
    std::optional<double> vote;
};

struct CouncilRoundRow {
    int64_t round = 0;
    double pct = 0;
    int64_t valid_votes = 0;
    int64_t required_votes = 0;
    int64_t distinct_brains = 0;
    bool reached = false;
};

struct CouncilRunRow {
    std::string session_id;
    std::string status;  // "consensus" or "unresolved"
    double final_pct = 0;
    int64_t valid_votes = 0;
    int64_t required_votes = 3;
    int64_t distinct_brains = 0;
    std::vector<CouncilEntryRow> entries;  // stored with their position as ordinal
    std::vector<CouncilRoundRow> rounds;
};

// Writes the run (created now; a run of the same session is updated) and replaces its
// entries and rounds, inside the caller's transaction. A status other than "consensus" is
// stored as "unresolved".
DbStatus save_council_run(DbConn& conn, const CouncilRunRow& run);

}  // namespace tarnvik::db
