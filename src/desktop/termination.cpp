#include "desktop/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <QApplication>
#include <QSocketNotifier>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::desktop {
namespace {

constexpr auto kTarget = log::targets::kDesktop;

// The handler only writes a byte here (async-signal-safe); the GUI thread reads it.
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
        if (::sigaction(signo, &sa, nullptr) == 0) continue;
        log::warn(kTarget, std::string(signal_name(signo)) + " sem tratamento",
                  {log::num("errno", errno)});
        all = false;
    }
    return all;
}

void close_windows_on_termination() {
    if (g_pipe[0] < 0 || qApp == nullptr) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buf[64];
        int signo = SIGTERM;
        for (ssize_t n; (n = ::read(g_pipe[0], buf, sizeof buf)) > 0;) signo = buf[n - 1];
        log::info(kTarget, std::string(signal_name(signo)) + " recebido: a janela fecha");
        QApplication::closeAllWindows();
    });
}

}  // namespace tarnvik::desktop
