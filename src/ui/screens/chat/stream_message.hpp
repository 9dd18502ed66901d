#pragma once
// The events one chat request reports while it runs, each tagged with its request number:
// the stored prompt's ids, the recall count and the savings receipt, then the brain stream
// (merged token text, the local model's load, context plan and figures, the fallback, the
// end) and the task's own completion. The shell turns each into the `Message` alternative
// of the same name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ai/stream/chat_types.hpp"
#include "ui/common/record_macros.hpp"

#define TARNVIK_CHAT_STREAM_MESSAGES(X, Y, c)                                                      \
    X(c, AiToken, (uint64_t, request), (std::string, text))                                        \
    Y(c, AiLoadProgress, (uint64_t, request), (ai::GgufLoadProgress, progress))                    \
    Y(c, AiContextPlanned, (uint64_t, request), (ai::GgufContextPlan, plan))                       \
    Y(c, AiMetrics, (uint64_t, request), (ai::GgufGenerationMetrics, metrics))                     \
    Y(c, AiFallback, (uint64_t, request), (std::string, label))                                    \
    Y(c, AiDone, (uint64_t, request), (std::optional<std::string>, cut_off))                       \
    Y(c, AiFailed, (uint64_t, request), (std::string, error))                                      \
    Y(c, AiForwarderFinished, (uint64_t, request))                                                 \
    Y(c, CouncilRecall, (size_t, count))                                                           \
    Y(c, ZuvezaReceipt, (uint64_t, request), (uint64_t, sent_tokens), (uint64_t, baseline_tokens)) \
    Y(c, ChatPromptStored, (uint64_t, request), (std::optional<std::string>, session_id),          \
      (std::optional<std::string>, message_id), (std::optional<std::string>, not_stored))

namespace tarnvik::ui::chat {

// `CouncilRecall` is the chat request's recall count (the name is the shell message's).
TARNVIK_DECLARE_SUM_TYPE(ChatStreamMessage, chat_stream_msg, TARNVIK_CHAT_STREAM_MESSAGES)
static_assert(std::variant_size_v<ChatStreamMessage::Variant> == 11);

}  // namespace tarnvik::ui::chat
