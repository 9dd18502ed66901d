#pragma once
// The chat screen's two message types.
//
// `ChatScreenMessage` is what its view emits, in its fixed order. The shell maps each one to
// one where it places the view (`chat_screen_message_to_message`): the keys button to the
// Brains route, every other into the chat's own message of its meaning.
//
// `ChatMessage` is every event the chat's update takes, in its fixed order: the view's
// buttons and composer; the request task's events, each tagged with its request number (the
// stored prompt's ids, the recall count, the savings receipt, then the brain stream: merged
// token text, the local model's load, context plan and figures, the fallback, the end, the
// task's own completion); and the other jobs' reports (the picked file, the turn's stored
// rows, and rows the database refused for a moment and took on a later try: their prompts
// as ChatPromptStored, then ChatRowsStored with how many are still refused). The shell wraps it
// whole in one `Message` alternative, `Chat`.
//
// Some names are older than the chat screen and keep their wording: `CouncilInputChanged` is
// the composer's edit, `SendCouncilPrompt` its send, `CouncilRecall` the count of memories
// recalled for the chat request and `ZuvezaReceipt` that request's savings receipt (the tokens
// sent and those of the whole session).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ai/stream/chat_types.hpp"
#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/text_result.hpp"

#define TARNVIK_CHAT_SCREEN_MESSAGES(X, Y, c) \
    X(c, InputEdited, (std::string, text))    \
    Y(c, Submit)                              \
    Y(c, Stop)                                \
    Y(c, Retry)                               \
    Y(c, Escalate)                            \
    Y(c, AttachFile)                          \
    Y(c, DropAttachment)                      \
    Y(c, PickBrain, (std::string, label))     \
    Y(c, OpenBrainsScreen)                    \
    Y(c, ToggleInspector)                     \
    Y(c, CopyEntry, (size_t, index))

#define TARNVIK_CHAT_MESSAGES(X, Y, c)                                                             \
    X(c, CouncilInputChanged, (std::string, text))                                                 \
    Y(c, SendCouncilPrompt)                                                                        \
    Y(c, CancelAi)                                                                                 \
    Y(c, RetryAi)                                                                                  \
    Y(c, EscalateLast)                                                                             \
    Y(c, AttachChatFile)                                                                           \
    Y(c, ClearChatAttachment)                                                                      \
    Y(c, ChatBrainPicked, (std::string, label))                                                    \
    Y(c, ToggleChatInspector)                                                                      \
    Y(c, CopyChatMessage, (size_t, index))                                                         \
    Y(c, AiToken, (uint64_t, request), (std::string, text))                                        \
    Y(c, AiLoadProgress, (uint64_t, request), (ai::GgufLoadProgress, progress))                    \
    Y(c, AiContextPlanned, (uint64_t, request), (ai::GgufContextPlan, plan))                       \
    Y(c, AiMetrics, (uint64_t, request), (ai::GgufGenerationMetrics, metrics))                     \
    Y(c, AiFallback, (uint64_t, request), (std::string, label))                                    \
    Y(c, AiDone, (uint64_t, request), (std::optional<std::string>, cut_off))                       \
    Y(c, AiFailed, (uint64_t, request), (std::string, error))                                      \
    Y(c, AiRouteGone, (uint64_t, request), (common::UiText, notice), (bool, picked_gone))          \
    Y(c, AiForwarderFinished, (uint64_t, request))                                                 \
    Y(c, CouncilRecall, (uint64_t, request), (size_t, count))                                      \
    Y(c, ZuvezaReceipt, (uint64_t, request), (uint64_t, sent_tokens), (uint64_t, baseline_tokens)) \
    Y(c, ChatPromptStored, (uint64_t, request), (std::optional<std::string>, session_id),          \
      (std::optional<std::string>, message_id), (std::optional<std::string>, not_stored),          \
      (bool, retried))                                                                             \
    Y(c, ChatTurnStored, (uint64_t, request), (std::optional<std::string>, answer_refused),        \
      (std::optional<std::string>, prompt_refused), (bool, retried), (bool, prompt_retried))       \
    Y(c, ChatRowsStored, (size_t, stored), (size_t, left))                                         \
    Y(c, ChatFileLoaded,                                                                           \
      (common::TextResult<std::optional<common::ChatAttachment>>, result, noinit))

namespace tarnvik::ui::chat {

TARNVIK_DECLARE_SUM_TYPE(ChatScreenMessage, chat_screen_msg, TARNVIK_CHAT_SCREEN_MESSAGES)
TARNVIK_DECLARE_SUM_TYPE(ChatMessage, chat_msg, TARNVIK_CHAT_MESSAGES)

}  // namespace tarnvik::ui::chat
