#pragma once
// The approval of a recorded council report: a ledger operation under
// "council.plan_promote" with the operator's approval round trip, the plan file in a private
// folder of the workspace and the decision memory of the run's session.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/pool.hpp"

namespace tarnvik::db::council {

// The recorded run whose report is approved.
struct PlanPromotion {
    std::string task_id;
    std::string session_id;
    std::string run_brief;
    std::string report;
    std::filesystem::path workspace;  // empty: the current directory
};

// Where a promotion stopped; the detail says why.
enum class PromotionFailure {
    Refused,             // the ledger refused the operation or its approval
    PlanNotSaved,        // the plan file could not be written
    MemoryNotPromoted,   // the plan is saved, the decision memory is not
    ReceiptFailed,       // promoted, but the ledger's receipt failed
    OutcomeNotPrepared,  // promoted, but the outcome could not be prepared
    OutcomeRejected,     // promoted, but the ledger rejected the outcome
    ReplayFailed,        // promoted, but the ledger's replay failed
};

struct PromotionOutcome {
    bool approved = false;
    PromotionFailure failure = PromotionFailure::Refused;  // when not approved
    std::string detail;
};

// Runs the whole promotion on a connection of `pool`; files and database, never on the
// window's thread.
PromotionOutcome promote_plan(const DbPool& pool, const PlanPromotion& in);

// Creates `.audit/council-plans/{name}` under `workspace` (the current directory when
// empty) as a new 0600 file in 0700 folders, never through a symbolic link and never over
// an existing file; the locator ".audit/council-plans/{name}", or the failure text.
Result<std::string, std::string> write_plan_artifact(std::string_view content,
                                                     const std::string& name,
                                                     const std::filesystem::path& workspace);

}  // namespace tarnvik::db::council
