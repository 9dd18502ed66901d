/*
 * Lays out an error and its causes as one terminal report, outermost first, and masks the finished
 * text so that causes are covered too.
 */
#include "desktop/fatal_error.hpp"

#include <fmt/format.h>

#include "process_security/redact/redact.hpp"

namespace tarnvik::desktop {

std::string format_fatal_error(const Error& error) {
    std::vector<std::string> chain = error.chain();
    std::string out = "Error: " + chain.front();
    if (chain.size() > 1) {
        out += "\n\nCaused by:";
        bool numbered = chain.size() > 2;
        for (size_t i = 1; i < chain.size(); ++i) {
            out += '\n';
            // Five columns for the number plus colon and space make seven, matching the seven
            // spaces that indent continuation lines below.
            out += numbered ? fmt::format("{:>5}: ", i - 1) : std::string("    ");
            // Later lines of a multi-line cause line up under its first.
            const std::string& text = chain[i];
            for (char c : text) {
                out += c;
                if (c == '\n') out += numbered ? "       " : "    ";
            }
        }
    }
    out += '\n';
    return process_security::mask_secrets_in_text(out);
}

}  // namespace tarnvik::desktop
