#pragma once
// The chat turn as the update function runs it: routing one send, the send pipeline, the
// prompt status of the stored user message, stop, retry and escalation, storing the
// finished answer with its cost record, and attaching a file. Everything here runs on the
// GUI thread inside the update; what waits (recall, the brain stream, reading a file) runs
// in the returned tasks. The pure pieces are in ui/chat.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/screens/chat/request_task.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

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
std::optional<ChosenRoute> choose_chat_route(AppState& s, std::string_view routing_text,
                                             AttachmentKind attachment);

// ---- Sending ------------------------------------------------------------------------------

// Starts one chat turn and returns its request task; no task when a turn runs, there is
// nothing to send, or the routing refused (the reason is then in `notice` and the
// composer keeps its text and attachment). A retry resends `last_prompt` with
// `last_attachment` into the existing user entry. A prompt the database refuses (with a
// pool present) still runs: the notice says so and `turn_not_stored` keeps the reason.
AppTask send_chat_prompt(AppState& s, bool retry);

// The job that sets the `status` of the stored user message of the current turn
// ("pending", "cancelled", "failed"), when a pool and that message exist (or its prompt job
// is still to report); failures are dropped.
AppTask mark_pending_prompt_status(AppState& s, std::string_view status);

// The lines of the `n` latest non-empty entries, newest first: "USER: …" / "NIMBREL: …"
// with the first 400 characters.
std::vector<std::string> format_transcript_lines(const std::vector<ChatEntry>& transcript,
                                                 size_t n);

// ---- Ending a turn --------------------------------------------------------------------------

// Stops the running turn (the stop action with the marker; leaving the session without it);
// the task marks the prompt "cancelled".
AppTask cancel_ai_request(AppState& s, bool show_marker);

// Removes a last answer that is blank or carries the error marker.
void discard_failed_answer(AppState& s);

// Resends a failed prompt; without one, a notice and no task.
AppTask retry_interrupted_prompt(AppState& s);

// Resends the last prompt as a new turn on the frontier order; nothing while a turn runs or
// without a last prompt.
AppTask escalate_last_prompt(AppState& s);

// AiDone of the current request: the answer without its think blocks is stored, mined and
// costed by a job that completes with ChatTurnStored (none without a database); an answer
// with nothing visible ends the turn as failed (and no ChatTurnStored comes). An answer `cut_off`
// (the reason) is stored with its mark, not mined, and the notice says so.
struct TurnEnd {
    AppTask rows;
    // Nothing is stored (no database): the lists that show the rows reload at once.
    bool answered_unstored = false;
};
TurnEnd complete_chat_request(AppState& s,
                              const std::optional<std::string>& cut_off = std::nullopt);

// AiFailed of the current request: the partial answer keeps the error marker, the prompt
// is "failed", the notice says why.
AppTask fail_chat_request(AppState& s, std::string_view error);

// The job that stores the latest non-empty answer (role "advisor") and extracts memories
// from the turn unless the answer was cut (at the local runtime's output limit, or
// `cut_off` by its stream), then the turn's "cost" row; it completes with ChatTurnStored,
// which says an answer the database refused (or that has no session because its prompt's
// rows were refused) and a stored answer whose prompt was not. None without a database.
AppTask persist_answer_and_extract_memories(AppState& s, bool cut_off = false);

// The "cost" telemetry record of the turn; `answered` false records it as failed.
std::optional<telemetry::event::TelemetryEvent> completion_record(const AppState& s, bool answered);

// The job writing the turn's "cost" row.
AppTask record_completion_telemetry(AppState& s, bool answered = true);

// ChatPromptStored and ChatTurnStored: the rows' ids and the notices of refused rows.
void prompt_stored(AppState& s, const msg::ChatPromptStored& m);
void turn_stored(AppState& s, const msg::ChatTurnStored& m);

// ---- Attachments ------------------------------------------------------------------------------

// The services' file picker, then the file read and prepared; completes with
// ChatFileLoaded.
AppTask pick_chat_attachment(const Services& services);

}  // namespace tarnvik::ui::state
