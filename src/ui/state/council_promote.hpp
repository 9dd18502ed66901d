#pragma once
// The two writes of an approved council plan (used by the promotion; public for tests).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/pool.hpp"

namespace tarnvik::ui::state {

// Creates `.audit/council-plans/{name}` under `workspace` (the current directory when
// empty) as a new 0600 file in 0700 folders, never through a symbolic link and never over
// an existing file; the locator ".audit/council-plans/{name}", or the failure text.
Result<std::string, std::string> write_plan_artifact(std::string_view content,
                                                     const std::string& name,
                                                     const std::filesystem::path& workspace);

// The decision memory "council-approved-{session}" (one per session; a second approval
// updates it), with the session's messages as lineage; its id, or the error text.
Result<std::string, std::string> promote_council_decision(db::DbConn& conn,
                                                          std::string_view session_id,
                                                          std::string_view approved);

}  // namespace tarnvik::ui::state
