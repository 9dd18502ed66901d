#pragma once
// The chat's services as the shell calls them. Until the chat issue builds the send
// pipeline these are stand-ins: a send stores the session and the prompt for real and
// pushes the turn, but no brain is reached yet, so the request task reports through the
// "ai-stream" channel that no brain answered.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// Starts one chat turn when none runs and there is a prompt; otherwise the empty task.
AppTask send_chat_prompt(AppState& s, bool retry);

// Stops the running turn; with `keep_marker` an interrupted answer keeps its text with the
// interruption marker appended.
void cancel_ai_request(AppState& s, bool keep_marker);

AppTask retry_interrupted_prompt(AppState& s);

// Drops the last entry when it is an empty answer or one that ended with the error marker.
void discard_failed_answer(AppState& s);

void persist_answer_and_extract_memories(AppState& s);
void record_completion_telemetry(AppState& s);

// Sets the pending prompt's status ("failed", "cancelled") when a session, a pending
// message and a pool exist; failures are dropped.
void mark_pending_prompt_status(AppState& s, std::string_view status);

// Opens the file picker for a chat attachment; completes with ChatFileLoaded.
AppTask attach_chat_file_task();

// "openai" OPENAI_API_KEY, "moonshot" MOONSHOT_API_KEY, "zai" ZAI_API_KEY; else none.
std::optional<std::string_view> provider_key_env_var(std::string_view provider_id);

// The chat picker's labels: "AUTO" first, then one per configured brain.
std::vector<std::string> brain_route_label(const ProviderCredentials& credentials);

// The three localised texts of a chat turn that ended badly.
std::string_view error_marker_text();
std::string_view interrupted_marker_text();

}  // namespace tarnvik::ui::state
