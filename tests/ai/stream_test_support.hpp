/*
 * Turns stream events into short strings and builds the server-sent event text that stands for a
 * provider's answer. Each built chunk ends with a blank line and is thus a complete event, so
 * chunks can be joined into one stream.
 */
#pragma once
// Shared bits of the stream tests: event printing for failure messages and SSE chunks in
// the providers' shape.
#include <string>
#include <vector>

#include "ai/stream/brain_stream.hpp"

namespace tarnvik::ai::testing {

// The visitor has no catch-all overload, so a new event alternative fails to compile until it gets
// a text here.
inline std::string describe(const ChatStreamEvent& e) {
    struct V {
        std::string operator()(const event::Token& t) const { return "Token(" + t.text + ")"; }
        std::string operator()(const event::LoadProgress&) const { return "LoadProgress"; }
        std::string operator()(const event::ContextPlanned&) const { return "ContextPlanned"; }
        std::string operator()(const event::Metrics&) const { return "Metrics"; }
        std::string operator()(const event::Fallback& f) const {
            return "Fallback(" + f.label + ")";
        }
        std::string operator()(const event::Done& d) const {
            // An empty cut_off means a normal end; this check must come first, as the next line
            // reads the value.
            if (!d.cut_off) return "Done";
            if (*d.cut_off == CutOff::StreamEnded) return "Done(cut off: stream ended)";
            return "Done(cut off: " + d.detail + ")";
        }
        std::string operator()(const event::Failed& f) const { return "Failed(" + f.text + ")"; }
    };
    return std::visit(V{}, e);
}

inline std::vector<std::string> describe_all(const std::vector<ChatStreamEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

// One server-sent event carrying a content delta.
inline std::string token_chunk(const std::string& content) {
    // Quotes, backslashes and line feeds are escaped: a raw line feed would end the data line in
    // the middle of the JSON. Other bytes pass unchanged.
    std::string escaped;
    for (char c : content) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        if (c == '\n') {
            escaped += "\\n";
            // Skips the push below, which would add the raw line feed after its escape.
            continue;
        }
        escaped.push_back(c);
    }
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n";
}

inline const std::string kDoneChunk = "data: [DONE]\n\n";

}  // namespace tarnvik::ai::testing
