/*
 * Lets a task off the GUI thread ask where to save: the application's event loop builds and opens
 * the dialog while the caller blocks on a future. The dialog's signals become a `SaveChoice`, and
 * `settle` lets the first of them through to the promise.
 */
#include "ui/app/save_dialog.hpp"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace tarnvik::ui::app {

diagnostics::SaveChoice choose_save_file_with_qt_dialog(QPointer<QWidget> owner,
                                                        std::string_view title,
                                                        std::string_view suggested_name) {
    using diagnostics::SaveChoice;
    auto promise = std::make_shared<std::promise<SaveChoice>>();
    auto future = promise->get_future();
    auto settled = std::make_shared<std::atomic_bool>(false);
    auto settle = [promise, settled](SaveChoice c) {
        if (!settled->exchange(true)) promise->set_value(std::move(c));
    };
    QObject* context = qApp;
    // With no application nothing would run the queued lambda, so this returns before the wait.
    if (!context) return SaveChoice{SaveChoice::Kind::CouldNotShow, {}};
    // The sizes are passed because a view need not end in a null; the lambda then carries its own
    // strings.
    const QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    const QString name =
        QString::fromUtf8(suggested_name.data(), static_cast<qsizetype>(suggested_name.size()));
    QMetaObject::invokeMethod(
        context,
        [owner, settle, caption, name] {
            auto* dialog = new QFileDialog(owner, caption);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->selectFile(name);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            QObject::connect(dialog, &QFileDialog::fileSelected, [settle](const QString& file) {
                settle(SaveChoice{SaveChoice::Kind::Picked,
                                  std::filesystem::path(QFile::encodeName(file).toStdString())});
            });
            QObject::connect(dialog, &QFileDialog::rejected, [settle] {
                settle(SaveChoice{SaveChoice::Kind::Cancelled, {}});
            });
            // Losing its parent can delete the dialog with no choice made, and this still ends the
            // wait. After a pick the dialog deletes itself on close and lands here too, but the
            // answer stays `Picked`.
            QObject::connect(dialog, &QObject::destroyed, [settle] {
                settle(SaveChoice{SaveChoice::Kind::Cancelled, {}});
            });
            dialog->open();
        },
        Qt::QueuedConnection);
    try {
        return future.get();
    } catch (const std::future_error&) {
        return SaveChoice{SaveChoice::Kind::CouldNotShow, {}};
    }
}

}  // namespace tarnvik::ui::app
