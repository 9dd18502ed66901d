// The first-run guide and the support-report export in the running window, offscreen, on a
// real database file: the step survives a restart, skipping ends the guide for good, and
// the export writes the file the chooser picked.
#include <gtest/gtest.h>

#include "ui/app/view.hpp"
#include "ui/kit/inspect.hpp"
#include "ui_chat/window_test_support.hpp"

namespace tarnvik::ui::home_testing {
namespace {

using app::AppWindow;
using chat::testing::WindowTestBase;

// Drives a real AppWindow by what its view shows: a test looks for a text, presses a button by its
// label and waits for the jobs that follow.
class WindowHomeTest : public WindowTestBase {
  protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        // Marks the guide as unfinished, so a window opened after this starts in it.
        ui::testing::write_test_setting(pool, "onboarding_v1_complete", "false");
    }
    bool shows(const AppWindow& w, std::string_view text) {
        const auto view = app::app_view(w.state());
        return static_cast<bool>(kit::find_text(view, text));
    }
    // Takes the message the button would send and dispatches it, so the label and its action are
    // tested together. The assertions here end only this helper, not the test that called it.
    void press(AppWindow& w, std::string_view button) {
        const auto view = app::app_view(w.state());  // the found node lives in it
        auto b = kit::find_button(view, button);
        ASSERT_TRUE(b) << button;
        auto m = b.press_message<state::Message>();
        ASSERT_TRUE(m) << button;
        w.dispatch(std::move(*m));
    }
};

TEST_F(WindowHomeTest, TheGuideKeepsItsStepAcrossARestartUntilSkipped) {
    {
        // This window is destroyed at the end of the block. The next one, on the same pool, stands
        // for the restart and can know the step only from the database.
        AppWindow w(pool);
        ASSERT_TRUE(shows(w, "PASSO 1 / 4"));
        press(w, "CONTINUAR");
        press(w, "CONTINUAR");
        // The steps are stored by jobs off the window's thread.
        EXPECT_TRUE(settle(w, [&] {
            // The wait matters: closing the window before the write has landed would test a
            // restart with an older step.
            return ui::testing::read_setting(pool, "onboarding_v1_step") ==
                   std::optional<std::string>("2");
        }));
    }
    AppWindow w(pool);
    ASSERT_TRUE(shows(w, "PASSO 3 / 4"));
    press(w, "FAZER DEPOIS");
    // Skipping stores the guide as complete, the same setting that SetUp wrote as false.
    EXPECT_TRUE(settle(w, [&] {
        return ui::testing::read_setting(pool, "onboarding_v1_complete") ==
               std::optional<std::string>("true");
    }));
    EXPECT_FALSE(w.state().onboarding.active);
    EXPECT_FALSE(shows(w, "PASSO 3 / 4"));
}

TEST_F(WindowHomeTest, TheExportButtonSavesWhereTheChooserPoints) {
    // Opens the window directly on the third step, where the export button is.
    ui::testing::write_test_setting(pool, "onboarding_v1_step", "2");
    const auto target = tmp / "exports" / "relatorio.txt";
    std::filesystem::create_directories(target.parent_path());
    state::Services services;
    int asked = 0;
    // Captures asked and target by reference; both are declared before the window, so they outlive
    // it.
    services.choose_save_file = [&](std::string_view, std::string_view) {
        ++asked;
        return diagnostics::SaveChoice{diagnostics::SaveChoice::Kind::Picked, target};
    };
    AppWindow w(pool, services);
    ASSERT_TRUE(shows(w, "somente metadados técnicos"));
    press(w, "EXPORTAR RELATÓRIO SEGURO");
    // The status changes only once the save has finished, so the file can be read after this wait.
    ASSERT_TRUE(settle(w, [&] {
        return w.state().diagnostics_status ==
               std::optional<std::string>("Relatório salvo: relatorio.txt");
    }));
    // One press opens the chooser exactly once.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shows(w, "Relatório salvo: relatorio.txt"));
    const auto text = tarnvik::testing::read_file(target);
    EXPECT_EQ(text.rfind("TARNVIK SUPPORT REPORT\n", 0), 0u);
    EXPECT_EQ(tarnvik::testing::mode_of(target), 0600u);
    EXPECT_EQ(text.find(tmp.path().string()), std::string::npos);
}

}  // namespace
}  // namespace tarnvik::ui::home_testing
