/*
 * Reports an uncaught exception or a fatal signal as one error line in the log and one crash file
 * in the logs folder, then lets the process end through the handling that was there before. The
 * terminate path inspects the exception, captures and cleans the text, and uses the normal logger;
 * the signal path works only from buffers and paths prepared at installation. Both claim
 * g_panicking first, so a single failure is reported. install_panic_hook has to run after
 * init_logging, because it copies the folder, log file and filter decision as they stand then.
 */
#include "telemetry/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <boost/stacktrace.hpp>

#include "base/fs.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "base/version.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "process_security/redact/redact.hpp"
#include "telemetry/log_file.hpp"
#include "telemetry/logging.hpp"

namespace tarnvik::telemetry {
namespace {

// Counts code points, not bytes, so a kept text can take up to 65536 bytes in UTF-8.
constexpr size_t kCrashTextLimit = 16384;  // characters kept of each cleaned text
constexpr std::string_view kPanicLine = "PANIC — o app vai encerrar";

// ---- cleaning --------------------------------------------------------------------------

bool is_dropped_control(UChar32 c) {
    // Tab (9) and newline (10) stay, so a backtrace keeps its lines. Escape (27) goes, which turns
    // a colour sequence into harmless text such as "[31m".
    return (c >= 0 && c <= 8) || (c >= 11 && c <= 31) || (c >= 127 && c <= 159);
}

// Valid UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past what it read, by at least one byte, and sets c negative for an
        // ill-formed sequence. The bytes 'a', 0xFF, 'b' thus become five: 'a', the three of
        // U+FFFD, 'b'.
        U8_NEXT(p, i, len, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.data() + start, static_cast<size_t>(i - start));
        }
    }
    return out;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    // An empty pattern matches at every position without advancing, so the loop below would never
    // end. An empty home folder variable arrives here as such a pattern.
    if (what.empty()) return;
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += with;
        // The search goes on after the match in the source text, so inserted text is never
        // searched again.
        pos = hit + what.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// Turns "St13runtime_error" into "std::runtime_error", and returns the name unchanged when it
// cannot be demangled. The buffer comes from malloc, hence free, which accepts null.
std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = (status == 0 && d != nullptr) ? std::string(d) : std::string(name);
    std::free(d);
    return out;
}

// ---- the terminate path ----------------------------------------------------------------

std::terminate_handler g_previous_terminate = nullptr;
// Never cleared. Both the terminate path and the signal handler set it with exchange, and only the
// one that found it false writes a report.
std::atomic<bool> g_panicking{false};  // a panic is being reported; the process is ending
// Tells a failure inside this thread's own hook, which must end at once, from a panic in another
// thread, which waits.
thread_local bool t_in_hook = false;

struct CurrentException {
    bool active = false;
    std::string type;                 // demangled, when there is an exception
    std::optional<std::string> what;  // std::exception::what()
    std::string message;              // the panic message
};

// Finds the type by rethrowing and catching. A std::runtime_error holding "x" gives the message
// "std::runtime_error: x"; a thrown string is its own message; anything else keeps the
// unreadable-message text, though its type name is still recorded.
CurrentException inspect_current_exception() {
    CurrentException c;
    c.message = std::string(kUnreadablePanicMessage);
    std::exception_ptr ep = std::current_exception();
    if (!ep) return c;
    c.active = true;
    if (const std::type_info* t = abi::__cxa_current_exception_type()) c.type = demangle(t->name());
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        // typeid on the reference gives the dynamic type, so a derived exception is named as
        // itself and not as std::exception.
        c.type = demangle(typeid(e).name());
        c.what = e.what();
        c.message = c.type + ": " + *c.what;
    } catch (const std::string& s) {
        c.message = s;
    } catch (const char* s) {
        if (s != nullptr) c.message = s;
    } catch (...) {
    }
    return c;
}

// Frames of the hook itself and of the runtime's throw and terminate machinery, which
// stand above the code that panicked.
bool is_machinery_frame(const std::string& name) {
    // Matched anywhere in the name. Only the run of such frames at the top is skipped, so one
    // further down stays in the trace.
    static const char* const kMarks[] = {"tarnvik::telemetry::",
                                         "boost::stacktrace",
                                         "__cxa_",
                                         "__cxxabiv1",
                                         "std::terminate",
                                         "_Unwind_",
                                         "__gnu_cxx::__verbose_terminate_handler",
                                         "std::rethrow_exception"};
    for (const char* m : kMarks) {
        if (name.find(m) != std::string::npos) return true;
    }
    return false;
}

void capture_trace(PanicInfo& info) {
    boost::stacktrace::stacktrace st;
    size_t first = 0;
    // Unnamed frames on top are the runtime's own (libstdc++ carries no symbols for them).
    while (first < st.size() && (is_machinery_frame(st[first].name()) || st[first].name().empty()))
        ++first;
    // When every frame looks like machinery, the whole trace is kept instead of an empty one.
    if (first == st.size()) first = 0;
    std::string trace;
    std::string location;
    // i walks the captured frames while n numbers the printed ones, so the first frame kept is 0
    // however many were skipped. The location comes from the first kept frame that has a source
    // file.
    for (size_t i = first, n = 0; i < st.size(); ++i, ++n) {
        const auto& f = st[i];
        std::string name = f.name();
        std::string file = f.source_file();
        size_t line = f.source_line();
        trace += fmt::format("{:>2}# {}", n, name.empty() ? fmt::format("{}", f.address()) : name);
        if (!file.empty()) {
            trace += fmt::format(" at {}:{}", file, line);
            // The column is not recorded in the program's debug information.
            if (location.empty()) location = fmt::format("{}:{}:0", file, line);
        }
        trace.push_back('\n');
    }
    info.backtrace = std::move(trace);
    info.location = location.empty() ? std::string("<desconhecido>") : std::move(location);
}

// The default handler prints what() as it stands, which may carry a credential or the home
// folder; the same notice is printed here from the cleaned text instead. Any other previous
// handler is called as it is.
[[noreturn]] void call_previous_terminate(const CurrentException& c) {
    if (g_previous_terminate == __gnu_cxx::__verbose_terminate_handler) {
        std::string notice;
        if (!c.active) {
            notice = "terminate called without an active exception\n";
        } else {
            notice = "terminate called after throwing an instance of '" + c.type + "'\n";
            if (c.what) notice += "  what():  " + redact_crash_text(*c.what) + "\n";
        }
        (void)!::write(STDERR_FILENO, notice.data(), notice.size());
        // abort raises SIGABRT, which enters on_fatal_signal. That finds g_panicking set, writes
        // nothing, restores the earlier action and raises the signal again.
        std::abort();
    }
    // A terminate handler is not supposed to return; the abort after it ends the process if this
    // one does.
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

[[noreturn]] void on_terminate() {
    if (t_in_hook) std::abort();  // the hook itself failed: end without a second report
    t_in_hook = true;
    if (g_panicking.exchange(true)) {
        // Another thread is reporting its panic and will end the process; one report is kept.
        while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Declared outside the try so that the final notice still has the exception's details when a
    // later step, such as the trace or the report, throws.
    CurrentException current;
    try {
        current = inspect_current_exception();
        PanicInfo info;
        info.message = current.message;
        capture_trace(info);
        report_panic(info);
    } catch (...) {
    }
    call_previous_terminate(current);
}

// ---- the fatal-signal path: async-signal-safe only ---------------------------------------

struct SafeBuf {
    // Fixed storage, so adding text never allocates. Bytes past the end are dropped silently and a
    // long text is simply cut.
    char data[16384];
    size_t len = 0;
    void add(const char* s, size_t n) {
        for (size_t i = 0; i < n && len < sizeof(data); ++i) data[len++] = s[i];
    }
    void add(std::string_view s) { add(s.data(), s.size()); }
    // Digits are produced from the lowest up and then added in reverse, padded with zeros to
    // `width`: dec(7, 2) adds "07". The largest 64-bit value has 20 digits, so tmp is big enough.
    void dec(uint64_t v, int width) {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 24);
        while (n < width && n < 24) tmp[n++] = '0';
        while (n > 0) add(&tmp[--n], 1);
    }
    // Each byte needs at most two digits, which sets the size of tmp. Zero still gives one digit,
    // "0x0".
    void hex(uintptr_t v) {
        add("0x", 2);
        char tmp[2 * sizeof(uintptr_t)];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0);
        while (n > 0) add(&tmp[--n], 1);
    }
};

// What the handler needs, worked out beforehand, because building paths, reading the environment
// or asking the logger may allocate or take a lock that the interrupted thread holds.
struct SignalTargets {
    bool have_dir = false;
    char target[PATH_MAX] = {};
    char tmp[PATH_MAX] = {};
    bool log_enabled = false;
    bool colour = false;
    RotatingLogFile* log_file = nullptr;
};

SignalTargets g_sig;
// The handler's buffers: static storage (far too big for the alternate signal stack, and
// no guard variable to take); only the first fatal signal of the process uses them.
struct SignalBuffers {
    SafeBuf where, what, trace, line, report;
};
SignalBuffers g_sig_bufs;
// Owns the file that g_sig.log_file points to, so the handler can use the raw pointer without
// touching a reference count.
std::shared_ptr<RotatingLogFile> g_sig_log_file_keepalive;
// Holds the earlier action of each signal at the same index as in kFatalSignals.
struct sigaction g_previous_actions[5];
constexpr int kFatalSignals[5] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// An alternate stack belongs to the thread that calls sigaltstack, here the one that installs the
// handlers.
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "?";
    }
}

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (no library call: signal-safe).
Civil civil_from_unix(int64_t secs) {
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // Division truncates towards zero, so times before 1970 need a step back: -1 becomes day -1
    // and second 86399, that is 23:59:59.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, and
    // each 400-year era has 146097 days. For 1970-01-01, days is 719468, era 4, doe 135080, yoe
    // 369, y 1969 and doy 306.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year. Continuing the example, doy 306 gives mp 10, d 1, m 1, and y goes up to
    // 1970.
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return Civil{y,
                 m,
                 d,
                 static_cast<unsigned>(rem / 3600),
                 static_cast<unsigned>(rem % 3600 / 60),
                 static_cast<unsigned>(rem % 60)};
}

// Adds neither fraction nor zone; the caller appends them, because the log line and the report
// write them differently.
void add_date_time(SafeBuf& b, const Civil& c) {
    b.dec(static_cast<uint64_t>(c.year), 4);
    b.add("-");
    b.dec(c.month, 2);
    b.add("-");
    b.dec(c.day, 2);
    b.add("T");
    b.dec(c.hour, 2);
    b.add(":");
    b.dec(c.minute, 2);
    b.add(":");
    b.dec(c.second, 2);
}

// Continues after a partial write or an interruption. Any other error drops the rest, as the
// handler has nowhere to report it.
void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The signal path's counterpart of write_crash_report, made of plain system calls on the paths
// prepared at installation. A missing target is fine; anything there but a regular file ends the
// attempt.
void signal_write_report(const SafeBuf& content) {
    struct stat st {};
    if (::lstat(g_sig.target, &st) == 0) {
        if (!S_ISREG(st.st_mode)) return;
    } else if (errno != ENOENT) {
        return;
    }
    int fd = ::open(g_sig.tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    size_t off = 0;
    bool ok = true;
    while (off < content.len) {
        ssize_t w = ::write(fd, content.data + off, content.len - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        off += static_cast<size_t>(w);
    }
    // The content is flushed before the rename, so the final name is not given to data still
    // waiting to be written. The first failing step stops the chain, and the temporary file is
    // then removed.
    ok = ok && ::fsync(fd) == 0 && ::rename(g_sig.tmp, g_sig.target) == 0;
    if (ok) (void)::fchmod(fd, 0600);
    ::close(fd);
    if (!ok) ::unlink(g_sig.tmp);
}

void on_fatal_signal(int sig, siginfo_t* si, void* uctx) {
    // Keeps the interrupted code's errno, which the calls below may change.
    int saved_errno = errno;
    // A panic already being reported (the terminate path ends in abort) writes no second one.
    if (!g_panicking.exchange(true)) {
        // The address of the interrupted instruction, from the saved registers. It stays 0 on
        // other architectures, and the report then shows the unknown marker.
        uintptr_t pc = 0;
#if defined(__x86_64__)
        if (uctx != nullptr) {
            pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]);
        }
#elif defined(__aarch64__)
        if (uctx != nullptr)
            pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(uctx)->uc_mcontext.pc);
#endif
        // Only raw addresses are recorded, as resolving names may allocate. With 64-bit addresses,
        // 64 of them take at most 1215 bytes with separators, so the trace fits its buffer.
        void* frames[64];
        int nframes = ::backtrace(frames, 64);

        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        Civil c = civil_from_unix(ts.tv_sec);
        auto nanos = static_cast<uint64_t>(ts.tv_nsec);

        SafeBuf& where = g_sig_bufs.where;
        if (pc != 0) {
            where.hex(pc);
        } else {
            where.add("<desconhecido>");
        }
        SafeBuf& what = g_sig_bufs.what;
        what.add("sinal fatal ");
        what.add(signal_name(sig), std::strlen(signal_name(sig)));
        // An abort has no faulting address, so only the other signals show one, as in "sinal fatal
        // SIGSEGV no endereço 0x0".
        if (si != nullptr && sig != SIGABRT) {
            what.add(" no endereço ");
            what.hex(reinterpret_cast<uintptr_t>(si->si_addr));
        }
        SafeBuf& trace = g_sig_bufs.trace;
        for (int i = 0; i < nframes; ++i) {
            if (i > 0) trace.add(" ");
            trace.hex(reinterpret_cast<uintptr_t>(frames[i]));
        }

        if (g_sig.log_enabled) {
            // The first round writes to standard output, the second to the log file. The file's
            // descriptor is read without its mutex, which the interrupted thread may be holding.
            for (int out = 0; out < 2; ++out) {
                int fd =
                    out == 0
                        ? STDOUT_FILENO
                        : (g_sig.log_file != nullptr ? g_sig.log_file->current_fd_unlocked() : -1);
                if (fd < 0) continue;
                SafeBuf& line = g_sig_bufs.line;
                // Both rounds share this buffer, so it is emptied first. Only the terminal's
                // version carries colour codes.
                line.len = 0;
                add_date_time(line, c);
                line.add(".");
                // Microseconds in six digits: 5000000 ns gives "005000".
                line.dec(nanos / 1000, 6);
                line.add("Z ");
                if (out == 0 && g_sig.colour) line.add("\033[31m\033[1m");
                line.add("ERROR");
                if (out == 0 && g_sig.colour) line.add("\033[m");
                line.add(" ");
                line.add(log::targets::kTelemetry);
                line.add(": ");
                line.add(kPanicLine);
                line.add(" location=");
                line.add(where.data, where.len);
                line.add(" message=");
                line.add(what.data, what.len);
                line.add(" backtrace=");
                line.add(trace.data, trace.len);
                line.add("\n");
                write_all(fd, line.data, line.len);
            }
        }

        if (g_sig.have_dir) {
            SafeBuf& report = g_sig_bufs.report;
            report.add("Tarnvik ");
            report.add(kAppVersion);
            report.add(" — panic\nquando: ");
            add_date_time(report, c);
            // Uses the shortest of 3, 6 or 9 digits that loses nothing, and no fraction at zero:
            // 250000000 gives ".250", 250400000 gives ".250400" and 1 gives ".000000001".
            if (nanos != 0) {
                report.add(".");
                if (nanos % 1000000 == 0) {
                    report.dec(nanos / 1000000, 3);
                } else if (nanos % 1000 == 0) {
                    report.dec(nanos / 1000, 6);
                } else {
                    report.dec(nanos, 9);
                }
            }
            report.add("+00:00\nonde:   ");
            report.add(where.data, where.len);
            report.add("\no quê:  ");
            report.add(what.data, what.len);
            report.add("\n\nbacktrace:\n");
            report.add(trace.data, trace.len);
            report.add("\n");
            signal_write_report(report);
        }
    }
    // Back to the handling that was there before (the default action for this program) and
    // deliver the signal again once this handler returns.
    for (size_t i = 0; i < 5; ++i) {
        if (kFatalSignals[i] != sig) continue;
        struct sigaction prev = g_previous_actions[i];
        // An earlier "ignore" is replaced by the default action; otherwise the signal raised below
        // would be discarded and the process would carry on after a fatal error.
        if (!(prev.sa_flags & SA_SIGINFO) && (prev.sa_handler == SIG_IGN))
            prev.sa_handler = SIG_DFL;
        ::sigaction(sig, &prev, nullptr);
    }
    errno = saved_errno;
    ::raise(sig);
}

bool copy_path(char (&dst)[PATH_MAX], const std::filesystem::path& p) {
    const std::string& s = p.native();
    // The terminator must fit as well. A path that is too long is refused rather than cut, since a
    // cut path would name another file.
    if (s.size() + 1 > sizeof(dst)) return false;
    std::memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

void install_signal_handlers() {
    auto dir = logs_dir();
    if (dir) {
        std::filesystem::path target = *dir / std::string(kCrashFileName);
        // The random name is chosen now because generating it is no work for a signal handler.
        // Sharing the target's folder keeps the later rename within one directory.
        std::filesystem::path tmp = *dir / fmt::format(".{}.tmp-{}", kCrashFileName, new_uuid_v4());
        // Both paths must fit, otherwise the handler writes no report file and only logs.
        g_sig.have_dir = copy_path(g_sig.target, target) && copy_path(g_sig.tmp, tmp);
    }
    g_sig.log_enabled = log::enabled(log::Level::Error, log::targets::kTelemetry);
    g_sig.colour = terminal_colour_from_env();
    g_sig_log_file_keepalive = installed_log_file();
    g_sig.log_file = g_sig_log_file_keepalive.get();

    // backtrace() loads its unwinder on first use; do that now, outside any signal.
    void* warm[2];
    (void)::backtrace(warm, 2);

    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof(g_alt_stack);
    (void)::sigaltstack(&ss, nullptr);  // stack overflows of the main thread still get reported

    // Comes last, so the handler cannot run before g_sig and the alternate stack are ready.
    for (size_t i = 0; i < 5; ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // Other fatal signals are not blocked during the handler. One raised while reporting finds
        // g_panicking set and goes straight to the earlier action.
        sigemptyset(&sa.sa_mask);
        ::sigaction(kFatalSignals[i], &sa, &g_previous_actions[i]);
    }
}

}  // namespace

// Repairs the encoding, drops control characters up to the length limit, replaces the home folder
// and lastly redacts secret words. With HOME as "/home/u", "/home/u/x" becomes "<private-path>/x".
// The limit applies before the replacements, so the result can be longer than it.
std::string redact_crash_text(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::string kept;
    kept.reserve(valid.size());
    const auto* p = reinterpret_cast<const uint8_t*>(valid.data());
    int32_t len = static_cast<int32_t>(valid.size());
    size_t count = 0;
    for (int32_t i = 0; i < len && count < kCrashTextLimit;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        // Dropped characters do not count towards the limit.
        if (is_dropped_control(c)) continue;
        kept.append(valid.data() + start, static_cast<size_t>(i - start));
        ++count;
    }
    for (const char* var : {"HOME", "USERPROFILE"}) {
        // The variable gets the same UTF-8 repair as the text, so a home path with invalid bytes
        // still matches.
        std::string home = utf8_lossy(envstore::get_or_empty(var));
        replace_all(kept, home, "<private-path>");
    }
    return process_security::redact_secret_words(kept);
}

// Only lays out the text, so callers pass parts that are already cleaned. on_fatal_signal builds
// the same layout by hand; change both together.
std::string format_crash_report(std::chrono::system_clock::time_point when,
                                std::string_view location, std::string_view message,
                                std::string_view backtrace) {
    return fmt::format("Tarnvik {} — panic\nquando: {}\nonde:   {}\no quê:  {}\n\nbacktrace:\n{}\n",
                       kAppVersion, format_rfc3339_utc(when), location, message, backtrace);
}

// Writes a temporary file beside the target and renames it over the old report, so a reader finds
// either the old report or the complete new one.
Status write_crash_report(const std::filesystem::path& target, std::string_view content) {
    // Refuses the empty path, the root and a bare file name, which has no parent folder to
    // prepare.
    if (!target.has_relative_path() || !target.has_parent_path()) {
        return Err(Error("arquivo de crash sem diretório"));
    }
    std::filesystem::path dir = target.parent_path();
    TARNVIK_TRY(ensure_log_dir_safely(dir));
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Err(Error("arquivo de log inseguro"));
    } else if (errno != ENOENT) {
        return Err(Error(fs::os_error_text(errno)));
    }
    std::filesystem::path tmp =
        dir / fmt::format(".{}.tmp-{}", target.filename().string(), new_uuid_v4());
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Err(Error(fs::os_error_text(errno)));
    // Takes the error number as an argument because unlink may overwrite errno before the text is
    // made.
    auto fail = [&](int e) {
        ::unlink(tmp.c_str());
        return Err(Error(fs::os_error_text(e)));
    };
    size_t off = 0;
    while (off < content.size()) {
        ssize_t w = ::write(fd.get(), content.data() + off, content.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<size_t>(w);
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    // From here on the temporary name no longer exists, so later failures return directly and
    // leave the new report in place.
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    // Through the handle: the renamed file itself, whatever the name points at by now.
    if (::fchmod(fd.get(), 0600) != 0) return Err(Error(fs::os_error_text(errno)));
    // release() gives up ownership first, so the destructor does not close the descriptor a second
    // time, and a close error still reaches the caller.
    if (::close(fd.release()) != 0) return Err(Error(fs::os_error_text(errno)));
    return Ok();
}

void report_panic(const PanicInfo& raw) {
    // All three texts are cleaned once, before either output, so log and crash file carry the same
    // cleaned wording.
    std::string message = redact_crash_text(raw.message);
    std::string backtrace = redact_crash_text(raw.backtrace);
    std::string location = redact_crash_text(raw.location);
    // Logged before the file is attempted, so a missing folder or a failed write does not cost the
    // log entry.
    log::error(log::targets::kTelemetry, kPanicLine,
               {log::display("location", location), log::display("message", message),
                log::display("backtrace", backtrace)});
    if (auto dir = logs_dir()) {
        auto content =
            format_crash_report(std::chrono::system_clock::now(), location, message, backtrace);
        (void)write_crash_report(*dir / std::string(kCrashFileName), content);
    }
}

void install_panic_hook() {
    static std::atomic<bool> installed{false};
    // A second run would record on_terminate and on_fatal_signal as their own predecessors and
    // lose the real earlier handlers.
    if (installed.exchange(true)) return;
    g_previous_terminate = std::set_terminate(on_terminate);
    install_signal_handlers();
}

}  // namespace tarnvik::telemetry
