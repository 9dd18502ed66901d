#pragma once
// The chat's rows (the session, the prompt, the answer with its memories, the prompt's
// status and the turn's cost record) are written by jobs on the blocking pool, one after
// another through one lane: the answer row of a turn always lands before the prompt row of
// the next send. The lane also remembers the rows the latest prompt job stored, so a job
// made before that prompt's ids reached the window (a stop right after the send) still
// finds them, and it keeps every row the database refused, to be tried again when the
// window closes (close_rows.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// What a refused row was: the window names it when it stays unwritten.
enum class RowKind { Prompt, Answer, PromptStatus, Cost, Draft };

// A row the database refused. `write` tries it again (in lane order) and says why it was
// refused, none once stored; `text` is what the operator would lose with it (a prompt, an
// answer, a draft), empty for a status or a cost record.
struct RefusedRow {
    RowKind kind = RowKind::Prompt;
    std::function<std::optional<std::string>()> write;
    std::string text;
    std::string cause;
};

struct ChatRowLane {
    std::shared_ptr<runtime::SerialLane> lane = runtime::new_serial_lane();
    mutable std::mutex mu;
    StoredPrompt latest;              // of the latest prompt job that ran
    std::vector<RefusedRow> refused;  // in the order their jobs ran
};
using ChatRows = std::shared_ptr<ChatRowLane>;

inline ChatRows new_chat_rows() {
    return std::make_shared<ChatRowLane>();
}

// Whether every row job made so far has run and none of them was refused.
bool all_rows_written(const ChatRowLane& rows);

// Keeps a refused row after those refused before it.
void keep_refused(ChatRowLane& rows, RefusedRow row);
// Tries the refused rows again, in order, until all are stored or `deadline` has passed;
// a refusal stops the round (a later row may need an earlier one), and the next round
// comes a moment later. Returns how many are still refused. Run it from a place in the
// lane, so no other row job writes in between.
size_t retry_refused_rows(ChatRowLane& rows, std::chrono::steady_clock::time_point deadline);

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
// `request`. Refused, it is kept to be tried again.
StoredPrompt store_prompt_rows(ChatRowLane& rows, const db::DbPool& pool, uint64_t request,
                               PromptSession session, const std::string& shown);

// The `status` of a stored prompt; the prompt of `request` when `message_id` is none.
// Refused, it is kept to be tried again.
void store_prompt_status(ChatRowLane& rows, const db::DbPool& pool,
                         std::optional<std::string> session_id,
                         std::optional<std::string> message_id, uint64_t request,
                         const std::string& status);

// What the finished answer's job is given. A session or prompt the window did not know
// yet (its prompt job was still writing) is the stored prompt of `request`.
struct AnswerRows {
    uint64_t request = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> advisor;
    std::string content;
    // Whether memories are mined from the turn, and from which prompt message.
    bool mine = false;
    std::optional<std::string> mine_from;
};

// Stores the answer (role "advisor") and mines the turn's memories; why the database
// refused the answer (or its prompt), if it did. Refused, it is kept to be tried again.
std::optional<std::string> store_answer_rows(ChatRowLane& rows, const db::DbPool& pool,
                                             AnswerRows answer);

// Writes the turn's cost record; failures are logged and kept to be tried again.
void store_turn_telemetry(ChatRowLane& rows, const db::DbPool& pool,
                          const telemetry::event::TelemetryEvent& record);

// Writes the composer's draft with `write` (the shell's settings write); refused, it is
// kept with `text` to be tried again.
void store_draft_row(ChatRowLane& rows, std::function<db::DbStatus()> write, std::string text);

}  // namespace tarnvik::ui::chat
