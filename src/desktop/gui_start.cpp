#include "desktop/gui_start.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QTimer>
#include <QtGlobal>

#include <fmt/format.h>

#include "desktop/fatal_error.hpp"
#include "desktop/toolkit_setup.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "ui/app/app_window.hpp"

namespace tarnvik::desktop {
namespace {

// While the toolkit starts, a fatal message of Qt (no display, no platform plugin) is the
// toolkit failing to start: start-up ends with its fatal error instead of a crash.
std::atomic<bool> g_toolkit_starting{false};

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

Status run_gui(const db::DbPool& pool) {
    static int argc = 1;
    static char name[] = "tarnvik";
    static char* argv[] = {name, nullptr};
    set_application_identity();
    g_toolkit_starting.store(true);
    QApplication app(argc, argv);
    g_toolkit_starting.store(false);
    apply_default_font();

    // The application shell's window, with the pool as its start argument.
    return ui::app::run_application(pool, envstore::get_or_empty(kExitAfterShowVar) == "1");
}

}  // namespace tarnvik::desktop
