#pragma once
// The window tests of the layout: the one Qt application with the window's own base face
// and size (Inter at 16 px), so texts are measured as the operator sees them.
#include <QApplication>
#include <QFont>

#include "support/qt_app.hpp"
#include "ui/fonts/fonts.hpp"

namespace tarnvik::ui::layout::testing {

inline void use_window_font() {
    tarnvik::testing::ensure_qt_application();
    fonts::load_embedded_fonts();
    QFont base(
        QString::fromLatin1(fonts::kInter.data(), static_cast<qsizetype>(fonts::kInter.size())));
    base.setPixelSize(16);
    QApplication::setFont(base);
}

}  // namespace tarnvik::ui::layout::testing
