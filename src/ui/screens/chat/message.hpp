#pragma once
// The chat screen's messages: what its view emits, in their fixed order. The shell maps each
// one to one into `Message` (`chat_screen_message_to_message`) where it places the view.
#include <cstddef>
#include <string>
#include <variant>

#include "ui/common/record_macros.hpp"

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

namespace tarnvik::ui::state {

TARNVIK_DECLARE_SUM_TYPE(ChatScreenMessage, chat_screen_msg, TARNVIK_CHAT_SCREEN_MESSAGES)
static_assert(std::variant_size_v<ChatScreenMessage::Variant> == 11);

}  // namespace tarnvik::ui::state
