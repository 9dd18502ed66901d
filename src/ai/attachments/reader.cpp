#include "ai/attachments/reader.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "ai/attachments/texts.hpp"
#include "base/fs.hpp"
#include "process_security/child_process.hpp"

namespace tarnvik::ai {
namespace {

using attachment_texts::pick;

// The running program, whatever its path (it may have been replaced on disk meanwhile).
constexpr const char* kSelfProgram = "/proc/self/exe";

// The reader's exit statuses.
constexpr int kExitText = 0;      // standard output holds the prepared text
constexpr int kExitRefusal = 3;   // standard output holds the operator text of a refusal
constexpr int kExitNoMemory = 4;  // an allocation failed under the address-space cap
constexpr int kExitFault = 5;     // the arguments or an unexpected exception

uint8_t language_arg(std::string_view arg) {
    if (arg == "1") return 1;
    if (arg == "2") return 2;
    return 0;
}

void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(kExitFault);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

int read_and_answer(const char* path, uint8_t lang) {
    auto bytes = fs::read_regular_file_bounded(path, kAttachmentReadLimit);
    if (!bytes) {
        write_all(pick(bytes.error().kind == fs::ReadFailure::TooLarge
                           ? attachment_texts::kFileTooLarge
                           : attachment_texts::kReaderFailed,
                       lang));
        return kExitRefusal;
    }
    // The name does not travel back: the caller puts its own.
    auto prepared = prepare_pdf_attachment(std::string(), *bytes, lang);
    if (!prepared) {
        write_all(prepared.error());
        return kExitRefusal;
    }
    write_all(std::get<TextAttachment>(*prepared).content);
    return kExitText;
}

}  // namespace

process_security::Command attachment_reader_command(const std::filesystem::path& path,
                                                    uint8_t ui_language, uint64_t time_limit_secs) {
    process_security::Command command;
    command.program = kSelfProgram;
    // The path is one argument of its own, never read by a shell.
    command.args = {std::string(kAttachmentReaderArg), std::to_string(ui_language), path.string()};
    command.address_space_limit = kReaderAddressSpaceLimit;
    // One byte more than an answer can hold tells an oversize one.
    command.stdout_capture_limit = kReaderOutputLimit + 1;
    command.end_with_parent = true;
    const uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
    command.cpu_time_limit_secs = time_limit_secs * processors;
    return command;
}

Result<PreparedAttachment, std::string> read_pdf_in_reader_process(
    const std::filesystem::path& path, std::string name, uint8_t ui_language,
    uint64_t time_limit_secs) {
    const process_security::Command command =
        attachment_reader_command(path, ui_language, time_limit_secs);
    auto run = process_security::run_bounded_process(command, time_limit_secs);
    if (!run) {
        // The runner's error is the time limit, or a spawn or wait failure.
        return Err(pick(process_security::is_time_limit_error(run.error())
                            ? attachment_texts::kReaderTimeLimit
                            : attachment_texts::kReaderFailed,
                        ui_language));
    }
    const std::optional<int> status = run->exit_code();
    // An allocation that failed under the cap ends the reader by our own status, or by an
    // abort where a library (poppler, the allocator) gives up on it.
    if (status == kExitNoMemory || run->term_signal() == SIGABRT) {
        return Err(pick(attachment_texts::kReaderMemoryLimit, ui_language));
    }
    if (run->stdout_bytes.size() <= kReaderOutputLimit && !run->stdout_bytes.empty() &&
        is_clean_outside_text(run->stdout_bytes)) {
        if (status == kExitText) {
            return PreparedAttachment{
                TextAttachment{std::move(name), std::move(run->stdout_bytes)}};
        }
        if (status == kExitRefusal) return Err(std::move(run->stdout_bytes));
    }
    // Another signal, another status, an answer too long for any text or not clean text (a
    // reader that a hostile file took over may print anything): a reader fault.
    return Err(pick(attachment_texts::kReaderFailed, ui_language));
}

void run_attachment_reader_if_requested(int argc, char** argv) {
    if (argc < 2 || argv[1] != kAttachmentReaderArg) return;
    int status = kExitFault;
    if (argc == 4) {
        try {
            status = read_and_answer(argv[3], language_arg(argv[2]));
        } catch (const std::bad_alloc&) {
            status = kExitNoMemory;
        } catch (const std::exception&) {
            status = kExitFault;
        }
    }
    // No exit handlers: nothing of the program was started that would need them.
    ::_exit(status);
}

}  // namespace tarnvik::ai
