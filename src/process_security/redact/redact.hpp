#pragma once
// Masking of credential-like words in texts that leave the process's memory: log lines,
// crash reports and error texts. A word is a run of characters between white space.
#include <string>
#include <string_view>

namespace tarnvik::process_security {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// One word of a text split at white space: the word unchanged, or "[REDACTED]" for the
// whole word (punctuation included). `after_auth_scheme` is shared by all words of one
// text (false at the start): "Authorization:", "Bearer" and "Basic" set it so the next
// word, the credential itself, is masked.
std::string redact_secrets(std::string_view word, bool& after_auth_scheme);

// Every word of `text` through redact_secrets, joined with single blanks (line breaks and
// tabs do not survive). Used for crash texts.
std::string redact_secret_words(std::string_view text);

// The same decisions as redact_secret_words, but the text keeps its layout: white space
// stays as it was, and a masked word keeps the quotes and brackets around it, so a log line
// stays one readable line ('error="... Bearer [REDACTED]"').
std::string mask_secrets_in_text(std::string_view text);

}  // namespace tarnvik::process_security
