#pragma once
// The compact-student folders the local model scan finds in the workspace.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "ai/local_catalog/scan/scan.hpp"
#include "ui/common/records.hpp"

namespace tarnvik::ui::panels {

// A compact-student artefact folder (one holding "student.json") found in a scanned
// directory, with its modification time in whole seconds since the epoch.
std::optional<std::pair<common::LocalModel, uint64_t>> student_artifact_from_entry(
    const std::filesystem::directory_entry& entry);
// The same as the local model scan's reader of workspace folders.
ai::local_catalog::scan::ArtifactReader student_artifact_reader();

}  // namespace tarnvik::ui::panels
