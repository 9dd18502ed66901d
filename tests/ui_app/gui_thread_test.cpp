// Nothing slow on the GUI thread: the check that reports a database or keyring call made
// inside an update or a view, a checkout there that never waits for a connection, a
// settings write behind another connection's write lock (the update returns at once, the
// failure is logged and shown), and a draft typed just before the window closes.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "db/sqlite/sqlite.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "runtime/gui_guard.hpp"
#include "settle.hpp"
#include "support/qt_app.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host_qt.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;

std::vector<std::string>* g_reported = nullptr;

void record(const char* call, const char* where) {
    if (g_reported) g_reported->push_back(std::string(call) + " in " + where);
}

class GuiThreadTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        g_reported = &reported;
        previous = runtime::set_gui_violation_handler(record);
    }
    void TearDown() override {
        runtime::set_gui_violation_handler(previous);
        g_reported = nullptr;
    }
    std::vector<std::string> reported;
    runtime::GuiViolationHandler previous = nullptr;
};

TEST_F(GuiThreadTest, ADatabaseOrKeyringCallInsideAnUpdateOrAViewIsReported) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    struct Case {
        const char* what;
        const char* section;  // none: outside any update or view
        bool keyring;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"checkout in an update", "update", false, {"db::pool_checkout in update"}},
        {"keyring read in a view", "view", true, {"keyring in view"}},
        {"checkout on a pool thread's terms", nullptr, false, {}},
        {"keyring read outside", nullptr, true, {}},
    };
    for (const auto& c : cases) {
        reported.clear();
        {
            std::optional<runtime::GuiSection> section;
            if (c.section) section.emplace(c.section);
            if (c.keyring) {
                (void)process_security::vault_get("builtin:OPENAI_API_KEY");
            } else {
                (void)db::pool_checkout(pool);
            }
        }
        EXPECT_EQ(reported, c.want) << c.what;
    }
    EXPECT_FALSE(runtime::in_gui_section());
}

TEST_F(GuiThreadTest, OnTheGuiThreadACheckoutNeverWaitsForAConnection) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    std::vector<db::DbConn> held;
    for (size_t i = 0; i < db::kPoolMaxConnections; ++i) {
        auto c = db::pool_checkout(pool);
        ASSERT_TRUE(c) << i;
        held.push_back(std::move(*c));
    }
    const runtime::GuiSection section("update");
    const auto start = std::chrono::steady_clock::now();
    auto got = db::pool_checkout(pool);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The checkout is still a violation; a build that only counts it does not hang on it.
    EXPECT_EQ(reported, std::vector<std::string>{"db::pool_checkout in update"});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(db::kPoolTimedOut), std::string::npos);
    // A pool thread would wait the full 5 s for one to come back.
    EXPECT_LT(waited, db::kPoolCheckoutWait / 2);
}

// Whether the window as drawn now shows a text that holds `needle`.
bool window_shows(const AppState& s, std::string_view needle) {
    return static_cast<bool>(kit::find_text_containing(app_view(s), needle));
}

TEST_F(GuiThreadTest, ASettingsWriteBehindAHeldWriteLockIsLoggedAndShown) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    AppState s = testing::bare_state();
    s.pool = pool;
    s.screen = Screen::Settings;
    auto other = db::sqlite::Connection::open(tmp / "tarnvik.sqlite", db::sqlite::kOpenReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec_batch("BEGIN IMMEDIATE"));

    // A switch and the draft's autosave: the update returns a write job at once.
    auto toggled = app_update(s, msg::Settings{ui::settings::settings_msg::CascadeToggled{true}});
    EXPECT_TRUE(s.settings.cascade_enabled);
    EXPECT_EQ(toggled.job_names(), std::vector<std::string>{"settings.write"});
    app_update(s, msg::Chat{chat::chat_msg::CouncilInputChanged{"rascunho guardado"}});
    auto tick =
        app_update(s, msg::UiTick{now_instant() + std::chrono::seconds(1), wall_clock_now()});
    EXPECT_EQ(tick.job_names(), std::vector<std::string>{"settings.write"});
    // A tick while that save runs starts no second one.
    EXPECT_TRUE(
        app_update(s, msg::UiTick{now_instant() + std::chrono::seconds(2), wall_clock_now()})
            .is_none());

    for (auto* task : {&toggled, &tick}) {
        auto done = testing::run_here(std::move(*task));
        ASSERT_EQ(done.size(), 1u);
        app_update(s, std::move(done[0]));
    }
    ASSERT_TRUE(s.settings_notice);
    EXPECT_NE(s.settings_notice->find("“Cascata de modelos”"), std::string::npos)
        << *s.settings_notice;
    EXPECT_NE(s.settings_notice->find("database is locked"), std::string::npos)
        << *s.settings_notice;
    ASSERT_TRUE(s.chat.notice);
    EXPECT_NE(s.chat.notice->find("“rascunho da conversa”"), std::string::npos) << *s.chat.notice;
    EXPECT_EQ(s.chat.notice->find("council_draft_v1"), std::string::npos) << *s.chat.notice;
    EXPECT_TRUE(s.chat.draft_dirty);
    EXPECT_TRUE(capture->contains("falha ao gravar configuração"));
    EXPECT_TRUE(capture->contains("database is locked"));
    // The switch was flipped on the Settings screen: the window says so there, not on the
    // chat; the draft's failure is the chat's notice.
    const std::string failed = "Não foi possível salvar a configuração “Cascata de modelos”";
    EXPECT_TRUE(window_shows(s, failed));
    s.screen = Screen::Council;
    EXPECT_FALSE(window_shows(s, failed));
    EXPECT_TRUE(window_shows(s, "“rascunho da conversa”"));
    s.screen = Screen::Settings;

    // Once the lock is gone the next tick stores the draft and cleans it.
    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    testing::settle_app(
        s, app_update(s, msg::UiTick{now_instant() + std::chrono::seconds(3), wall_clock_now()}));
    EXPECT_FALSE(s.chat.draft_dirty);
    EXPECT_EQ(testing::read_setting(pool, "council_draft_v1"),
              std::optional<std::string>("rascunho guardado"));
    testing::settle_app(
        s, app_update(s, msg::Settings{ui::settings::settings_msg::CascadeToggled{true}}));
    EXPECT_FALSE(s.settings_notice);
    EXPECT_FALSE(window_shows(s, failed));
    EXPECT_EQ(testing::read_setting(pool, "cascade_enabled"), std::optional<std::string>("true"));
    log::uninstall();
}

// The memory map's switch behind another connection's write lock: the switch shows the stored
// value again (the map it loaded goes), and the band names the switch as the screen does and
// says the cause, in the language shown. Once the lock is gone the switch is stored.
TEST_F(GuiThreadTest, AMapSwitchThatCannotBeStoredShowsTheStoredValueAndNamesTheSwitch) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    AppState s = testing::bare_state();
    s.pool = pool;
    s.zuveza_panel.pool = pool;
    s.screen = Screen::ZuvezaMap;
    auto other = db::sqlite::Connection::open(tmp / "tarnvik.sqlite", db::sqlite::kOpenReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec_batch("BEGIN EXCLUSIVE"));
    const auto toggle = [&](bool on) {
        return app_update(s, msg::ZuvezaPanel{memory::zuveza_msg::ToggleGraph{on}});
    };
    for (const auto& [lang, band] :
         {std::pair{UiLanguage::Pt,
                    "Não foi possível salvar a configuração “GRÁFICO 3D”: o banco de dados está "
                    "em uso por outro programa (database is locked)"},
          std::pair{UiLanguage::En,
                    "Could not save the setting “3D MAP”: the database is in use by another "
                    "program (database is locked)"}}) {
        set_ui_language(lang);
        auto pressed = toggle(true);
        EXPECT_TRUE(s.zuveza_panel.graph_enabled);  // shown while it is stored
        EXPECT_TRUE(pressed.has_job("memory.store_graph_switch"));
        testing::settle_app(s, std::move(pressed));
        EXPECT_FALSE(s.zuveza_panel.graph_enabled) << band;
        EXPECT_TRUE(window_shows(s, band)) << band;
        EXPECT_FALSE(window_shows(s, "zuveza_graph_enabled")) << band;
    }
    set_ui_language(UiLanguage::Pt);

    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    testing::settle_app(s, toggle(true));
    EXPECT_TRUE(s.zuveza_panel.graph_enabled);
    EXPECT_EQ(testing::read_setting(pool, "zuveza_graph_enabled"),
              std::optional<std::string>("true"));
    EXPECT_FALSE(window_shows(s, "Não foi possível salvar"));
}

// The chosen or downloaded local model and its projector are settings the panels write as
// the operator acts; one that cannot be stored is logged and shown on the screen it came from
// and on the Settings screen, until it is stored.
TEST_F(GuiThreadTest, ALocalModelSettingThatCannotBeStoredIsLoggedAndShown) {
    const auto kept_model = envstore::get("TARNVIK_GGUF_MODEL");
    const auto kept_mmproj = envstore::get("TARNVIK_GGUF_MMPROJ");
    envstore::unset("TARNVIK_GGUF_MMPROJ");
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    const auto model = tmp / "tiny.gguf";
    { std::ofstream(model) << "GGUF"; }
    struct Case {
        const char* what;
        Screen screen;
        panels::PanelsMessage message;
    };
    // The choice's job writes; what follows its report is not this test's.
    const auto kAfterTheWrites = {std::string_view("brain_test:gguf"),
                                  std::string_view("panels.scan_local_models"),
                                  std::string_view("credentials.load")};
    const Case cases[] = {
        {"a found model used", Screen::Brains, panels::panels_msg::UseLocalModel{0}},
        {"a catalog model downloaded", Screen::Council,
         panels::panels_msg::DownloadFinished{"qwen3-1.7b", model.string()}},
    };
    for (const auto& c : cases) {
        auto capture = std::make_shared<log::CaptureSink>();
        log::install(*log::Filter::parse("info"), {capture});
        AppState s = testing::bare_state();
        s.pool = pool;
        s.panels.pool = pool;
        s.panels.local_models = {
            LocalModel{local_model_source::GgufFile{}, "tiny", model.string()}};
        s.screen = c.screen;
        auto other =
            db::sqlite::Connection::open(tmp / "tarnvik.sqlite", db::sqlite::kOpenReadWrite);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->exec_batch("BEGIN EXCLUSIVE"));

        testing::settle_app(s, app_update(s, msg::Module{c.message}), kAfterTheWrites);
        EXPECT_EQ(envstore::get("TARNVIK_GGUF_MODEL"), model.string()) << c.what;
        EXPECT_TRUE(capture->contains("falha ao gravar configuração")) << c.what;
        EXPECT_TRUE(capture->contains("gguf_mmproj")) << c.what;
        EXPECT_TRUE(capture->contains("gguf_model")) << c.what;
        const std::string failed = "Não foi possível salvar a configuração gguf_model";
        EXPECT_TRUE(window_shows(s, failed)) << c.what;
        const Screen elsewhere = c.screen == Screen::Brains ? Screen::Council : Screen::Brains;
        s.screen = elsewhere;
        EXPECT_FALSE(window_shows(s, failed)) << c.what;
        s.screen = Screen::Settings;
        EXPECT_TRUE(window_shows(s, failed)) << c.what;

        // Stored the next time: the notice goes.
        ASSERT_TRUE(other->exec_batch("ROLLBACK"));
        s.screen = c.screen;
        testing::settle_app(s, app_update(s, msg::Module{c.message}), kAfterTheWrites);
        EXPECT_FALSE(window_shows(s, "Não foi possível salvar")) << c.what;
        EXPECT_EQ(testing::read_setting(pool, "gguf_model"), model.string()) << c.what;
        log::uninstall();
        testing::write_test_setting(pool, "gguf_model", "");
    }
    if (kept_model)
        envstore::set("TARNVIK_GGUF_MODEL", *kept_model);
    else
        envstore::unset("TARNVIK_GGUF_MODEL");
    if (kept_mmproj) envstore::set("TARNVIK_GGUF_MMPROJ", *kept_mmproj);
}

TEST_F(GuiThreadTest, ADraftTypedJustBeforeTheWindowClosesIsStored) {
    tarnvik::testing::ensure_qt_application();
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    testing::write_test_setting(pool, "onboarding_v1_complete", "true");
    {
        AppWindow w(pool);
        w.show();
        w.dispatch(msg::Chat{chat::chat_msg::CouncilInputChanged{"escrito agora mesmo"}});
        // No tick has come: the autosave waits 500 ms after the last edit.
        EXPECT_TRUE(w.state().chat.draft_dirty);
        QWidget* window = kit::qt::root_widget(w.host())->window();
        window->close();
        // The draft is one of the close's rows: the window goes once it is written.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (window->isVisible() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents();
            w.flush();
        }
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_EQ(testing::read_setting(pool, "council_draft_v1"),
              std::optional<std::string>("escrito agora mesmo"));
    EXPECT_TRUE(reported.empty()) << reported.front();
}

}  // namespace
}  // namespace tarnvik::ui::app
