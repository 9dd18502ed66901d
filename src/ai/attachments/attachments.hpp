#pragma once
// Chat attachments: one picked file becomes an image for vision-capable brains or a text
// for the request's attachment section. PDFs are reduced to their text layer, scanned ones
// are read by local OCR. Every refusal is a short operator text in the interface language.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/ocr/ocr.hpp"
#include "ai/stream/chat_types.hpp"
#include "base/result.hpp"

namespace tarnvik::ai {

// A text attachment: its display name and the prepared text.
struct TextAttachment {
    std::string name;
    std::string content;
};

// What a picked file became: an image (its bytes shared, never copied) or a text. The
// shell keeps it as its ChatAttachment.
using PreparedAttachment = std::variant<CompletionImage, TextAttachment>;

inline constexpr uint64_t kImageAttachmentLimit = 20971520;  // 20 MiB
inline constexpr uint64_t kPdfAttachmentLimit = 20971520;    // 20 MiB
inline constexpr uint64_t kTextAttachmentLimit = 2097152;    // 2 MiB
// The largest file the reader takes in at all (images and PDFs are the largest kinds).
inline constexpr uint64_t kAttachmentReadLimit = 20971520;
inline constexpr size_t kAttachmentTextChars = 32000;

// The interface language byte selects the texts: 1 English, 2 Chinese, any other value
// Portuguese. The caller passes the process-wide byte as it stands when the work runs.
//
// Decides what the file is and prepares it. `file_name` may be a path: its last component
// counts. Pass `content` moved: an image keeps this very buffer. Synchronous; PDF parsing
// and OCR may take long (run it on the blocking pool) and are not bounded here.
Result<PreparedAttachment, std::string> prepare_image_attachments(std::string_view file_name,
                                                                  std::string content,
                                                                  uint8_t ui_language);

// What the preparation takes a file for, from its display name and content: an image by
// its extension, else a PDF by the extension "pdf" or the "%PDF-" signature within the
// first 1024 bytes, else a text.
enum class AttachmentKind { Image, Pdf, Text };
AttachmentKind attachment_kind(std::string_view display_name, std::string_view content);

// The PDF case of the preparation, in this process: the text layer, or OCR when it is
// blank, normalised. Parsing is not bounded here: a compression bomb can take all memory
// (an allocation failure while extracting escapes as std::bad_alloc).
// read_attachment_file runs it in the bounded reader process (ai/attachments/reader.hpp).
Result<PreparedAttachment, std::string> prepare_pdf_attachment(std::string name,
                                                               std::string_view content,
                                                               uint8_t ui_language);

// Reads the file at `path` (a regular file of at most kAttachmentReadLimit bytes, read
// without ever blocking on a FIFO or reading past the limit) and prepares it under its
// file name. A PDF is read by the reader process, within its memory and time bounds;
// images and text files are prepared here.
Result<PreparedAttachment, std::string> read_attachment_file(const std::filesystem::path& path,
                                                             uint8_t ui_language);

// The last component of `file_name`, cut to 160 characters, with control characters,
// line and paragraph separators and square brackets turned into spaces, trimmed. May be
// blank; prepare_image_attachments then uses "arquivo".
std::string attachment_display_name(std::string_view file_name);
// The display name, "arquivo" when it is blank.
std::string attachment_name_or_default(std::string_view file_name);

// The extension of the last component in ASCII lower case: none for "..", for a name
// without a dot and for one whose only dot is its first character.
std::optional<std::string> file_extension_lower(std::string_view file_name);

// The operator text for an OCR failure kind.
std::string ocr_failure_text(ocr::OcrError kind, uint8_t ui_language);

// An occurrence of the chat's attachment frame markers ("[INÍCIO DO ARQUIVO ANEXADO",
// "[FIM DO ARQUIVO ANEXADO", any letter case, with or without the accent) inside a file's
// text gets its "[" turned into "(", so the file cannot close its frame early.
void neutralise_attachment_markers(std::string& text);

// Whether a text that came from outside this process (the reader's answer) may be shown or
// sent on as it is: valid UTF-8 with no control character but tab, line feed and carriage
// return, and no live attachment frame marker. What a reader of a hostile file prints is
// checked as a provider's stream is, never trusted because our own code wrote it.
bool is_clean_outside_text(std::string_view text);

}  // namespace tarnvik::ai
