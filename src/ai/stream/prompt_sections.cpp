/*
 * Assembles one message text from a chat request's sections; when every section is blank, the
 * result is an empty string.
 */
#include "ai/stream/prompt_sections.hpp"

#include "base/text/text.hpp"

namespace tarnvik::ai {

std::string join_prompt_sections(const ChatRequest& r) {
    std::string out;
    for (const std::string* section : {&r.recency, &r.memory, &r.attachment, &r.user}) {
        if (text::is_blank(*section)) continue;
        if (!out.empty()) out += "\n\n";
        out += *section;
    }
    return out;
}

}  // namespace tarnvik::ai
