#pragma once
// The attachment reader process. A PDF picked for the chat is parsed (and maybe OCR'd) by
// this very program started again in its reader mode, through the bounded child-process
// runner: its address space is capped and it is killed at the time limit, so a compression
// bomb or a runaway scan ends that process with a clear refusal, never this one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ai/attachments/attachments.hpp"
#include "base/result.hpp"
#include "process_security/child_process.hpp"

namespace tarnvik::ai {

// The first argument that starts the program in reader mode; the interface language byte
// and the file's path follow.
inline constexpr std::string_view kAttachmentReaderArg = "--tarnvik-leitor-de-anexo";
// The reader's address space: the program's mapped libraries (poppler, Tesseract, Qt and
// the rest it links) take about 300 MiB of it before the file is touched.
inline constexpr uint64_t kReaderAddressSpaceLimit = 805306368;  // 768 MiB
inline constexpr uint64_t kReaderTimeLimitSecs = 90;
// The longest answer the reader gives: a prepared text of kAttachmentTextChars characters
// of up to 4 bytes each and the truncation marker.
inline constexpr size_t kReaderOutputLimit = kAttachmentTextChars * 4 + 256;

// The command that starts the reader on `path`: this program in its reader mode, its address
// space capped, ending with this process (a kill -9 of the application ends the reader too),
// and with a CPU-time bound of its own: time_limit_secs for each processor it may keep busy
// (Tesseract spreads a page over all of them), never reached within the wall-clock limit,
// yet an end for a reader that nothing watches any more.
process_security::Command attachment_reader_command(const std::filesystem::path& path,
                                                    uint8_t ui_language, uint64_t time_limit_secs);

// Reads the PDF at `path` in the reader process (the running program itself, started anew)
// and gives its text under `name`, or the operator text of the refusal: the reader's own
// (PDF unreadable, OCR failures, ...), the time-limit text when it ran past
// `time_limit_secs` (killed there), the memory-limit text when it ran out of its address
// space, the reader-failed text when it ended otherwise without an answer or with one that
// is not clean text. Synchronous:
// call it from a blocking-pool thread.
Result<PreparedAttachment, std::string> read_pdf_in_reader_process(
    const std::filesystem::path& path, std::string name, uint8_t ui_language,
    uint64_t time_limit_secs = kReaderTimeLimitSecs);

// The reader mode. When argv[1] is kAttachmentReaderArg, reads the PDF at argv[3] in this
// process (language byte argv[2]), writes the answer to standard output and ends the
// process without returning. Otherwise returns at once having done nothing: main calls it
// before anything else, so the reader starts no GUI, database, keyring or log.
void run_attachment_reader_if_requested(int argc, char** argv);

}  // namespace tarnvik::ai
