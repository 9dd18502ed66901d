#pragma once
// The desktop clipboard in its two kinds: the standard one (copy and paste) and the primary
// selection (what was last selected; pasted with the middle button). Where the platform has
// no primary selection (Wayland without the protocol, the offscreen platform) the kit keeps
// it inside the program, so reading it back still gives the last selection. GUI thread only.
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::ui::kit {

enum class ClipboardKind { Standard, Primary };

void write_clipboard(ClipboardKind kind, std::string_view text);
std::optional<std::string> read_clipboard(ClipboardKind kind);

}  // namespace tarnvik::ui::kit
