// What the toolkit is given before the application shell's window opens, on the offscreen
// platform (the window itself is the shell's: tests/ui_app/window_test.cpp).
#include <QApplication>
#include <QFont>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "desktop/gui_start.hpp"
#include "desktop/toolkit_setup.hpp"
#include "envstore/envstore.hpp"

using namespace tarnvik;
using namespace tarnvik::desktop;

TEST(ToolkitSetup, CarriesTheApplicationsIdentityAndDefaultText) {
    // Offscreen even when the test runs outside CTest's gui environment.
    envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    set_application_identity();
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    apply_default_font();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "org.tarnvik.Desktop");
    EXPECT_EQ(QApplication::font().pixelSize(), 16);
    EXPECT_EQ(QApplication::font().weight(), QFont::Normal);
}
