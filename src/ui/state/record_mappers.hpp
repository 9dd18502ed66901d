#pragma once
// Small list conversions that the shell shares with neighbouring subsystems: trimmed text
// lists for task contracts, a transcript from stored messages, and the boot-time savings
// total.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The savings total of the telemetry rows (the memory screen's query); a query that yields
// no row is an error.
db::DbResult<int64_t> read_savings_total(db::DbConn& conn);

}  // namespace tarnvik::ui::state
