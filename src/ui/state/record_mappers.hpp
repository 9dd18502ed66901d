#pragma once
// Small list conversions that the shell shares with neighbouring subsystems: trimmed text
// lists for task contracts, a transcript from stored messages, compact-student folders found
// by a scan, and the boot-time savings total.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "ai/local_catalog/scan/scan.hpp"

#include "db/error.hpp"
#include "db/sessions.hpp"
#include "ui/common/records.hpp"
#include "ui/screens/chat/state.hpp"

namespace tarnvik::ui::state {

// Each text without leading and trailing Unicode white space; empty results are kept.
std::vector<std::string> trimmed_text_list(const std::vector<std::string>& texts);

// One entry per stored row: role "user" is the operator, every other role an answer; the
// advisor id becomes the entry's label.
std::vector<chat::ChatEntry> transcript_from_messages(const std::vector<db::StoredMessage>& rows);

// A compact-student artefact folder (one holding "student.json") found in a scanned
// directory, with its modification time in whole seconds since the epoch.
std::optional<std::pair<common::LocalModel, uint64_t>> student_artifact_from_entry(
    const std::filesystem::directory_entry& entry);
// The same as the local model scan's reader of workspace folders.
ai::local_catalog::scan::ArtifactReader student_artifact_reader();

// The savings total of the telemetry rows (the memory screen's query); a query that yields
// no row is an error.
db::DbResult<int64_t> read_savings_total(db::DbConn& conn);

}  // namespace tarnvik::ui::state
