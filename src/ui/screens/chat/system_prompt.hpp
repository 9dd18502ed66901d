#pragma once
// The system prompt of a chat turn (the base assistant text, or the persona of the session's
// residence agent, then the mode lines) and the continuation rule: a bare confirmation
// ("ok", "sim pode") after an answer that offered to go on continues the earlier request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/routes.hpp"
#include "db/pool.hpp"
#include "db/residence/residence.hpp"
#include "ui/common/chat_records.hpp"
#include "ui/common/records.hpp"

namespace tarnvik::ui::chat {

extern const std::string_view kBaseAssistantText;
extern const std::string_view kCoreProtocolText;
extern const std::string_view kContinuationLine;
extern const std::string_view kCodeModeLine;
extern const std::string_view kLocalModeLine;
extern const std::string_view kEconomyLine;

// At most 48 characters which, lower-cased, split into alphanumeric words and joined by
// single spaces, equal one of the 37 confirmations.
bool is_continuation_confirmation(std::string_view text);

// The unfinished request when `prompt` confirms the offer that ends the last non-blank
// answer; else none.
std::optional<std::string> detect_continuation(std::string_view prompt,
                                               const std::vector<ChatEntry>& transcript);

// The block that replaces the prompt on a confirmed continuation (the request cut to 6000
// characters).
std::string continuation_block(std::string_view unfinished_request, std::string_view prompt);

std::string build_persona_block(const db::residence::ResidenceAgent& agent);
std::string build_agent_system_prompt(const db::residence::ResidenceAgent& agent);

// The system prompt of one turn. With a connection and a session, an enabled residence
// agent of the session gives its persona; every other case (and every database error)
// gives the base assistant text.
std::string build_chat_system_prompt(db::DbConn* conn, const std::optional<std::string>& session_id,
                                     bool continuation, common::CouncilMode mode,
                                     std::string_view picked_brain_label, bool economy_output,
                                     const ai::ProviderCredentials& credentials);

}  // namespace tarnvik::ui::chat
