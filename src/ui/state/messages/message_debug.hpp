#pragma once
// The diagnostic text form of messages: the variant name, then the payload in parentheses;
// records as their name and their fields ("name: value") in braces. Typed keys print as
// "<redacted>". For tests and debugging views only: messages are never logged whole.
#include <string>

#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

std::string debug_text(const Message& m);
std::string debug_text(const PanelsMessage& m);
std::string debug_text(const council::CouncilMessage& m);
std::string debug_text(const ZuvezaPanelMessage& m);
std::string debug_text(const ScriptoriumPanelMessage& m);
std::string debug_text(const DashboardMessage& m);
std::string debug_text(const CathedralCommandMessage& m);
std::string debug_text(const chat::ChatScreenMessage& m);
std::string debug_text(const chat::ChatMessage& m);

}  // namespace tarnvik::ui::state
