#pragma once
// The chat's rows (the session, the prompt, the answer with its memories, the prompt's
// status and the turn's cost record) are written by jobs on the blocking pool, one after
// another through one lane: the answer row of a turn always lands before the prompt row of
// the next send. The lane also remembers the rows the latest prompt job stored, so a job
// made before that prompt's ids reached the window (a stop right after the send) still
// finds them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "runtime/serial_lane.hpp"
#include "telemetry/event/telemetry_event.hpp"

namespace tarnvik::ui::chat {

// What a prompt job stored: the session (new or given), the prompt's message id, or why
// the database refused them.
struct StoredPrompt {
    uint64_t request = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> message_id;
    std::optional<std::string> not_stored;
};

struct ChatRowLane {
    std::shared_ptr<runtime::SerialLane> lane = runtime::new_serial_lane();
    mutable std::mutex mu;
    StoredPrompt latest;  // of the latest prompt job that ran
};
using ChatRows = std::shared_ptr<ChatRowLane>;

inline ChatRows new_chat_rows() {
    return std::make_shared<ChatRowLane>();
}

// Whether every row job made so far has run (a clean exit waits for them).
inline bool all_rows_written(const ChatRowLane& rows) {
    return rows.lane->idle();
}

// The latest stored prompt when it is the one of `request`.
std::optional<StoredPrompt> stored_prompt_of(const ChatRowLane& rows, uint64_t request);

// Which session a prompt job writes into: the one the window knew at the send, else the
// one an earlier prompt job of the same conversation (a send numbered above
// `conversation_start`) created, else a new one titled `title`.
struct PromptSession {
    std::optional<std::string> session_id;
    uint64_t conversation_start = 0;
    std::string title;
};

// The session and the prompt's message row; remembered in `rows` as the prompt of
// `request`.
StoredPrompt store_prompt_rows(ChatRowLane& rows, const db::DbPool& pool, uint64_t request,
                               PromptSession session, const std::string& shown);

// The `status` of a stored prompt; the prompt of `request` when `message_id` is none.
// Failures are dropped.
void store_prompt_status(const ChatRowLane& rows, const db::DbPool& pool,
                         std::optional<std::string> session_id,
                         std::optional<std::string> message_id, uint64_t request,
                         const std::string& status);

// What the finished answer's job is given.
struct AnswerRows {
    std::string session_id;
    std::optional<std::string> advisor;
    std::string content;
    // The prompt's message, when memories are to be mined from the turn.
    std::optional<std::string> mine_from;
};

// Stores the answer (role "advisor") and mines the turn's memories; why the database
// refused the answer, if it did.
std::optional<std::string> store_answer_rows(const db::DbPool& pool, const AnswerRows& answer);

// Writes the turn's cost record; failures are logged.
void store_turn_telemetry(const db::DbPool& pool, const telemetry::event::TelemetryEvent& record);

}  // namespace tarnvik::ui::chat
