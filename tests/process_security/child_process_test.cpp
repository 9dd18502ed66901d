// The bounded runner with real sh scripts, their children and grandchildren.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "process_security/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::process_security {
namespace {

using Clock = std::chrono::steady_clock;
using tarnvik::testing::read_file;

Command sh(const std::string& script, std::vector<std::string> args = {}) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script, "sh"};
    for (auto& a : args) c.args.push_back(a);
    return c;
}

// Alive and not a zombie.
bool process_running(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return false;
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::seconds wait) {
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        if (!process_running(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !process_running(pid);
}

std::vector<pid_t> read_pids(const std::filesystem::path& file) {
    std::vector<pid_t> out;
    std::istringstream in(read_file(file));
    pid_t p = 0;
    while (in >> p) out.push_back(p);
    return out;
}

std::map<std::string, std::string> env_lines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

class ChildProcessTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        for (const char* n : kNames) saved_[n] = envstore::get(n);
    }
    void TearDown() override {
        for (auto& [n, v] : saved_) {
            if (v)
                envstore::set(n, *v);
            else
                envstore::unset(n);
        }
    }
    static constexpr const char* kNames[] = {
        "OPENAI_API_KEY", "HF_TOKEN", "XAUTHORITY",    "DBUS_SESSION_BUS_ADDRESS",
        "http_proxy",     "NO_PROXY", "NO_PROXY_LIST", "MY_LICENSE",
        "TARNVIK_PLAIN"};
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ChildProcessTest, ChildAndGrandchildGetNoSecretLikeVariable) {
    envstore::set("OPENAI_API_KEY", "sk-parent");
    envstore::set("HF_TOKEN", "hf-parent");
    envstore::set("XAUTHORITY", "/tmp/xauth");
    envstore::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus");
    envstore::set("http_proxy", "http://user:pw@proxy:3128");
    envstore::set("NO_PROXY", "localhost");
    envstore::set("NO_PROXY_LIST", "kept");
    envstore::set("MY_LICENSE", "lic");
    envstore::set("TARNVIK_PLAIN", "plain");
    Command c = sh("env; echo ---; sh -c env");
    c.env = {{"EXPLICIT_TOKEN", "tok"}, {"CALLER_VAR", "mine"}, {"TARNVIK_PLAIN", "override"}};

    auto r = run_bounded_process(c, 20);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->success());
    auto split = r->stdout_bytes.find("---\n");
    ASSERT_NE(split, std::string::npos);
    for (const auto& part : {r->stdout_bytes.substr(0, split), r->stdout_bytes.substr(split + 4)}) {
        auto env = env_lines(part);
        for (const char* absent :
             {"OPENAI_API_KEY", "HF_TOKEN", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "http_proxy",
              "NO_PROXY", "MY_LICENSE", "EXPLICIT_TOKEN"}) {
            EXPECT_EQ(env.count(absent), 0u) << absent;
        }
        EXPECT_EQ(env["NO_PROXY_LIST"], "kept");
        EXPECT_EQ(env["CALLER_VAR"], "mine");
        EXPECT_EQ(env["TARNVIK_PLAIN"], "override");
        EXPECT_EQ(env["PATH"], envstore::get_or_empty("PATH"));
        EXPECT_EQ(env.count("HOME"), envstore::is_set("HOME") ? 1u : 0u);
    }
    EXPECT_EQ(r->stdout_bytes.find("sk-parent"), std::string::npos);
}

TEST_F(ChildProcessTest, EmptiedEnvironmentKeepsOnlyTheListedNames) {
    envstore::set("TARNVIK_PLAIN", "plain");
    envstore::set("HF_TOKEN", "hf-parent");
    Command c;
    c.program = "/usr/bin/env";
    // Matched without regard to letter case; a secret-like name stays out even when listed.
    c.inherit_only = std::vector<std::string>{"tarnvik_plain", "HF_TOKEN", "UNSET_NAME"};
    c.env = {{"CALLER_VAR", "mine"}};

    auto r = run_bounded_process(c, 20);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->success()) << r->stderr_bytes;
    auto env = env_lines(r->stdout_bytes);
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"CALLER_VAR", "mine"},
                                                       {"TARNVIK_PLAIN", "plain"}}));
}

TEST_F(ChildProcessTest, StatusOutputsAndCaps) {
    struct Case {
        const char* what;
        std::string script;
        std::optional<int> exit_code;
        std::optional<int> signal;
        size_t out_size;
        std::string out_prefix, err;
    };
    const std::vector<Case> cases = {
        {"exit status 3 with output", "echo out; echo err >&2; exit 3", 3, std::nullopt, 4, "out\n",
         "err\n"},
        {"killed by a signal", "echo before; kill -9 $$", std::nullopt, 9, 7, "before\n", ""},
        {"stdin is empty", "cat; echo eof", 0, std::nullopt, 4, "eof\n", ""},
        {"100000 bytes keep the first 65536",
         "head -c 100000 /dev/zero | tr '\\0' a; head -c 70000 /dev/zero | tr '\\0' b >&2", 0,
         std::nullopt, kPipeCaptureLimit, "aaaa", std::string(kPipeCaptureLimit, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run_bounded_process(sh(c.script), 20);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->exit_code(), c.exit_code);
        EXPECT_EQ(r->term_signal(), c.signal);
        EXPECT_EQ(r->stdout_bytes.size(), c.out_size);
        EXPECT_EQ(r->stdout_bytes.substr(0, c.out_prefix.size()), c.out_prefix);
        EXPECT_EQ(r->stderr_bytes, c.err);
    }
}

TEST_F(ChildProcessTest, WorkingDirectoryProgramLookupAndNoLeakedDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 3);
    Command c;
    c.program = "sh";  // found on PATH
    c.args = {"-c", "pwd; if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                        " ]; then echo leaked; else echo clean; fi"};
    c.working_dir = tmp.path();
    auto r = run_bounded_process(c, 20);
    ::close(leaked);
    ASSERT_TRUE(r) << r.error().text();
    std::istringstream lines(r->stdout_bytes);
    std::string pwd, leak;
    std::getline(lines, pwd);
    std::getline(lines, leak);
    EXPECT_EQ(std::filesystem::canonical(pwd), std::filesystem::canonical(tmp.path()));
    EXPECT_EQ(leak, "clean");
}

TEST_F(ChildProcessTest, MissingProgram) {
    for (const char* program : {"/nonexistent/tarnvik-no-program", "tarnvik-no-such-program"}) {
        Command c;
        c.program = program;
        auto r = run_bounded_process(c, 5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "não foi possível iniciar processo: No such file or directory (os error 2)");
    }
}

// A program that exists but cannot be executed fails the spawn with the exec's own error;
// the child that failed is reaped, not left behind.
TEST_F(ChildProcessTest, ExecFailureIsASpawnError) {
    const auto garbage = tmp.path() / "not-a-program";
    tarnvik::testing::write_file(garbage, "\x01\x02 not an executable format\n");
    std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
    Command c;
    c.program = garbage.string();
    auto r = run_bounded_process(c, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "não foi possível iniciar processo: Exec format error (os error 8)");
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child of this test left
}

// The address-space cap holds in the child from its first instruction (soft and hard, so it
// cannot lift it), an allocation beyond it fails there, and standard output may keep more
// than the usual cap when the command asks.
TEST_F(ChildProcessTest, AddressSpaceCapAndOutputCap) {
    Command capped = sh("ulimit -v; ulimit -H -v");
    capped.address_space_limit = 268435456;  // 256 MiB
    auto r = run_bounded_process(capped, 20);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->stdout_bytes, "262144\n262144\n");

    // The shell holds 30 MB of output in memory: beyond a 16 MiB cap it fails.
    const std::string hold = "x=$(head -c 30000000 /dev/zero | tr '\\0' a); echo ${#x}";
    Command big = sh(hold);
    big.address_space_limit = 16777216;
    auto over = run_bounded_process(big, 60);
    ASSERT_TRUE(over) << over.error().text();
    EXPECT_FALSE(over->success());
    EXPECT_EQ(over->stdout_bytes, "");
    auto uncapped = run_bounded_process(sh(hold), 60);
    ASSERT_TRUE(uncapped) << uncapped.error().text();
    EXPECT_EQ(uncapped->stdout_bytes, "30000000\n");

    Command wide = sh("head -c 100000 /dev/zero | tr '\\0' a; head -c 70000 /dev/zero >&2");
    wide.stdout_capture_limit = 80000;
    auto w = run_bounded_process(wide, 20);
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(w->stdout_bytes, std::string(80000, 'a'));
    EXPECT_EQ(w->stderr_bytes.size(), kPipeCaptureLimit);
}

// At the limit the child, its children and its grandchildren all die.
TEST_F(ChildProcessTest, LimitKillsTheWholeTree) {
    auto pids = tmp.path() / "pids";
    const std::string script =
        "sleep 60 & echo $! >> \"$1\"; "
        "sh -c 'sleep 60 & echo $! >> \"$1\"; sleep 60' sh \"$1\" & echo $! >> \"$1\"; "
        "echo started; sleep 60";
    auto start = Clock::now();
    auto r = run_bounded_process(sh(script, {pids.string()}), 2);
    auto elapsed = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "processo excedeu o limite de 2s");
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_LT(elapsed, std::chrono::seconds(6));  // 2 s + one poll step + at most the 1 s window
    auto list = read_pids(pids);
    ASSERT_EQ(list.size(), 3u) << read_file(pids);
    for (pid_t p : list) EXPECT_TRUE(gone_within(p, std::chrono::seconds(5))) << "pid " << p;
}

// A descendant that left the group keeps the pipe open: the run still ends about a second
// after the child, with what was captured.
TEST_F(ChildProcessTest, DescendantOutsideTheGroupDoesNotHoldTheRun) {
    auto start = Clock::now();
    auto r = run_bounded_process(sh("setsid sleep 8 & echo $!; echo done"), 20);
    auto elapsed = Clock::now() - start;
    ASSERT_TRUE(r) << r.error().text();
    std::istringstream in(r->stdout_bytes);
    pid_t escaped = 0;
    std::string done;
    in >> escaped >> done;
    if (escaped > 0) ::kill(escaped, SIGKILL);
    EXPECT_EQ(done, "done");
    EXPECT_TRUE(r->success());
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// The application killed with -9 while a child runs: a child that ends with its parent is
// killed at once, one that does not keeps running as an orphan with no limit left. The
// "application" is a forked copy of this test that runs the child and is then killed.
TEST_F(ChildProcessTest, ChildThatEndsWithItsParentDiesWithAKilledApplication) {
    for (const bool end_with_parent : {true, false}) {
        SCOPED_TRACE(end_with_parent ? "ends with its parent" : "outlives its parent");
        const auto pid_file = tmp.path() / (end_with_parent ? "ends.pid" : "outlives.pid");
        const pid_t app = ::fork();
        ASSERT_GE(app, 0);
        if (app == 0) {
            Command c = sh("echo $$ > \"$1\"; exec sleep 60", {pid_file.string()});
            c.end_with_parent = end_with_parent;
            (void)run_bounded_process(c, 120);
            ::_exit(0);
        }
        pid_t child = 0;
        for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
            auto pids =
                std::filesystem::exists(pid_file) ? read_pids(pid_file) : std::vector<pid_t>{};
            if (!pids.empty()) {
                child = pids.front();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        ASSERT_GT(child, 0);
        const bool gone = gone_within(child, std::chrono::seconds(end_with_parent ? 5 : 1));
        EXPECT_EQ(gone, end_with_parent) << "pid " << child;
        ::kill(child, SIGKILL);
    }
}

// A child's CPU-time cap ends a busy loop long before its wall-clock limit, by SIGXCPU (or
// SIGKILL a second later).
TEST_F(ChildProcessTest, CpuTimeCapEndsABusyChild) {
    Command c = sh("while :; do :; done");
    c.cpu_time_limit_secs = 1;
    auto r = run_bounded_process(c, 60);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->term_signal().has_value());
    EXPECT_TRUE(*r->term_signal() == SIGXCPU || *r->term_signal() == SIGKILL) << *r->term_signal();
}

}  // namespace
}  // namespace tarnvik::process_security
