// The panic hook seen from outside: a child process with the real logging and hook panics,
// and the test reads its crash report, its log file and how it ended.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/child_run.hpp"
#include "telemetry/panic.hpp"

namespace fs = std::filesystem;
using namespace tarnvik;
using namespace tarnvik::telemetry;
using tarnvik::testing::ChildResult;
using tarnvik::testing::mode_of;
using tarnvik::testing::read_file;
using tarnvik::testing::run_child;
using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;

namespace {

// Runs the crash child inside a temporary directory and reads what it leaves there. The runs of
// one test share that directory, so a later child finds the report and log of an earlier one.
class CrashChild : public TempDirTest {
  protected:
    fs::path home() const { return tmp / "home"; }
    fs::path logs() const { return tmp / "data/logs"; }
    fs::path report() const { return logs() / "ultimo-crash.txt"; }

    // Each crash needs a process of its own, because the panic ends it. The text matters only to
    // the modes throw and thread; the others ignore it.
    ChildResult run(const std::string& mode, const std::string& text = "") {
        fs::create_directories(home());
        // In a sanitizer build the sanitizer would take the fatal signals before the hook
        // does; these options leave them to the hook (and mean nothing to a plain build).
        constexpr const char* kSignalsToTheHook =
            "handle_segv=0 handle_sigbus=0 handle_abort=0 handle_sigill=0 handle_sigfpe=0";
        // The child sees these variables and no others. HOME is the path its report has to mask,
        // and NO_COLOR keeps escape sequences out of the captured log lines so they can be
        // searched as plain text.
        std::map<std::string, std::string> env{{"HOME", home().string()},
                                               {"PATH", envstore::get_or_empty("PATH")},
                                               {"NO_COLOR", "1"},
                                               {"TSAN_OPTIONS", kSignalsToTheHook},
                                               {"ASAN_OPTIONS", kSignalsToTheHook}};
        return run_child((tarnvik::testing::binary_dir() / "bin/tarnvik_crash_child").string(),
                         {(tmp / "data/tarnvik.sqlite").string(), mode, text}, env);
    }

    // Splits at newlines and adds no empty entry after the last one, while blank lines inside are
    // kept: "a\n\nb\n" gives a, an empty line and b.
    std::vector<std::string> report_lines() {
        std::string text = read_file(report());
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    void expect_no_temporary_files() {
        for (const auto& e : fs::directory_iterator(logs())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        }
    }
};

}  // namespace

TEST_F(CrashChild, UncaughtExceptionWritesTheCleanedReportAndRunsThePreviousHandler) {
    // One message carries a bearer token, a path under the child's home, a password pair, a
    // newline and a control character.
    std::string text = "boom Authorization: Bearer sk-live-123 em " +
                       (home() / "projeto").string() + " (password=hunter2) fim\nsegunda\x01linha";
    ChildResult r = run("throw", text);
    ASSERT_FALSE(r.timed_out);
    // The default terminate handler ends in abort, so this signal together with its notice on
    // standard error shows that the hook passed control on.
    EXPECT_EQ(r.term_signal, SIGABRT);
    // The usual notice of the default handler follows, from the cleaned text.
    EXPECT_NE(
        r.err.find("terminate called after throwing an instance of 'std::runtime_error'\n"
                   "  what():  boom Authorization: Bearer [REDACTED] em <private-path>/projeto"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("sk-live-123"), std::string::npos);
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);

    ASSERT_TRUE(fs::exists(report()));
    EXPECT_EQ(mode_of(report()), 0600u);
    std::string content = read_file(report());
    EXPECT_EQ(content.back(), '\n');
    auto lines = report_lines();
    // Title, time, place, message, blank line, heading and trace. The check has to be fatal, since
    // the ones below index up to lines[6].
    ASSERT_EQ(lines.size(), 7u) << content;
    EXPECT_EQ(lines[0], "Tarnvik 1.0.8 — panic");
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the line starts with this label.
    ASSERT_EQ(lines[1].rfind("quando: ", 0), 0u);
    EXPECT_NE(lines[1].find("+00:00"), std::string::npos);
    EXPECT_EQ(lines[1].find('Z'), std::string::npos);
    // The throw site: the function in the child that threw, with its line.
    ASSERT_EQ(lines[2].rfind("onde:   ", 0), 0u);
    EXPECT_NE(lines[2].find("crash_child.cpp:"), std::string::npos) << lines[2];
    // The pair is masked together with its parentheses. The newline turns into a space, but the
    // control character simply vanishes, which joins segunda and linha into one word.
    EXPECT_EQ(lines[3],
              "o quê:  std::runtime_error: boom Authorization: Bearer [REDACTED] em "
              "<private-path>/projeto "
              "[REDACTED] fim segundalinha");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "backtrace:");
    // The whole trace is one line of words and names the function that threw.
    EXPECT_NE(lines[6].find("fail_in_a_function"), std::string::npos) << lines[6];
    EXPECT_EQ(content.find(home().string()), std::string::npos);
    EXPECT_EQ(content.find("sk-live-123"), std::string::npos);
    expect_no_temporary_files();

    // The same cleaned texts in the log line, in the file and on the terminal.
    std::string log = read_file(logs() / "tarnvik.log");
    // The child's log lines go to standard output, while the notice of the terminate handler goes
    // to standard error.
    for (const std::string& out : {log, r.out}) {
        size_t at =
            out.find("ERROR tarnvik_ruvuze_lib::telemetry: PANIC — o app vai encerrar location=");
        ASSERT_NE(at, std::string::npos) << out;
        // A field named "message" is written without its name.
        EXPECT_NE(out.find(" std::runtime_error: boom Authorization: Bearer [REDACTED] em "
                           "<private-path>/projeto",
                           at),
                  std::string::npos);
        EXPECT_EQ(out.find("sk-live-123"), std::string::npos);
    }
}

TEST_F(CrashChild, PayloadsWithoutReadableTextAndOtherThreads) {
    // An int and a bare terminate carry no text, so a fixed message stands in. A thrown C string
    // is reported as it is, and a standard exception gets its type name in front. An exception
    // that leaves a std::thread ends the whole process too.
    struct Case {
        const char* mode;
        const char* message;
    } cases[] = {{"throw-int", "panic sem mensagem legível"},
                 {"terminate", "panic sem mensagem legível"},
                 {"throw-text", "texto do panic"},
                 {"thread", "std::logic_error: falha na thread"}};
    for (const auto& c : cases) {
        ChildResult r = run(c.mode, "falha na thread");
        ASSERT_FALSE(r.timed_out) << c.mode;
        EXPECT_EQ(r.term_signal, SIGABRT) << c.mode;
        auto lines = report_lines();
        ASSERT_GE(lines.size(), 4u) << c.mode;
        EXPECT_EQ(lines[3], std::string("o quê:  ") + c.message) << c.mode;
    }
}

TEST_F(CrashChild, FatalSignalWritesASignalSafeReportAndKeepsItsDefaultAction) {
    // The segv mode writes to address 16, which the report shows as 0x10; abort has no address to
    // show.
    struct Case {
        const char* mode;
        int signal;
        const char* message;
    } cases[] = {{"segv", SIGSEGV, "o quê:  sinal fatal SIGSEGV no endereço 0x10"},
                 {"abort", SIGABRT, "o quê:  sinal fatal SIGABRT"}};
    for (const auto& c : cases) {
        ChildResult r = run(c.mode);
        ASSERT_FALSE(r.timed_out) << c.mode;
        // The child has to die of the very signal that was raised: the hook must not turn a fault
        // into a normal exit or another signal.
        EXPECT_EQ(r.term_signal, c.signal) << c.mode;
        auto lines = report_lines();
        ASSERT_EQ(lines.size(), 7u) << c.mode;
        EXPECT_EQ(lines[0], "Tarnvik 1.0.8 — panic");
        EXPECT_EQ(lines[1].rfind("quando: ", 0), 0u);
        // For a fatal signal the place and the trace begin with a raw address, where a thrown
        // exception gives a source file and line.
        EXPECT_EQ(lines[2].rfind("onde:   0x", 0), 0u) << lines[2];
        EXPECT_EQ(lines[3], c.message);
        EXPECT_EQ(lines[5], "backtrace:");
        EXPECT_EQ(lines[6].rfind("0x", 0), 0u);
        EXPECT_EQ(mode_of(report()), 0600u);
        std::string log = read_file(logs() / "tarnvik.log");
        EXPECT_NE(
            log.find(std::string(
                "ERROR tarnvik_ruvuze_lib::telemetry: PANIC — o app vai encerrar location=0x")),
            std::string::npos)
            << log;
        EXPECT_NE(r.out.find("PANIC — o app vai encerrar"), std::string::npos);
        expect_no_temporary_files();
    }
}

TEST_F(CrashChild, ASecondPanicReplacesTheFirstAndALinkedReportIsLeftAlone) {
    ASSERT_EQ(run("throw", "primeiro").term_signal, SIGABRT);
    ASSERT_EQ(run("throw", "segundo").term_signal, SIGABRT);
    std::string content = read_file(report());
    EXPECT_EQ(content.find("primeiro"), std::string::npos);
    EXPECT_NE(content.find("o quê:  std::runtime_error: segundo\n"), std::string::npos);

    fs::remove(report());
    write_file(tmp / "elsewhere.txt", "não mexa\n");
    // A rename onto this path would replace the link, and a plain open would write through it. The
    // checks that the link is still there and its target unchanged rule out both.
    fs::create_symlink(tmp / "elsewhere.txt", report());
    ChildResult r = run("throw", "terceiro");
    EXPECT_EQ(r.term_signal, SIGABRT);
    EXPECT_TRUE(fs::is_symlink(report()));
    EXPECT_EQ(read_file(tmp / "elsewhere.txt"), "não mexa\n");
    // The log line is still written.
    EXPECT_NE(read_file(logs() / "tarnvik.log").find("std::runtime_error: terceiro"),
              std::string::npos);
    expect_no_temporary_files();
}

TEST_F(CrashChild, WithoutALogsFolderOnlyTheLogLineAndThePreviousHandler) {
    // With a regular file in its place the folder cannot be made, so the child has only the
    // terminal left for its log.
    write_file(tmp / "data/logs", "a file where the folder should be");
    ChildResult r = run("throw", "sem pasta");
    EXPECT_EQ(r.term_signal, SIGABRT);
    EXPECT_NE(r.out.find("Sem registro em arquivo: diretório de dados indisponível"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("PANIC — o app vai encerrar"), std::string::npos);
    EXPECT_NE(r.err.find("terminate called"), std::string::npos);
    EXPECT_EQ(read_file(tmp / "data/logs"), "a file where the folder should be");
}

TEST(CrashText, Cleaning) {
    envstore::set("HOME", "/home/ilvo");
    envstore::set("USERPROFILE", "C:\\Users\\ilvo");
    // Among the cases: only the escape byte of a colour sequence is dropped, so [31m stays as
    // text; a tab and a CR LF pair each become one space; C2 85 is the control character U+0085
    // and vanishes; a byte that is not valid UTF-8 becomes U+FFFD.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"Authorization: Bearer abc123", "Authorization: Bearer [REDACTED]"},
        {"at /home/ilvo/src/x.cpp and C:\\Users\\ilvo\\y",
         "at <private-path>/src/x.cpp and <private-path>\\y"},
        {"falhou (password=segredo) aqui", "falhou [REDACTED] aqui"},
        {"token abc basic def", "token abc basic [REDACTED]"},
        {"a\x07\x1b[31mb\tc\r\nd\xc2\x85", "a[31mb c d"},
        {" 0# main at x.cpp:3\n 1# start\n", "0# main at x.cpp:3 1# start"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_crash_text(c.in), c.out) << c.in;

    // Cut to 16384 kept characters before anything else (control characters do not count).
    std::string long_text = "\x01" + std::string(16383, 'x') + "é" + "yyyy";
    // The leading control character is not counted, so 16383 x and the é make 16384 and the final
    // y's fall off. The é takes two bytes, so the limit counts characters: the result has 16385
    // bytes.
    EXPECT_EQ(redact_crash_text(long_text), std::string(16383, 'x') + "é");
    envstore::set("HOME", "");
    envstore::unset("USERPROFILE");
    EXPECT_EQ(redact_crash_text("keeps /home/ilvo"), "keeps /home/ilvo");
}

TEST(CrashText, ReportTemplate) {
    using namespace std::chrono;
    // 1767323045 seconds after the epoch is 2026-01-02 03:04:05 UTC. The labels in the expected
    // text are padded to eight characters so that the values line up.
    auto t = system_clock::time_point(seconds(1767323045)) + milliseconds(120);
    EXPECT_EQ(format_crash_report(t, "a.cpp:1:0", "msg", "0# f"),
              "Tarnvik 1.0.8 — panic\nquando: 2026-01-02T03:04:05.120+00:00\nonde:   a.cpp:1:0\n"
              "o quê:  msg\n\nbacktrace:\n0# f\n");
}

class CrashReportFile : public TempDirTest {};

TEST_F(CrashReportFile, Writing) {
    fs::path target = tmp / "logs/ultimo-crash.txt";
    ASSERT_TRUE(write_crash_report(target, "um\n"));  // the missing folder is created, 0700
    EXPECT_EQ(mode_of(tmp / "logs"), 0700u);
    EXPECT_EQ(read_file(target), "um\n");
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_TRUE(write_crash_report(target, "dois\n"));
    EXPECT_EQ(read_file(target), "dois\n");

    fs::remove(target);
    // A directory at the target must be refused. The single entry counted below is that directory
    // itself, so the failed write left no temporary file behind.
    fs::create_directory(target);
    auto r = write_crash_report(target, "três\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "arquivo de log inseguro");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "logs"), fs::directory_iterator()), 1);

    // A bare file name has an empty parent path, which is an error rather than a write into the
    // working directory.
    auto no_dir = write_crash_report("ultimo-crash.txt", "x");
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().text(), "arquivo de crash sem diretório");
}
