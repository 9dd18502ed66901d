#include "desktop/termination.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <QApplication>
#include <QSocketNotifier>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::desktop {
namespace {

constexpr auto kTarget = log::targets::kDesktop;

// The handler only writes a byte here (async-signal-safe); the start-up's watcher or the GUI
// thread reads it.
int g_pipe[2] = {-1, -1};

// The signals that end the application as closing its window does.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

const char* signal_name(int signo) {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "SIGTERM";
    }
}

void on_termination(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    // Non-blocking: a full pipe already holds a request.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// The latest signal in the pipe, none when it is empty.
int read_signal() {
    char buf[64];
    int signo = 0;
    for (ssize_t n; (n = ::read(g_pipe[0], buf, sizeof buf)) > 0;) signo = buf[n - 1];
    return signo;
}

// The start-up's watcher: until it is stopped, a signal ends the process.
struct StartupWatch {
    std::thread thread;
    int stop[2] = {-1, -1};
};
StartupWatch g_watch;

void stop_start_up_watch() {
    if (!g_watch.thread.joinable()) return;
    const char byte = 1;
    (void)!::write(g_watch.stop[1], &byte, 1);
    // A watcher that took a signal ends the process: this join then never returns.
    g_watch.thread.join();
    ::close(g_watch.stop[0]);
    ::close(g_watch.stop[1]);
    g_watch.stop[0] = g_watch.stop[1] = -1;
}

[[noreturn]] void end_by(int signo) {
    std::fflush(nullptr);
    // Ended by the signal itself, as its default action would have: the parent (a shell, a
    // session manager) sees what ended it.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(signo, &sa, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signo);
    ::_exit(128 + signo);
}

// The window's close for a signal; GUI thread only.
std::function<void()> g_close;

}  // namespace

bool catch_termination_signal() {
    if (g_pipe[0] >= 0) return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log::warn(kTarget, "SIGTERM sem tratamento: pipe indisponível", {log::num("errno", errno)});
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_termination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    bool all = true;
    for (int signo : kSignals) {
        // Whoever started the process asked for it to go on without this signal (nohup, a
        // background job of a script): it stays ignored.
        struct sigaction inherited {};
        if (::sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            log::info(kTarget, std::string(signal_name(signo)) +
                                   " ignorado desde o início: continua ignorado");
            continue;
        }
        if (::sigaction(signo, &sa, nullptr) == 0) continue;
        log::warn(kTarget, std::string(signal_name(signo)) + " sem tratamento",
                  {log::num("errno", errno)});
        all = false;
    }
    return all;
}

void end_start_up_on_termination(std::function<void()> before_exit) {
    if (g_pipe[0] < 0 || g_watch.thread.joinable()) return;
    if (::pipe2(g_watch.stop, O_CLOEXEC) != 0) {
        g_watch.stop[0] = g_watch.stop[1] = -1;
        return;
    }
    g_watch.thread = std::thread([before_exit = std::move(before_exit), stop = g_watch.stop[0]] {
        while (true) {
            pollfd fds[2] = {{stop, POLLIN, 0}, {g_pipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The toolkit takes over: a signal in the pipe is its to read.
            if (fds[0].revents != 0) return;
            const int signo = read_signal();
            if (signo == 0) continue;
            log::info(kTarget, std::string(signal_name(signo)) +
                                   " recebido durante a inicialização: o "
                                   "processo termina");
            if (before_exit) before_exit();
            end_by(signo);
        }
    });
}

void close_windows_on_termination() {
    stop_start_up_watch();
    if (g_pipe[0] < 0 || qApp == nullptr) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        const int signo = read_signal();
        if (signo == 0) return;
        log::info(kTarget, std::string(signal_name(signo)) + " recebido: a janela fecha");
        if (g_close) {
            g_close();
        } else {
            QApplication::closeAllWindows();
        }
    });
}

void close_on_termination(std::function<void()> close) {
    g_close = std::move(close);
}

}  // namespace tarnvik::desktop
