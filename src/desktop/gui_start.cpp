#include "desktop/gui_start.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtGlobal>

#include <fmt/format.h>

#include "desktop/fatal_error.hpp"
#include "desktop/termination.hpp"
#include "desktop/toolkit_setup.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/boot.hpp"

namespace tarnvik::desktop {
namespace {

// While the toolkit starts, a fatal message of Qt (no display, no platform plugin) is the
// toolkit failing to start: start-up ends with its fatal error instead of a crash.
std::atomic<bool> g_toolkit_starting{false};
// While the window of a fatal error starts: the error is already on standard error, so a
// toolkit that cannot start only ends the process with its status.
std::atomic<bool> g_fatal_window_starting{false};

log::Level level_of(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return log::Level::Debug;
        case QtInfoMsg:
            return log::Level::Info;
        case QtWarningMsg:
            return log::Level::Warn;
        case QtCriticalMsg:
        case QtFatalMsg:
            return log::Level::Error;
    }
    return log::Level::Warn;
}

void qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
    std::string message = text.toStdString();
    log::Level level = level_of(type);
    if (log::enabled(level, log::targets::kQt)) {
        std::string_view category = ctx.category != nullptr ? ctx.category : "";
        if (!category.empty() && category != "default") {
            log::event(level, log::targets::kQt, message, {log::text("category", category)});
        } else {
            log::event(level, log::targets::kQt, message);
        }
    }
    if (type == QtFatalMsg && g_fatal_window_starting.load()) ::_exit(1);
    if (type == QtFatalMsg && g_toolkit_starting.load()) {
        std::fflush(stdout);
        std::string report =
            format_fatal_error(Error("Falha ao iniciar a interface nativa", Error(message)));
        (void)!::write(STDERR_FILENO, report.data(), report.size());
        ::_exit(1);
    }
    // Any other fatal message: Qt aborts after this returns, and the panic hook reports it.
}

}  // namespace

void install_qt_log_bridge() {
    qInstallMessageHandler(qt_message);
}

void set_application_identity() {
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(kApplicationId.data(), static_cast<qsizetype>(kApplicationId.size())));
}

void apply_default_font() {
    QFont font = QApplication::font();  // the toolkit's default sans-serif face
    font.setPixelSize(kDefaultTextSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
}

Status run_gui(const db::DbPool& pool, std::optional<StartupNotice> notice) {
    static int argc = 1;
    static char name[] = "tarnvik";
    static char* argv[] = {name, nullptr};
    set_application_identity();
    g_toolkit_starting.store(true);
    QApplication app(argc, argv);
    g_toolkit_starting.store(false);
    apply_default_font();
    close_windows_on_termination();

    // The application shell's window, with the pool as its start argument.
    std::optional<ui::app::StartupNotice> shown;
    if (notice == StartupNotice::KeyringTimedOut) shown = ui::app::StartupNotice::KeyringTimedOut;
    if (notice == StartupNotice::CustomKeysTimedOut)
        shown = ui::app::StartupNotice::CustomKeysTimedOut;
    if (notice == StartupNotice::KeyringUnavailable)
        shown = ui::app::StartupNotice::KeyringUnavailable;
    // A signal closes the window as a signal does: once the rows are written or kept,
    // nobody is asked to close it again.
    auto ran =
        ui::app::run_application(pool, envstore::get_or_empty(kExitAfterShowVar) == "1", shown,
                                 [](ui::app::AppWindow& window) {
                                     close_on_termination([&window] { window.close_for_signal(); });
                                 });
    close_on_termination({});
    return ran;
}

}  // namespace tarnvik::desktop

namespace tarnvik::desktop {

bool display_available() {
    return !envstore::get_or_empty("DISPLAY").empty() ||
           !envstore::get_or_empty("WAYLAND_DISPLAY").empty();
}

bool show_fatal_error_window(const std::string& report) {
    if (!display_available()) return false;
    static int argc = 1;
    static char name[] = "tarnvik";
    static char* argv[] = {name, nullptr};
    set_application_identity();
    g_fatal_window_starting.store(true);
    QApplication app(argc, argv);
    g_fatal_window_starting.store(false);
    // A signal ends this window too (its only button is also its escape).
    close_windows_on_termination();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarnvik"),
                    QString::fromUtf8(report.data(), static_cast<qsizetype>(report.size())),
                    QMessageBox::Ok);
    // The text holds paths and causes from outside: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    log::info(log::targets::kDesktop, "Erro fatal mostrado em uma janela");
    if (envstore::get_or_empty(kExitAfterShowVar) == "1") {
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    }
    box.exec();
    return true;
}

}  // namespace tarnvik::desktop
