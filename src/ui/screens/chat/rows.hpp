#pragma once
// The chat's rows (the session, the prompt, the answer with its memories, the prompt's
// status and the turn's cost record) are written by jobs on the blocking pool, one after
// another through one lane: the answer row of a turn always lands before the prompt row of
// the next send. The lane also remembers the rows the latest prompt jobs stored, so a job
// made before that prompt's ids reached the window (a stop right after the send) still
// finds them.
//
// A row the database refuses for the moment (another program holding the file, a full
// disk, an I/O error, no connection to be had) is kept in the lane and tried again: by
// every later row job before its own rows, by a retry on the lane after a pause that grows
// to a bound, and by the window's close (close_rows.hpp). The conversation's rows (prompts,
// answers, statuses) keep their order: one waits while an earlier one is still refused, so
// a reopened session reads every turn in order. Any other refusal (a record the store
// refuses, a constraint) is logged once and dropped; a dropped prompt, answer or draft
// keeps its text for the close to keep. The composer's draft is written beside the lane (its
// order among the rows does not matter); a draft refused for the moment joins the kept rows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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
// the database refused them, and whether the refusal is one the lane tries again.
struct StoredPrompt {
    uint64_t request = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> message_id;
    std::optional<std::string> not_stored;
    bool retried = false;
};

// What a refused row was: the window names it when it stays unwritten.
enum class RowKind { Prompt, Answer, PromptStatus, Cost, Draft };

// Why a write did not store its row: the database's text (and SQLite's result code, 0 when
// it has none), whether the same write may pass later, whether another connection held the
// file, and the ERROR line that says so (empty for a refusal that is said elsewhere or not
// at all).
struct Refusal {
    std::string cause;
    bool may_pass_later = false;
    bool database_held = false;
    std::string log_line;
    int db_code = 0;
};

// A row the database refused. `write` tries it again and says why it was refused, none
// once stored; `text` is what the operator would lose with it (a prompt, an answer, a
// draft), empty for a status or a cost record; `cause` is its latest refusal; `request`
// the send a prompt row belongs to.
struct RefusedRow {
    RowKind kind = RowKind::Prompt;
    std::function<std::optional<Refusal>()> write;
    std::string text;
    std::string cause;
    uint64_t request = 0;
};

// Kept rows a later try stored: the prompts among them with their ids, how many, and how
// many rows are still refused.
struct RowsStoredLater {
    std::vector<StoredPrompt> prompts;
    size_t stored = 0;
    size_t left = 0;
};
// Told from the thread of the try, inside the lane.
using RowsStoredLaterReport = std::function<void(RowsStoredLater)>;

struct ChatRowLane : std::enable_shared_from_this<ChatRowLane> {
    std::shared_ptr<runtime::SerialLane> lane = runtime::new_serial_lane();
    mutable std::mutex mu;
    std::map<uint64_t, StoredPrompt> prompts;  // of the latest prompt jobs, by send
    std::vector<RefusedRow> refused;           // refused for now, in the order their jobs ran
    // Prompts, answers and drafts refused for good (never tried again): their texts, for
    // the close to keep.
    std::vector<RefusedRow> refused_for_good;
    RowsStoredLaterReport report;
    // Set by the close's first round: from then on its rounds alone retry the kept rows.
    bool closing = false;
    bool retry_scheduled = false;
    std::chrono::milliseconds retry_pause{0};
    std::mutex round_mu;  // one round of writes at a time
    // Row jobs that write outside the lane's order (the draft's) and have not ended.
    std::atomic<size_t> jobs_outside_lane{0};
};
using ChatRows = std::shared_ptr<ChatRowLane>;

inline ChatRows new_chat_rows() {
    return std::make_shared<ChatRowLane>();
}

// Whether every row job made so far has run and none of its rows is still refused.
bool all_rows_written(const ChatRowLane& rows);
// Whether every row job made so far has ended (its rows stored or kept).
bool row_jobs_ended(const ChatRowLane& rows);
// A row job that takes no place in the lane (its order among the rows does not matter),
// running from its making until `end` (at the latest when it is dropped with the job).
class RowJobOutsideLane {
  public:
    explicit RowJobOutsideLane(std::shared_ptr<ChatRowLane> rows);
    RowJobOutsideLane(const RowJobOutsideLane&) = delete;
    RowJobOutsideLane& operator=(const RowJobOutsideLane&) = delete;
    ~RowJobOutsideLane() { end(); }
    void end();

  private:
    std::shared_ptr<ChatRowLane> rows_;
    std::atomic<bool> ended_{false};
};
std::shared_ptr<RowJobOutsideLane> row_job_outside_lane(ChatRowLane& rows);

// Whether a prompt, an answer or a draft was refused for good: its text is the close's to keep.
bool texts_refused_for_good(const ChatRowLane& rows);

// Keeps a refused row after those refused before it (a draft in place of one kept before).
void keep_refused(ChatRowLane& rows, RefusedRow row);
// Tries every refused row again, in order, until all are stored or `deadline` has passed
// (a row waits while an earlier row of the conversation is still refused; after a try
// that found the file held by another connection the round's later rows wait for the
// next round); the next round comes a moment later. Returns how many are still refused.
// Run it from a place in the lane, so no other row job writes in between. It is the
// close's: the retry on the lane stops once it has run.
size_t retry_refused_rows(ChatRowLane& rows, std::chrono::steady_clock::time_point deadline);

// Who hears of kept rows a later try stored (the window).
void report_rows_stored_later(ChatRowLane& rows, RowsStoredLaterReport report);

// The stored prompt of `request`, while the lane remembers it.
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

// Why a row is not stored (with SQLite's result code, 0 when it has none), and whether the
// lane tries it again.
struct NotStored {
    std::string cause;
    bool retried = false;
    int db_code = 0;
};

// Stores the answer (role "advisor") and mines the turn's memories, then the turn's cost
// record, as one job's rows. An answer whose prompt row waits for a retry waits after it;
// one whose prompt was refused for good is stored in the session all the same, and not
// mined. Says why the answer (or its prompt) is not stored, if it is not.
std::optional<NotStored> store_turn_rows(
    ChatRowLane& rows, const db::DbPool& pool, std::optional<AnswerRows> answer,
    const std::optional<telemetry::event::TelemetryEvent>& record);
std::optional<NotStored> store_answer_rows(ChatRowLane& rows, const db::DbPool& pool,
                                           AnswerRows answer);
// Writes the turn's cost record alone.
void store_turn_telemetry(ChatRowLane& rows, const db::DbPool& pool,
                          const telemetry::event::TelemetryEvent& record);

// Writes the composer's draft with `write` (the shell's settings write, which leaves a
// write older than the last one stored unwritten) at once, from any thread; a refusal that
// may pass later is kept with the refused rows and tried again with them (the draft kept
// last replaces one kept before it), one that cannot keeps its text for the close. Says
// why it is not stored, if it is not. `logged`: the caller logs this first refusal itself.
std::optional<NotStored> store_draft_row(ChatRowLane& rows, std::function<db::DbStatus()> write,
                                         std::string text, bool logged = false);

}  // namespace tarnvik::ui::chat
