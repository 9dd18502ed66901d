// The window start-up opens, on the offscreen platform.
#include <QApplication>
#include <QFont>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "desktop/start_window.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::desktop;

TEST(StartWindow, CarriesTheApplicationsWindowSettings) {
    tarnvik::testing::TempDir tmp;
    auto pool = db::DbPool::builder(tmp / "tarnvik.sqlite").build();
    ASSERT_TRUE(pool) << pool.error().display();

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

    StartWindow w(*pool);
    w.show();
    EXPECT_EQ(w.windowTitle().toStdString(), "Tarnvik — Conselho");
    EXPECT_EQ(w.size(), QSize(1440, 900));
    EXPECT_EQ(w.minimumSize(), QSize(1024, 700));
    EXPECT_EQ(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(w.isVisible());
}
