/*
 * Passes UTF-8 text to and from Qt's clipboard, with a process-wide copy of the primary text for
 * platforms that have no selection.
 */
#include "ui/kit/qt/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace tarnvik::ui::kit {

namespace {
std::optional<std::string>& own_primary() {
    static std::optional<std::string> text;
    return text;
}
}  // namespace

void write_clipboard(ClipboardKind kind, std::string_view text) {
    auto* cb = QGuiApplication::clipboard();
    QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (kind == ClipboardKind::Standard) {
        if (cb) cb->setText(q, QClipboard::Clipboard);
        return;
    }
    // Stored even where the platform has a selection, so the copy holds the last text written here
    // whatever the platform supports.
    own_primary() = std::string(text);
    if (cb && cb->supportsSelection()) cb->setText(q, QClipboard::Selection);
}

std::optional<std::string> read_clipboard(ClipboardKind kind) {
    auto* cb = QGuiApplication::clipboard();
    if (kind == ClipboardKind::Standard) {
        if (!cb) return std::nullopt;
        QString t = cb->text(QClipboard::Clipboard);
        if (t.isNull()) return std::nullopt;
        return t.toStdString();
    }
    // The platform's answer is final here: a null string gives nullopt, not the own copy, which
    // another program's selection may have outdated.
    if (cb && cb->supportsSelection()) {
        QString t = cb->text(QClipboard::Selection);
        if (t.isNull()) return std::nullopt;
        return t.toStdString();
    }
    return own_primary();
}

}  // namespace tarnvik::ui::kit
