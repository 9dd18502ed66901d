#pragma once
// Pieces shared by the chat screen's files: faces, text leaves, icons and the palette.
#include <string>
#include <string_view>

#include "ui/kit/label.hpp"
#include "ui/screens/chat/chat_screen.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::chat::screen_parts {

using CM = ChatScreenMessage;
namespace cm = chat_screen_msg;

const theme::ThemePalette& palette_of(const ChatScreenInput& s);
// The chat's text face: JetBrains Mono, Noto Sans CJK SC in Chinese.
kit::Font chat_font(kit::FontWeight w = kit::FontWeight::Regular);
// 14 px, 16 px in Chinese.
float chat_text_size();
// Headings: Hanken Grotesk, Noto Sans CJK SC in Chinese.
kit::Font heading_font(kit::FontWeight w = kit::FontWeight::Regular);
// The chat's labels (kit::label) sit a little looser than the other screens'.
inline constexpr float kChatLineHeight = 1.35f;
kit::Widget icon(std::string_view svg, float px, kit::Color color);
// A small rounded chip around one line of text (and an optional icon).
kit::Widget chip(std::string text, kit::ContainerStyle style, kit::Color ink,
                 std::string_view icon_svg = {});

// The status rows: the routing badge, memory and savings chips, escalation and the inspector
// toggle; under them the local runtime's meters when there are any.
ScreenElement status_rows(const ChatScreenInput& s);
// The inspector panel (only built while open).
ScreenElement inspector_panel(const ChatScreenInput& s);

}  // namespace tarnvik::ui::chat::screen_parts
