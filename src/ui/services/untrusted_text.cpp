/*
 * Copies text in one pass, swapping brackets and line breaks as the kind asks. Breaks are tested
 * first, then brackets, with a lookahead past "[" for marker words. No state outlives a call.
 */
#include "ui/services/untrusted_text.hpp"

#include <array>

#include "ai/endpoint/text.hpp"

namespace tarnvik::ui::services {
namespace {

// The words that open one of the chat's block markers after "[".
constexpr std::array<std::string_view, 4> kMarkerWords = {"início", "inicio", "fim",
                                                          "conversa recente"};

bool opens_marker(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    // Enough bytes for the longest word in any case form.
    const std::string head = ai::endpoint::unicode_lower(rest.substr(i, 40));
    for (auto w : kMarkerWords) {
        // Only the start has to match: " Fim da" is lowered to "fim da" and matches, and so does
        // "fimbria".
        if (head.compare(0, w.size(), w) == 0) return true;
    }
    return false;
}

// The byte length of a line break starting at `i`, or 0.
size_t line_break_at(std::string_view s, size_t i) {
    // Plain char may be signed, and bytes such as 0xC2 would then compare as negative.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    // A sequence cut short by the end of the text counts as no break.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(s[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

}  // namespace

std::string neutralise_untrusted(std::string_view text, Untrusted kind) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (kind != Untrusted::Body) {
            // CR LF gives two spaces, since each byte is a break of its own.
            if (size_t n = line_break_at(text, i)) {
                out += ' ';
                i += n;
                continue;
            }
        }
        if (c == '[') {
            // For Body, "[fim]" becomes "(fim]": the closing bracket changes only for Field.
            out += (kind == Untrusted::Field || opens_marker(text.substr(i + 1))) ? '(' : '[';
        } else if (c == ']' && kind == Untrusted::Field) {
            out += ')';
        } else {
            out += c;
        }
        ++i;
    }
    return out;
}

}  // namespace tarnvik::ui::services
