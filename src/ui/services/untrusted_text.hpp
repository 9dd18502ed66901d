#pragma once
// The one rule for untrusted text (memories, attachments, research evidence, stored
// conversation) placed inside the framed blocks sent to a brain: it must not be able to end
// the block around it or open one of its own.
#include <string>
#include <string_view>

namespace tarnvik::ui::services {

// How much of an untrusted text must lose its power to end the block around it:
// - Body: every opening of one of the chat's block markers ("[INÍCIO …", "[FIM …",
//   "[CONVERSA RECENTE", any letter case, with or without the accent) gets "(" for "[";
// - Line: as Body, and every line break (LF, VT, FF, CR, NEL, U+2028, U+2029) becomes a
//   space, so a one-line entry stays one line;
// - Field: as Line, and every "[" and "]" become "(" and ")", for values printed inside
//   a marker or a bracketed header.
enum class Untrusted { Body, Line, Field };
std::string neutralise_untrusted(std::string_view text, Untrusted kind);

}  // namespace tarnvik::ui::services
