/*
 * Lets a worker thread ask the user for a file: it posts the dialog to the application's thread,
 * then blocks on a future that the dialog's signals fulfil through `settle`.
 */
#include "ui/app/file_picker.hpp"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <atomic>
#include <future>
#include <memory>

namespace tarnvik::ui::app {

std::optional<std::filesystem::path> pick_file_with_qt_dialog(QPointer<QWidget> owner) {
    using Answer = std::optional<std::filesystem::path>;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // One dialog can signal twice, `fileSelected` and later `destroyed`, and a second `set_value`
    // would throw, so only the first caller to flip the flag answers.
    auto settled = std::make_shared<std::atomic_bool>(false);
    auto settle = [promise, settled](Answer a) {
        if (!settled->exchange(true)) promise->set_value(std::move(a));
    };
    QObject* context = qApp;
    if (!context) return std::nullopt;
    QMetaObject::invokeMethod(
        context,
        [owner, settle] {
            // The owner may be gone by the time this runs; its QPointer then reads null and the
            // dialog opens without a parent.
            auto* dialog = new QFileDialog(owner, QStringLiteral("Anexar arquivo ao chat"));
            dialog->setFileMode(QFileDialog::ExistingFile);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            QObject::connect(dialog, &QFileDialog::fileSelected, [settle](const QString& file) {
                settle(std::filesystem::path(QFile::encodeName(file).toStdString()));
            });
            QObject::connect(dialog, &QFileDialog::rejected, [settle] { settle(std::nullopt); });
            QObject::connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
            dialog->open();
        },
        Qt::QueuedConnection);
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the request was dropped with the event loop
    }
}

}  // namespace tarnvik::ui::app
