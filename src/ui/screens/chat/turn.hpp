#pragma once
// One chat turn as the chat's update runs it: routing one send, the send pipeline, the
// prompt status of the stored user message, stop, retry and escalation, storing the
// finished answer with its cost record. Everything here runs on the GUI thread inside the
// update; what waits (the rows, recall, the brain stream) runs in the returned tasks.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/chat/context.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/chat/state.hpp"

namespace tarnvik::ui::chat {

using ChatTask = runtime::Task<ChatMessage>;
using ChatUpdate = shell::ScreenUpdate<ChatMessage>;

// ---- Routing ------------------------------------------------------------------------------

// What goes with the prompt, as far as routing cares.
enum class AttachmentKind : uint8_t { None, File, Image };
AttachmentKind attachment_kind(const std::optional<ChatAttachment>& a);

struct ChosenRoute {
    ai::BrainRoute route;
    bool tier0 = false;           // the cheap order of the cascade answered
    bool fallback_armed = false;  // a failing cloud brain may hand over to the local model
};

// The route of one send: an image goes to the local model; a picked brain is taken as it
// is; AUTO follows the mode, the cascade, the one-shot escalation (consumed here) and the
// prompt's complexity. No route leaves its reason in `notice` (and a picked brain that is
// gone puts the picker back on "AUTO"). Sets `tier0_routed`.
std::optional<ChosenRoute> choose_chat_route(ChatState& c, const ChatContext& ctx,
                                             std::string_view routing_text,
                                             AttachmentKind attachment);

// ---- Sending ------------------------------------------------------------------------------

// Starts one chat turn: its rows, its request task and the cleared draft's write. Nothing
// when a turn runs, there is nothing to send, or the routing refused (the reason is then in
// `notice` and the composer keeps its text and attachment). A retry resends `last_prompt`
// with `last_attachment` into the existing user entry. A prompt the database refuses (with
// a pool present) still runs: the notice says so and `turn_not_stored` keeps the reason.
ChatUpdate send_chat_prompt(ChatState& c, const ChatContext& ctx, bool retry);

// The job that sets the `status` of the stored user message of the current turn
// ("pending", "cancelled", "failed"), when a pool and that message exist (or its prompt job
// is still to report); failures are dropped.
ChatTask mark_pending_prompt_status(ChatState& c, const ChatContext& ctx, std::string_view status);

// The lines of the `n` latest non-empty entries, newest first: "USER: …" / "NIMBREL: …"
// with the first 400 characters.
std::vector<std::string> format_transcript_lines(const std::vector<ChatEntry>& transcript,
                                                 size_t n);

// Drops the figures the status row shows of the latest request (its context plan, its
// metrics, its load progress).
void clear_request_figures(ChatState& c);

// ---- Ending a turn --------------------------------------------------------------------------

// Stops the running turn (the stop action with the marker; leaving the session without it);
// the task marks the prompt "cancelled".
ChatTask cancel_ai_request(ChatState& c, const ChatContext& ctx, bool show_marker);

// Removes a last answer that is blank or carries the error marker.
void discard_failed_answer(ChatState& c);

// Resends a failed prompt; without one, a notice and nothing else.
ChatUpdate retry_interrupted_prompt(ChatState& c, const ChatContext& ctx);

// Resends the last prompt as a new turn on the frontier order; nothing while a turn runs or
// without a last prompt.
ChatUpdate escalate_last_prompt(ChatState& c, const ChatContext& ctx);

// AiDone of the current request: the answer without its think blocks is stored, mined and
// costed by a job that completes with ChatTurnStored (none without a database); an answer
// with nothing visible ends the turn as failed (and no ChatTurnStored comes). An answer
// `cut_off` (the reason) is stored with its mark, not mined, and the notice says so.
struct TurnEnd {
    ChatTask rows;
    // Nothing is stored (no database): the lists that show the rows reload at once.
    bool answered_unstored = false;
};
TurnEnd complete_chat_request(ChatState& c, const ChatContext& ctx,
                              const std::optional<std::string>& cut_off = std::nullopt);

// AiFailed of the current request: the partial answer keeps the error marker, the prompt
// is "failed", the notice says why.
ChatTask fail_chat_request(ChatState& c, const ChatContext& ctx, std::string_view error);

// The job that stores the latest non-empty answer (role "advisor") and extracts memories
// from the turn unless the answer was cut (at the local runtime's output limit, or
// `cut_off` by its stream), then the turn's "cost" row; it completes with ChatTurnStored,
// which says an answer the database refused (or that has no session because its prompt's
// rows were refused) and a stored answer whose prompt was not. None without a database.
ChatTask persist_answer_and_extract_memories(ChatState& c, const ChatContext& ctx,
                                             bool cut_off = false);

// The "cost" telemetry record of the turn; `answered` false records it as failed.
std::optional<telemetry::event::TelemetryEvent> completion_record(const ChatState& c,
                                                                  bool answered);

// The job writing the turn's "cost" row.
ChatTask record_completion_telemetry(ChatState& c, const ChatContext& ctx, bool answered = true);

// ChatPromptStored and ChatTurnStored: the rows' ids and the notices of refused rows.
void prompt_stored(ChatState& c, const chat_msg::ChatPromptStored& m);
void turn_stored(ChatState& c, const chat_msg::ChatTurnStored& m);
// ChatRowsStored: refused rows stored on a later try; once none is left, a notice that
// said they would be tried again says they are stored.
void rows_stored_later(ChatState& c, const chat_msg::ChatRowsStored& m);

// The next place in the chat's row lane, for a row job made now; rows a later try stores
// are reported to the window through `ctx.sink`.
std::shared_ptr<runtime::LanePlace> take_row_place(ChatState& c, const ChatContext& ctx);
// Rows a later try stores are reported to the window through `ctx.sink`.
void hear_rows_stored_later(ChatState& c, const ChatContext& ctx);

// ---- Sessions ---------------------------------------------------------------------------------

// A new session: the running turn stops without its marker, the transcript, the session's
// ids, the composer, the attachments, the notice and the latest request's figures are
// cleared, and the emptied draft is written.
ChatUpdate new_chat_session(ChatState& c, const ChatContext& ctx);

// A stored session reopened: the running turn stops without its marker, the attachments,
// the last prompt, the notice and the latest request's figures are dropped, and `transcript`
// becomes the conversation of `session_id`.
ChatUpdate open_stored_session(ChatState& c, const ChatContext& ctx,
                               std::vector<ChatEntry> transcript, std::string session_id);

}  // namespace tarnvik::ui::chat
