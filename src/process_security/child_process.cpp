#include "process_security/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::process_security {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 8192;
constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr auto kCollectWindow = std::chrono::seconds(1);
constexpr std::string_view kTimeLimitPrefix = "processo excedeu o limite de ";

struct Child {
    pid_t pid = -1;
    bool reaped = false;
};

// What a reader thread shares with the runner: the captured bytes and the done flag.
struct PipeShared {
    std::mutex mu;
    std::string bytes;
    std::atomic<bool> done{false};
};

struct PipeReader {
    std::shared_ptr<PipeShared> shared;
    std::thread thread;
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void pipe_reader_thread(int fd, size_t cap, std::shared_ptr<PipeShared> shared) {
    char local[kReadChunk];
    while (true) {
        ssize_t n = ::read(fd, local, sizeof local);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(shared->mu);
        size_t room = cap - std::min(cap, shared->bytes.size());
        shared->bytes.append(local, std::min(room, static_cast<size_t>(n)));
        // Whatever does not fit is dropped, and reading goes on so the child never blocks.
    }
    ::close(fd);
    shared->done.store(true, std::memory_order_release);
}

// Takes ownership of `fd`; throws std::system_error when no thread can be started.
PipeReader spawn_capped_reader(int fd, size_t cap) {
    PipeReader r;
    r.shared = std::make_shared<PipeShared>();
    r.thread = std::thread(pipe_reader_thread, fd, cap, r.shared);
    return r;
}

std::string join_reader_until(PipeReader& reader, Clock::time_point deadline) {
    if (!reader.shared) return {};
    while (!reader.shared->done.load(std::memory_order_acquire) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reader.thread.joinable()) {
        if (reader.shared->done.load(std::memory_order_acquire)) {
            reader.thread.join();
        } else {
            // A descendant outside the group still holds the pipe: leave the reader to
            // finish on its own and keep what it has so far.
            reader.thread.detach();
        }
    }
    std::lock_guard lock(reader.shared->mu);
    return reader.shared->bytes;
}

std::pair<std::string, std::string> collect_pipe_outputs(PipeReader& out, PipeReader& err) {
    const auto deadline = Clock::now() + kCollectWindow;
    std::string o = join_reader_until(out, deadline);
    std::string e = join_reader_until(err, deadline);
    return {std::move(o), std::move(e)};
}

void reap(Child& child, int* status) {
    if (child.reaped) return;
    int st = 0;
    while (::waitpid(child.pid, &st, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
    if (status != nullptr) *status = st;
}

void kill_child_group(Child& child) {
    ::kill(-child.pid, SIGKILL);
    if (!child.reaped) ::kill(child.pid, SIGKILL);
    reap(child, nullptr);
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program as execve needs it: a path as given, or the first executable of that name
// on the child's PATH. Looked up here so that no libc call reads the environment behind
// the environment store's back.
Result<std::string, int> resolve_program(const Command& command) {
    const std::string& p = command.program;
    if (p.empty()) return Err(ENOENT);
    if (p.find('/') != std::string::npos) return p;
    std::string path;
    if (auto it = command.env.find("PATH"); it != command.env.end()) {
        path = it->second;
    } else {
        path = envstore::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    }
    int last_error = ENOENT;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t colon = path.find(':', pos);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(pos, colon - pos);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + p;
        if (is_executable_file(candidate)) return candidate;
        if (::access(candidate.c_str(), F_OK) == 0) last_error = EACCES;
        pos = colon + 1;
    }
    return Err(last_error);
}

struct SpawnedChild {
    Child child;
    int out_fd = -1;
    int err_fd = -1;
};

// Everything the child needs between fork and exec, prepared before the fork: after it
// only async-signal-safe calls may run there (another thread may hold the allocator's lock).
struct SpawnPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_dir = nullptr;
    std::optional<struct rlimit> address_space;
    std::optional<struct rlimit> cpu_time;
    // This process, when the child is to end with it.
    std::optional<pid_t> parent;
};

// A pipe end on 0, 1 or 2 (this process runs with a standard stream closed) would be taken
// by the child's own redirections; moved up, it keeps its close-on-exec flag.
bool lift_above_stdio(int& fd) {
    if (fd > 2) return true;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    ::close(fd);
    fd = moved;
    return true;
}

bool make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    if (lift_above_stdio(fds[0]) && lift_above_stdio(fds[1])) return true;
    int e = errno;
    close_fd(fds[0]);
    close_fd(fds[1]);
    errno = e;
    return false;
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
    ssize_t written = ::write(report_fd, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

// The child between fork and exec. A failing step writes its errno to `report_fd` (which
// closes by itself on a successful exec) and ends the child with status 127.
[[noreturn]] void exec_in_child(const SpawnPlan& plan, int out_fd, int err_fd, int report_fd) {
    auto fail = [report_fd](int e) { report_and_exit(report_fd, e); };
    // Its own process group (group id = its pid).
    if (::setpgid(0, 0) != 0) fail(errno);
    if (plan.parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        // The parent may have ended before the request took hold: then no signal comes.
        if (::getppid() != *plan.parent) fail(ESRCH);
    }
    // No handler of this process may run in the child; SIGPIPE gets its default back too.
    // Ignored signals stay ignored, as exec keeps them.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        const bool caught = (old.sa_flags & SA_SIGINFO) != 0
                                ? old.sa_sigaction != nullptr
                                : old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
        if (caught || sig == SIGPIPE) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail(errno);
    // Not close-on-exec: it may be descriptor 0 itself when this process has no stdin.
    int in_fd = ::open("/dev/null", O_RDONLY);
    if (in_fd < 0) fail(errno);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) fail(errno);
    // No other descriptor of this process (database files, sockets, another run's pipes)
    // reaches the child: all above 2 close on exec, the report pipe among them.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);
    if (plan.address_space && ::setrlimit(RLIMIT_AS, &*plan.address_space) != 0) fail(errno);
    if (plan.cpu_time && ::setrlimit(RLIMIT_CPU, &*plan.cpu_time) != 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    report_and_exit(report_fd, errno);
}

// The address-space cap as setrlimit takes it: never above the hard limit this process
// already has, which an unprivileged child could not raise.
struct rlimit address_space_cap(uint64_t bytes) {
    struct rlimit current {};
    rlim_t cap = static_cast<rlim_t>(bytes);
    if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
        cap = std::min(cap, current.rlim_max);
    }
    return {cap, cap};
}

// The CPU-time cap as setrlimit takes it: SIGXCPU at `secs`, SIGKILL a second later, never
// above the hard limit this process already has.
struct rlimit cpu_time_cap(uint64_t secs) {
    struct rlimit current {};
    rlim_t soft = static_cast<rlim_t>(std::max<uint64_t>(secs, 1));
    rlim_t hard = soft + 1;
    if (::getrlimit(RLIMIT_CPU, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
        hard = std::min(hard, current.rlim_max);
        soft = std::min(soft, hard);
    }
    return {soft, hard};
}

Result<SpawnedChild> spawn_child_process(const Command& command,
                                         const std::vector<std::string>& env) {
    auto spawn_error = [](int e) {
        return Err(
            Error(fmt::format("não foi possível iniciar processo: {}", fs::os_error_text(e))));
    };
    auto program = resolve_program(command);
    if (!program) return spawn_error(program.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    SpawnPlan plan;
    plan.path = program->c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    if (command.working_dir) plan.working_dir = command.working_dir->c_str();
    if (command.address_space_limit) {
        plan.address_space = address_space_cap(*command.address_space_limit);
    }
    if (command.cpu_time_limit_secs) plan.cpu_time = cpu_time_cap(*command.cpu_time_limit_secs);
    if (command.end_with_parent) plan.parent = ::getpid();

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {out_pipe, err_pipe, report_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if (!make_pipe(out_pipe) || !make_pipe(err_pipe) || !make_pipe(report_pipe)) {
        int e = errno;
        close_all();
        return spawn_error(e);
    }

    // Signals stay blocked across the fork so that none reaches a handler in the child
    // before it has reset them.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) exec_in_child(plan, out_pipe[1], err_pipe[1], report_pipe[1]);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(report_pipe[1]);
    if (pid < 0) {
        close_all();
        return spawn_error(fork_error);
    }

    // End of file: the exec succeeded. An errno: the child failed before it and is gone.
    int child_error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report_pipe[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    close_fd(report_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        Child failed{pid, false};
        reap(failed, nullptr);
        close_all();
        return spawn_error(child_error);
    }
    return SpawnedChild{Child{pid, false}, out_pipe[0], err_pipe[0]};
}

}  // namespace

std::optional<int> ProcessOutput::exit_code() const {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

std::optional<int> ProcessOutput::term_signal() const {
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return std::nullopt;
}

bool is_secret_like_env_name(std::string_view name) {
    return envstore::is_secret_like_name(name);
}

std::vector<std::string> scrubbed_child_env(const Command& command) {
    std::map<std::string, std::string> own;
    for (const auto& [k, v] : command.env) {
        if (!is_secret_like_env_name(k)) own.emplace(k, v);
    }
    if (!command.inherit_only) return envstore::child_environment(own);
    std::map<std::string, std::string> kept;
    for (const auto& [k, v] : envstore::snapshot()) {
        const std::string upper = ascii_upper(k);
        for (const auto& allowed : *command.inherit_only) {
            if (upper == ascii_upper(allowed) && !is_secret_like_env_name(k)) {
                kept.emplace(k, v);
                break;
            }
        }
    }
    for (auto& [k, v] : own) kept.insert_or_assign(k, v);
    std::vector<std::string> entries;
    entries.reserve(kept.size());
    for (const auto& [k, v] : kept) entries.push_back(k + "=" + v);
    return entries;
}

bool is_time_limit_error(const Error& error) {
    return error.text().starts_with(kTimeLimitPrefix);
}

Result<ProcessOutput> run_bounded_process(const Command& command, uint64_t limit_secs) {
    auto spawned = spawn_child_process(command, scrubbed_child_env(command));
    if (!spawned) return Err(std::move(spawned).error());
    Child child = spawned->child;

    PipeReader out, err;
    try {
        out = spawn_capped_reader(spawned->out_fd, command.stdout_capture_limit);
        spawned->out_fd = -1;
        err = spawn_capped_reader(spawned->err_fd, kPipeCaptureLimit);
        spawned->err_fd = -1;
    } catch (const std::system_error& e) {
        close_fd(spawned->out_fd);
        close_fd(spawned->err_fd);
        kill_child_group(child);
        collect_pipe_outputs(out, err);
        return Err(Error(fmt::format("não foi possível ler a saída do processo: {}", e.what())));
    }

    const auto start = Clock::now();
    const auto limit = std::chrono::seconds(limit_secs);
    while (true) {
        // WNOWAIT leaves the child unreaped, so its pid (the group id) cannot be reused
        // before the group is killed below.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) !=
            0) {
            if (errno == EINTR) continue;
            int e = errno;
            kill_child_group(child);
            collect_pipe_outputs(out, err);
            return Err(Error(fmt::format("falha ao aguardar processo: {}", fs::os_error_text(e))));
        }
        if (info.si_pid == child.pid) break;
        if (Clock::now() - start >= limit) {
            kill_child_group(child);
            collect_pipe_outputs(out, err);
            return Err(Error(fmt::format("{}{}s", kTimeLimitPrefix, limit_secs)));
        }
        std::this_thread::sleep_for(kPollStep);
    }

    // Descendants still in the group end with the child.
    ::kill(-child.pid, SIGKILL);
    ProcessOutput result;
    reap(child, &result.status);
    auto [o, e] = collect_pipe_outputs(out, err);
    result.stdout_bytes = std::move(o);
    result.stderr_bytes = std::move(e);
    return result;
}

}  // namespace tarnvik::process_security
