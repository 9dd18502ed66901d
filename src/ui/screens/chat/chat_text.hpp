#pragma once
// The chat's fixed texts in the interface language and the Unicode helpers its steps share.
#include <cstddef>
#include <string>
#include <string_view>

#include "ai/stream/chat_types.hpp"
#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/services/untrusted_text.hpp"

namespace tarnvik::ui::chat {

using services::neutralise_untrusted;
using services::Untrusted;

// Unicode scalar values in `s` (an ill-formed byte counts as one).
using text::count_scalars;
// The last `n` scalar values of `s`.
std::string_view last_chars(std::string_view s, size_t n);
bool is_blank(std::string_view s);
// Full Unicode lower-casing.
std::string lower(std::string_view s);

// "[INÍCIO DO ARQUIVO ANEXADO · nome={} · …]\n{}\n[FIM DO ARQUIVO ANEXADO]" with the name
// and text made harmless.
std::string attachment_block(std::string_view name, std::string_view text);
// "{prompt}\n\n[anexo: {name}]".
std::string shown_prompt_with_attachment(std::string_view prompt, std::string_view name);

// Default prompts of a lone attachment.
std::string_view default_image_prompt();
std::string_view default_file_prompt();

// What the chat says at start of a .env (at `path`) start-up could not take at all: larger
// than its limit, else not a regular file.
common::UiText env_file_skipped_notice(const std::string& path, bool too_large);

// Markers appended to an interrupted answer.
std::string_view interrupted_marker_text();
std::string_view error_marker_text();
// An answer that carries the error marker in any of the three languages.
bool is_failed_answer(std::string_view content);

// An answer kept although it is not whole: why (the stream's cut-off and its detail), the
// marker appended to it, and the notice.
std::string cut_off_reason_text(ai::CutOff why, std::string_view detail);
std::string cut_off_marker_text(std::string_view reason);
std::string cut_off_notice(std::string_view reason);

// A prompt or an answer whose row the database refused, with its error, and either that
// the write is tried again (`retried`: a lock, a full disk) or that its text stays in the
// transcript only.
common::UiText prompt_not_stored_notice(std::string_view reason, bool retried);
common::UiText answer_not_stored_notice(std::string_view reason, bool retried);
// Both rows of a turn refused: each different reason once, the prompt's first.
common::UiText turn_not_stored_notice(std::string_view prompt_reason,
                                      std::string_view answer_reason, bool retried);
// The end of a notice whose rows are tried again, and what the chat says once they are
// all stored.
common::Tr rows_retried_text();
common::Tr rows_stored_later_text();

std::string_view reasoning_only_notice();
// The texts in their three languages, for a notice kept in the state.
common::Tr reasoning_only_notice_text();
common::Tr no_retry_notice_text();

// What the operator reads for a failed request: the local runtime's own text when it names
// one of its settings (TARNVIK_GGUF_…, something the operator can change), else the fixed
// provider text of `humanize_provider_error`.
std::string chat_failure_notice(std::string_view error);

}  // namespace tarnvik::ui::chat
