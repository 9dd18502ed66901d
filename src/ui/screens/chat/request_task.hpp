#pragma once
// The request task of one chat turn: recall on the blocking pool, the savings estimate, the
// recall count and receipt, then the brain stream through the relay, each event forwarded
// as a `ChatMessage` tagged with the request id; token text is merged into at most one
// AiToken per tick (33 ms) or sent at once past 4095 bytes. It stops quietly once the
// cancel handle is set, and completes with AiForwarderFinished.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ai/brain_seams.hpp"
#include "ai/routes.hpp"
#include "ai/stream/brain_stream.hpp"
#include "ai/stream/chat_types.hpp"
#include "db/pool.hpp"
#include "runtime/cancel.hpp"
#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"
#include "ui/common/language.hpp"
#include "ui/common/records.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/chat/rows.hpp"

namespace tarnvik::ui::chat {

// The route a request takes instead when the local model's file it was routed to (or may
// fall back to) is gone as the request starts: the route the same send takes without a
// local model, or the reason there is none (the picked local brain gone included).
struct LocalModelGone {
    std::filesystem::path model;
    std::optional<ai::BrainRoute> next_route;
    bool next_fallback_armed = false;
    common::UiText notice;
    bool picked_gone = false;
};

// What the send pipeline hands over; moved into the task.
struct ChatRequestJob {
    uint64_t request_id = 0;
    ai::BrainRoute route;
    std::string system_prompt;
    std::string recent_section;
    size_t recent_chars = 0;  // scalar values of the recent section
    std::string attachment_section;
    std::string prompt_section;
    std::optional<ai::CompletionImage> image;
    std::string recall_text;
    std::optional<std::string> session_id;
    std::optional<db::DbPool> pool;
    bool previous_conversation = false;
    bool fallback_armed = false;
    // Set when the route reads the local model: its file is looked at as the request starts.
    std::optional<LocalModelGone> if_local_model_gone;
    runtime::CancelHandle cancel;
    // The chat's row lane and how many of its places were taken at the send (its prompt
    // job's last): the task waits for the prompt's rows, passes their ids on
    // (ChatPromptStored) and goes on with the session they name.
    ChatRows rows;
    uint64_t rows_before = 0;
    // When set, the system prompt is built here, after the prompt's rows, from these inputs
    // and the persona of the session's residence agent, if it has one.
    struct SystemPromptInputs {
        bool continuation = false;
        common::CouncilMode mode{};
        std::string picked_brain_label;
        bool economy_output = false;
        ai::ProviderCredentials credentials;
    };
    std::optional<SystemPromptInputs> system_inputs;
};

// Delivers one message to the GUI, waiting while its channel is full (the AI event slot's
// send step in the application).
using ChatEventSink = std::function<void(ChatMessage)>;

// Opens the brain stream of a request; the default is the relay (chat_with_local_fallback).
using OpenChatStream = std::function<ai::BrainStreamPtr(
    const ai::BrainRoute& route, ai::ChatRequest request, runtime::CancelHandle cancel,
    bool fallback_armed, const ai::BrainSeams& seams)>;

// What tests may replace: the stream opener, the brains' seams (loopback clients, the
// local generation) and the merge period.
struct ChatRequestSeams {
    OpenChatStream open_stream;
    ai::BrainSeams brains;
    std::chrono::milliseconds tick{33};
};

// The task's body, run on the calling thread; returns its completion message.
ChatMessage run_chat_request(ChatRequestJob job, const ChatEventSink& send,
                             const ChatRequestSeams& seams = {});

// One job "chat.request" on the I/O pool running `run_chat_request`.
runtime::Task<ChatMessage> ai_stream_relay(ChatRequestJob job, ChatEventSink send,
                                           ChatRequestSeams seams = {});

}  // namespace tarnvik::ui::chat
