#pragma once
// The stored form of one council run and its writer (used by the recording; public for
// its tests).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "ui/common/council_records.hpp"

namespace tarnvik::ui::state {

struct CouncilEntryRecord {
    uint8_t round = 0;
    std::string role;
    std::string brain_id;
    std::string model;
    std::string content;
    std::optional<float> vote;
};

struct CouncilRunRecord {
    std::string session_id;
    std::string status;  // "consensus" or "unresolved"
    float final_pct = 0;
    uint64_t valid_votes = 0;
    uint64_t required_votes = 3;
    uint64_t distinct_brains = 0;
    std::vector<CouncilEntryRecord> entries;
    std::vector<AgreementSummary> rounds;
};

// A 32-bit float as the run record writes it: the shortest digits that read back as the
// same value, plain for decimal exponents -6..12 ("0.75", "3.0"), else scientific
// ("1e-7", "1.5e+13"); non-finite values as "null".
std::string format_f32(float v);
// The record's compact JSON, fields in declaration order (what its evidence hash covers).
std::string council_run_record_json(const CouncilRunRecord& r);
// Writes the run's rows inside the caller's transaction.
db::DbStatus save_council_run(db::DbConn& conn, const CouncilRunRecord& r);

}  // namespace tarnvik::ui::state
