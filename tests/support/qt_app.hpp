#pragma once
// The one QApplication of a test program: made on first use, on the offscreen platform unless
// the environment names another, and kept until the process ends (Qt allows one per process).
#include <QApplication>

#include "envstore/envstore.hpp"

namespace tarnvik::testing {

inline void ensure_qt_application() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace tarnvik::testing
