#pragma once
// The application window offscreen on a real database file, for the shell's tests that drive
// it: the one Qt application, the language put back after each test, and waiting for queued
// messages and task completions. Apart from app_test_support.hpp, which tests without Qt share.
#include <QApplication>
#include <QThread>

#include <chrono>

#include <gtest/gtest.h>

#include "support/qt_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/app_window.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::testing {

// Lets queued messages and task completions reach `w` until `pred` holds or `limit` passes.
template <class P>
bool settle_window(app::AppWindow& w, P pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        w.flush();
        if (pred()) return true;
        QThread::msleep(5);
    }
    return pred();
}

class AppWindowTest : public tarnvik::testing::TempDirTest {
  protected:
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }

    // Lets queued messages and task completions arrive (generous bound for a loaded machine).
    template <class P>
    bool settle(app::AppWindow& w, P pred) {
        for (int i = 0; i < 400; ++i) {
            QApplication::processEvents();
            w.flush();
            if (pred()) return true;
            QThread::msleep(5);
        }
        return pred();
    }
};

}  // namespace tarnvik::ui::testing
