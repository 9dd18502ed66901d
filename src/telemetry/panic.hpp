#pragma once
// The panic hook. In this program a panic is an exception that nothing catches (or any other
// way into std::terminate) and the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
// A panic logs an error line and replaces "ultimo-crash.txt" in the logs folder, then the
// previous handling runs (the usual terminate notice and abort, or the signal's default).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::telemetry {

inline constexpr std::string_view kCrashFileName = "ultimo-crash.txt";
inline constexpr std::string_view kUnreadablePanicMessage = "panic sem mensagem legível";

// Installs the terminate handler (keeping the previous one, which it calls last) and the
// fatal-signal handlers. Start-up calls it once, right after init_logging; the logs folder
// must be known by then.
void install_panic_hook();

struct PanicInfo {
    std::string location;   // "file:line:column" where known
    std::string message;    // the payload text, or kUnreadablePanicMessage
    std::string backtrace;  // the rendered stack trace, one frame per line
};

// The hook's own work for one panic: clean the three texts, log "PANIC — o app vai
// encerrar", write the crash report when a logs folder exists. Never fails loudly.
void report_panic(const PanicInfo& raw);

// Control characters (but tab and line feed) dropped, at most 16384 characters kept, the
// home folder ($HOME, then $USERPROFILE) replaced by "<private-path>", credential-like words
// by "[REDACTED]"; the result is one line of blank-separated words.
std::string redact_crash_text(std::string_view text);

// "Tarnvik 1.0.8 — panic\nquando: …\nonde:   …\no quê:  …\n\nbacktrace:\n…\n"
std::string format_crash_report(std::chrono::system_clock::time_point when,
                                std::string_view location, std::string_view message,
                                std::string_view backtrace);

// Replaces `target` with `content` through a private temporary file beside it (0600,
// exclusive, synced, renamed over the target). A target that is not a regular file (a
// symbolic link included) is left alone. The hook drops the error; tests read it.
Status write_crash_report(const std::filesystem::path& target, std::string_view content);

}  // namespace tarnvik::telemetry
