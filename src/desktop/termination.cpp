#include "desktop/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QSocketNotifier>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::desktop {
namespace {

constexpr auto kTarget = log::targets::kDesktop;

// The handler only writes a byte here (async-signal-safe); the GUI thread reads it.
int g_pipe[2] = {-1, -1};

void on_termination(int) {
    const int saved = errno;
    const char byte = 1;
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
    if (::sigaction(SIGTERM, &sa, nullptr) != 0) {
        log::warn(kTarget, "SIGTERM sem tratamento", {log::num("errno", errno)});
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    return true;
}

void close_windows_on_termination() {
    if (g_pipe[0] < 0 || qApp == nullptr) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char buf[64];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        log::info(kTarget, "SIGTERM recebido: a janela fecha");
        QApplication::closeAllWindows();
    });
}

}  // namespace tarnvik::desktop
