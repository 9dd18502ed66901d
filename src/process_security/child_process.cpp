#include "process_security/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

Result<SpawnedChild> spawn_child_process(const Command& command,
                                         const std::vector<std::string>& env) {
    auto spawn_error = [](int e) {
        return Err(
            Error(fmt::format("não foi possível iniciar processo: {}", fs::os_error_text(e))));
    };
    auto program = resolve_program(command);
    if (!program) return spawn_error(program.error());

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_error(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return spawn_error(e);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int rc = 0;
    if (command.working_dir) {
        rc = rc ? rc : posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
    }
    rc = rc ? rc : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    rc = rc ? rc : posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // No other descriptor of this process (database files, sockets, another run's pipes)
    // reaches the child.
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own process group (group id = its pid), default signal handling and mask.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    rc = rc ? rc
            : posix_spawnattr_setflags(
                  &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = rc ? rc : posix_spawnattr_setpgroup(&attr, 0);
    rc = rc ? rc : posix_spawnattr_setsigmask(&attr, &none);
    rc = rc ? rc : posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0)
        rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return spawn_error(rc);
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

Result<ProcessOutput> run_bounded_process(const Command& command, uint64_t limit_secs) {
    auto spawned = spawn_child_process(command, scrubbed_child_env(command));
    if (!spawned) return Err(std::move(spawned).error());
    Child child = spawned->child;

    PipeReader out, err;
    try {
        out = spawn_capped_reader(spawned->out_fd, kPipeCaptureLimit);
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
            return Err(Error(fmt::format("processo excedeu o limite de {}s", limit_secs)));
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
