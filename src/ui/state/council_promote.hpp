#pragma once
// The plan file of an approved council run (used by the promotion; public for tests).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::ui::state {

// Creates `.audit/council-plans/{name}` under `workspace` (the current directory when
// empty) as a new 0600 file in 0700 folders, never through a symbolic link and never over
// an existing file; the locator ".audit/council-plans/{name}", or the failure text.
Result<std::string, std::string> write_plan_artifact(std::string_view content,
                                                     const std::string& name,
                                                     const std::filesystem::path& workspace);

}  // namespace tarnvik::ui::state
