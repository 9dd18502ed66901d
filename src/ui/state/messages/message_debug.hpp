#pragma once
// The diagnostic text form of messages: the variant name, then the payload in parentheses;
// records as their name and their fields ("name: value") in braces. Typed keys print as
// "<redacted>". For tests and debugging views only: messages are never logged whole.
#include <string>

#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

std::string debug_text(const Message& m);
std::string debug_text(const panels::PanelsMessage& m);
std::string debug_text(const council::CouncilMessage& m);
std::string debug_text(const memory::ZuvezaPanelMessage& m);
std::string debug_text(const research::ScriptoriumPanelMessage& m);
std::string debug_text(const sessions::DashboardMessage& m);
std::string debug_text(const home::CathedralCommandMessage& m);
std::string debug_text(const quick_start::QuickStartMessage& m);
std::string debug_text(const chat::ChatScreenMessage& m);
std::string debug_text(const chat::ChatMessage& m);

}  // namespace tarnvik::ui::state
