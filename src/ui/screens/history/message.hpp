#pragma once
// The History screen's messages: the variants of `HistoryMessage`, in their fixed order. The
// shell maps each one to a message of its own (reopening the session).
#include <string>
#include <variant>

#include "ui/common/record_macros.hpp"

#define TARNVIK_HISTORY_MESSAGES(X, Y, c) X(c, OpenSession, (std::string, session_id))

namespace tarnvik::ui::history {

// A listed session pressed.
TARNVIK_DECLARE_SUM_TYPE(HistoryMessage, history_msg, TARNVIK_HISTORY_MESSAGES)
static_assert(std::variant_size_v<HistoryMessage::Variant> == 1);

}  // namespace tarnvik::ui::history
