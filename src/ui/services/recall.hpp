#pragma once
// The recall half of a chat request: memories (or the previous conversation) rendered as
// untrusted context blocks for the brain, and the estimate of what the recall saved
// against sending the whole session, recorded as "savings" telemetry. The blocking steps
// run on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/common/memory_records.hpp"
#include "ui/services/memory_services.hpp"

namespace tarnvik::ui::services {

// The episodic block sent when the previous conversation cannot be read.
extern const std::string_view kUnavailableRecallBlock;

std::string_view memory_kind_label(MemoryKind k);  // "episode", "fact", ...
std::string_view trust_tier_label(TrustTier t);    // "quarantined", ..., "system-policy"

// Empty for no memories; else the header, one "\n• […] excerpt" line per memory and the
// footer. Recalled text cannot end the block or start a line of its own.
std::string build_memory_recall_block(const std::vector<RecalledMemory>& memories);
// The episodic block: "status=found" with the episode, or "status=not_found".
std::string build_episodic_recall_block(const std::optional<RecalledMemory>& episode);

struct RecallOutcome {
    std::string block;
    size_t count = 0;
};

// The previous conversation (budget 2400) when `previous_conversation`, else up to five
// memories (budget 1600). Without a pool or a connection: the unavailable block for the
// previous conversation, nothing otherwise.
RecallOutcome zuveza_recall_blocking(const std::string& recall_text,
                                     const std::optional<std::string>& session_id,
                                     const std::optional<db::DbPool>& pool,
                                     bool previous_conversation);

// The "savings" row of a request that sent `sent` characters against a session of
// `baseline` characters (saved = baseline − sent).
telemetry::event::TelemetryEvent savings_telemetry_record(const std::string& session_id,
                                                          int64_t baseline, int64_t sent);

// The session's stored characters b; when b − sent ≥ 200 a "savings" row is written
// (a failed insert is ignored). None without a connection.
std::optional<int64_t> record_context_savings(const db::DbPool& pool, const std::string& session_id,
                                              int64_t sent_chars);

}  // namespace tarnvik::ui::services
