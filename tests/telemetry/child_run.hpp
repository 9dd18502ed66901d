/*
 * Starts a program with fork and execve, collects both output pipes in one poll loop until each
 * reaches end of file or the time limit passes, then reaps the child. Reading the two pipes
 * together keeps a child from blocking on a full one while the parent waits on the other. The
 * result fills as output arrives, so the condition of a SignalWhen sees the partial text.
 */
#pragma once
// Runs a program as a child process with exactly the given environment and captures its
// standard output, standard error and how it ended. For tests that run built binaries.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnvik::testing {

struct ChildResult {
    int exit_code = -1;   // when it exited
    int term_signal = 0;  // when a signal ended it
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A signal sent to the running child once `when` holds for what it has written so far.
struct SignalWhen {
    std::function<bool(const ChildResult&)> when;
    int signal = SIGTERM;
};

inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             std::chrono::seconds limit = std::chrono::seconds(90),
                             const SignalWhen* send = nullptr) {
    ChildResult r;
    int out_pipe[2];
    int err_pipe[2];
    // The dup2 copies at descriptors 1 and 2 lose the close-on-exec flag, so the program gets
    // those and not the pipe ends themselves.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv_p;
    // These pointers lead into argv_s, which must not change until execve has used them.
    for (auto& s : argv_s) argv_p.push_back(s.data());
    argv_p.push_back(nullptr);
    std::vector<char*> env_p;
    for (auto& s : env_s) env_p.push_back(s.data());
    env_p.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        ::execve(program.c_str(), argv_p.data(), env_p.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll goes back to a freshly computed remainder, so retries do not extend
        // the limit.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed write end may report only POLLHUP; the read that follows then returns 0 and
            // ends this pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the cleanup after the loop does too.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
        // Checked after each round of reads and cleared once sent, so the child gets the signal at
        // most once.
        if (send && send->when(r)) {
            ::kill(pid, send->signal);
            send = nullptr;
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    return r;
}

}  // namespace tarnvik::testing
