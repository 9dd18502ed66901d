// Boot and the settings it reads, on a real SQLite file: the stored language, switches and
// onboarding progress survive a restart; the edge cases of each stored value; the draft
// autosave, the recovery of an unanswered prompt and the History reload.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "envstore/dotenv/dotenv.hpp"

#include "app_test_support.hpp"
#include "db/sessions.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/store.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "settle.hpp"
#include "ui/app/boot.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/council/jobs.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;
using testing::open_test_pool;
using testing::read_setting;
using testing::write_test_setting;

// Applies a message and runs what it starts (the settings writes) as the window would.
void drive(AppState& s, Message m, std::initializer_list<std::string_view> skip = {}) {
    testing::settle_app(s, app_update(s, std::move(m)), skip);
}

class BootSettingsTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        saved_env_ = envstore::snapshot();
        for (auto n :
             {"LC_ALL", "LC_MESSAGES", "LANG", "TARNVIK_GGUF_MODEL", "TARNVIK_GGUF_MMPROJ"}) {
            envstore::unset(n);
        }
    }
    void TearDown() override {
        for (auto n : {"LC_ALL", "LC_MESSAGES", "LANG", "TARNVIK_GGUF_MODEL", "TARNVIK_GGUF_MMPROJ",
                       "TARNVIK_PIXELPACK"}) {
            auto it = saved_env_.find(n);
            if (it == saved_env_.end())
                envstore::unset(n);
            else
                envstore::set(n, it->second);
        }
        set_ui_language(UiLanguage::Pt);
    }
    std::filesystem::path db_file() const { return tmp / "tarnvik.sqlite"; }

    // A boot on a fresh pool over the same file, as a restart of the program does.
    AppState boot() { return new_app_state(open_test_pool(db_file())); }

    std::map<std::string, std::string> saved_env_;
};

TEST_F(BootSettingsTest, LanguageSwitchesAndOnboardingSurviveARestart) {
    {
        AppState s = boot();
        // An empty data folder: the guide is on, Portuguese, the default switches.
        EXPECT_TRUE(s.onboarding.active);
        EXPECT_EQ(s.onboarding.step, 0);
        EXPECT_EQ(current_ui_language(), UiLanguage::Pt);
        EXPECT_EQ(window_title(s.screen), "Tarnvik — Conselho");
        EXPECT_FALSE(s.settings.cascade_enabled);
        EXPECT_TRUE(s.settings.economy_output);
        EXPECT_FALSE(s.settings.pixelpack);

        drive(s, msg::Onboarding{ui::onboarding::onboarding_msg::Next{}});
        drive(s, msg::Onboarding{ui::onboarding::onboarding_msg::Finish{}});
        drive(s, msg::Settings{ui::settings::settings_msg::LangSelected{UiLanguage::En}});
        EXPECT_EQ(window_title(s.screen), "Tarnvik — Council");
        drive(s, msg::Settings{ui::settings::settings_msg::CascadeToggled{true}});
        drive(s, msg::Settings{ui::settings::settings_msg::EconomyToggled{false}});
        drive(s, msg::Settings{ui::settings::settings_msg::PixelPackToggled{true}});
        app_update(s, msg::ToggleSidebar{});
        ASSERT_TRUE(s.sidebar_hidden);
    }
    set_ui_language(UiLanguage::Pt);  // a new process starts at byte 0
    AppState s = boot();
    EXPECT_FALSE(s.onboarding.active);
    EXPECT_EQ(current_ui_language(), UiLanguage::En);
    EXPECT_EQ(window_title(s.screen), "Tarnvik — Council");
    EXPECT_TRUE(s.settings.cascade_enabled);
    EXPECT_FALSE(s.settings.economy_output);
    EXPECT_TRUE(s.settings.pixelpack);
    EXPECT_EQ(envstore::get("TARNVIK_PIXELPACK"), std::optional<std::string>("true"));
    // The sidebar flag lives only in memory.
    EXPECT_FALSE(s.sidebar_hidden);
    auto pool = open_test_pool(db_file());
    EXPECT_EQ(read_setting(pool, "ui_lang"), std::optional<std::string>("en"));
    EXPECT_EQ(read_setting(pool, "onboarding_v1_complete"), std::optional<std::string>("true"));
    EXPECT_EQ(read_setting(pool, "onboarding_v1_step"), std::optional<std::string>("3"));
}

// The position of the Settings screen's switch with this label, as the window draws it.
std::optional<bool> switch_shown(const AppState& s, std::string_view label) {
    const auto view = app_view(s);
    for (size_t i = 0;; ++i) {
        const auto found = kit::find_kind(view, kit::Kind::Toggler, i);
        if (!found) return std::nullopt;
        if (found.node->name == label) return found.node->as<kit::TogglerProps>().is_on;
    }
}

// A control whose write another program's BEGIN EXCLUSIVE keeps out of the file shows the
// stored value again, the one the next start shows too; the band names the setting as the
// Settings screen labels it and says why in the operator's words, SQLite's text after.
TEST_F(BootSettingsTest, AControlWhoseWriteFailedShowsTheStoredValueAgain) {
    struct Case {
        const char* label;
        Message press;
        bool is_switch;
        // What the control shows: its switch's flag, or the language's code.
        std::string (*shown)(const AppState&);
    };
    const Case cases[] = {
        {"Cascata de modelos", msg::Settings{ui::settings::settings_msg::CascadeToggled{true}},
         true,
         [](const AppState& s) {
             return std::string(s.settings.cascade_enabled ? "true" : "false");
         }},
        {"Output econômico", msg::Settings{ui::settings::settings_msg::EconomyToggled{false}}, true,
         [](const AppState& s) {
             return std::string(s.settings.economy_output ? "true" : "false");
         }},
        {"PixelPack (prosa → imagem)",
         msg::Settings{ui::settings::settings_msg::PixelPackToggled{true}}, true,
         [](const AppState& s) {
             return std::string(s.settings.pixelpack ? "true" : "false") + " env " +
                    envstore::get("TARNVIK_PIXELPACK").value_or("-");
         }},
        {"IDIOMA", msg::Settings{ui::settings::settings_msg::LangSelected{UiLanguage::En}}, false,
         [](const AppState&) { return std::string(ui_lang_code(current_ui_language())); }},
    };
    write_test_setting(open_test_pool(db_file()), "onboarding_v1_complete", "true");
    for (const auto& c : cases) {
        envstore::set("TARNVIK_PIXELPACK", "false");
        AppState s = boot();
        switch_screen(s, Screen::Settings);
        const std::string before = c.shown(s);
        auto other = db::sqlite::Connection::open(db_file(), db::sqlite::kOpenReadWrite);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->exec_batch("BEGIN EXCLUSIVE"));

        drive(s, c.press);
        EXPECT_EQ(c.shown(s), before) << c.label;
        if (c.is_switch) {
            EXPECT_EQ(switch_shown(s, c.label), std::optional<bool>(before.starts_with("true")))
                << c.label;
        }
        const std::string band = std::string("Não foi possível salvar a configuração “") + c.label +
                                 "”: o banco de dados está em uso por outro programa "
                                 "(database is locked)";
        EXPECT_TRUE(kit::find_text(app_view(s), band))
            << c.label << ": " << s.settings_notice.value_or("none");

        ASSERT_TRUE(other->exec_batch("ROLLBACK"));
        EXPECT_EQ(c.shown(boot()), before) << c.label << " after a restart";
        set_ui_language(UiLanguage::Pt);
    }
}

TEST_F(BootSettingsTest, StoredValuesAreReadExactly) {
    auto pool = open_test_pool(db_file());
    struct Step {
        std::optional<std::string> complete, step;
        bool active;
        uint8_t expected_step;
    };
    const std::vector<Step> steps = {
        {"TRUE", "7", true, 3},         {"true ", "+2", true, 2},
        {std::nullopt, "256", true, 0}, {std::nullopt, "-1", true, 0},
        {std::nullopt, "two", true, 0}, {std::nullopt, "", true, 0},
        {"true", "2", false, 0},
    };
    for (const auto& c : steps) {
        write_test_setting(pool, "onboarding_v1_complete", c.complete.value_or("no"));
        write_test_setting(pool, "onboarding_v1_step", c.step.value_or(""));
        AppState s = new_app_state(pool);
        EXPECT_EQ(s.onboarding.active, c.active)
            << c.complete.value_or("-") << " " << c.step.value_or("-");
        EXPECT_EQ(s.onboarding.step, c.expected_step) << c.step.value_or("-");
    }

    struct Switch {
        std::optional<std::string> stored;
        bool economy;
    };
    for (const auto& c : {Switch{std::nullopt, true}, Switch{"false", false}, Switch{"1", false},
                          Switch{"yes", false}, Switch{"true", true}}) {
        if (c.stored) write_test_setting(pool, "economy_output", *c.stored);
        EXPECT_EQ(new_app_state(pool).settings.economy_output, c.economy)
            << c.stored.value_or("absent");
    }

    // A draft of blanks is no draft; one with text keeps its spaces.
    write_test_setting(pool, "council_draft_v1", "  \n\t ");
    EXPECT_FALSE(new_app_state(pool).recovery);
    write_test_setting(pool, "council_draft_v1", "  um rascunho \n");
    auto s = new_app_state(pool);
    ASSERT_TRUE(s.recovery);
    EXPECT_EQ(s.recovery->draft, std::optional<std::string>("  um rascunho \n"));
    EXPECT_FALSE(s.recovery->pending);

    // The first tick after boot finds 320 ms already passed since the screen change.
    EXPECT_GE(s.last_tick_at - s.screen_changed_at, std::chrono::milliseconds(320));
}

// The screens start from what is stored: the memory screen's figures and map switch, the
// council's saved seats, and the panels with the hosts the services name.
TEST_F(BootSettingsTest, TheScreensStartFromWhatIsStored) {
    auto pool = open_test_pool(db_file());
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        auto& raw = raw_connection(*conn);
        const std::string session = testing::add_test_session(pool, "memórias");
        for (const char* id : {"m-1", "m-2", "m-3", "m-fact-1"}) {
            ASSERT_TRUE(db::zuvezas::insert_memory_chunk(raw, id, session, 0, id).ok()) << id;
        }
        ASSERT_TRUE(db::zuvezas::forget_memory(raw, "m-3").ok());
        ASSERT_TRUE(raw.execute("INSERT INTO telemetry_events (id, event_type, model, tokens_used, "
                                "payload, created_at) VALUES ('s-1', 'savings', 'm', 420, '{}', 0)")
                        .ok());
    }
    write_test_setting(pool, "zuveza_graph_enabled", "true");
    write_test_setting(pool, council::seat_model_key(2), "openai");

    Services services;
    services.panel_endpoints.local_ports = {9};
    auto [s, task] = app_boot(pool, services);
    EXPECT_EQ(s.zuveza_panel.live_memories, 2);
    EXPECT_EQ(s.zuveza_panel.facts, 1);
    EXPECT_EQ(s.zuveza_panel.retired_chunks, 1);
    EXPECT_EQ(s.zuveza_panel.tokens_saved, 420);
    EXPECT_TRUE(s.zuveza_panel.graph_enabled);
    EXPECT_TRUE(s.zuveza_panel.pool);
    EXPECT_EQ(s.council.saved_seat_ids[2], std::optional<std::string>("openai"));
    EXPECT_FALSE(s.council.saved_seat_ids[0]);
    EXPECT_EQ(s.panels.endpoints.local_ports, std::vector<uint16_t>{9});
    // The shell gives the local scan its reader of the workspace's student folders.
    EXPECT_TRUE(s.panels.endpoints.read_artifact);
}

TEST_F(BootSettingsTest, LocalModelAndProjectorReachTheEnvironment) {
    auto pool = open_test_pool(db_file());
    const auto model = tmp / "models" / "tiny.gguf";
    tarnvik::testing::write_file(model, "GGUF");
    envstore::set("TARNVIK_GGUF_MODEL", "/elsewhere/model.gguf");
    write_test_setting(pool, "gguf_model", "");
    new_app_state(pool);
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MODEL"),
              std::optional<std::string>("/elsewhere/model.gguf"));

    write_test_setting(pool, "gguf_model", model.string());
    // A projector variable naming a folder is not a projector: it goes, and the setting says so.
    envstore::set("TARNVIK_GGUF_MMPROJ", tmp.path().string());
    new_app_state(pool);
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MODEL"), std::optional<std::string>(model.string()));
    EXPECT_FALSE(envstore::is_set("TARNVIK_GGUF_MMPROJ"));
    EXPECT_EQ(read_setting(pool, "gguf_mmproj"), std::optional<std::string>(""));

    // An existing file is kept even when it is not the model's, and the setting is not written.
    const auto other = tmp / "other-mmproj.gguf";
    tarnvik::testing::write_file(other, "x");
    write_test_setting(pool, "gguf_mmproj", "untouched");
    envstore::set("TARNVIK_GGUF_MMPROJ", other.string());
    new_app_state(pool);
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MMPROJ"), std::optional<std::string>(other.string()));
    EXPECT_EQ(read_setting(pool, "gguf_mmproj"), std::optional<std::string>("untouched"));

    // Pixelpack off replaces whatever the environment had.
    envstore::set("TARNVIK_PIXELPACK", "true");
    write_test_setting(pool, "pixelpack_enabled", "false");
    new_app_state(pool);
    EXPECT_EQ(envstore::get("TARNVIK_PIXELPACK"), std::optional<std::string>("false"));
}

TEST_F(BootSettingsTest, BootWithoutADatabase) {
    auto [s, task] = app_boot(std::nullopt);
    EXPECT_TRUE(s.onboarding.active);
    EXPECT_FALSE(s.recovery);
    EXPECT_FALSE(s.pool);
    // Five font loads, the bootstrap, the provider keys' read, one embeddings upgrade that
    // reports 0; no worker start.
    EXPECT_EQ(
        task.job_names(),
        (std::vector<std::string>{"font.load:Hanken Grotesk Regular", "font.load:Inter Regular",
                                  "font.load:JetBrains Mono Regular",
                                  "font.load:Noto Sans CJK SC Regular", "font.load:Symbola Regular",
                                  "panels.bootstrap", "credentials.load", "embeddings_upgrade"}));
    auto msgs = testing::run_here(std::move(task));
    size_t upgrades = 0;
    for (const auto& m : msgs) {
        EXPECT_FALSE(holds<msg::ScriptoriumWorkerReady>(m));
        if (const auto* e = get_if<msg::EmbedsUpgraded>(m)) {
            ++upgrades;
            EXPECT_EQ(e->count, 0u);
        }
    }
    EXPECT_EQ(upgrades, 1u);

    auto [with_db, boot_task] = app_boot(open_test_pool(db_file()));
    EXPECT_TRUE(boot_task.has_job("scriptorium_worker_start"));
}

// What start-up could not do with the keyring is the first state's notice, in the language
// in force; without it boot says nothing.
TEST_F(BootSettingsTest, BootSaysTheKeyringNoticeOfStartUp) {
    auto [quiet, quiet_task] = app_boot(std::nullopt);
    EXPECT_FALSE(quiet.chat.notice);
    struct Case {
        StartupNotice notice;
        const char* pt;
        const char* en;
    } cases[] = {
        {StartupNotice::KeyringTimedOut,
         "O cofre do sistema não respondeu a tempo (talvez esteja bloqueado): as chaves de "
         "provedores continuam no .env e serão movidas no próximo início.",
         "The system keyring did not answer in time (it may be locked): provider keys stay in "
         ".env and will be moved at the next start."},
        {StartupNotice::CustomKeysTimedOut,
         "O cofre do sistema não respondeu a tempo (talvez esteja bloqueado): as chaves dos "
         "brains custom continuam no banco de dados até o cofre responder.",
         "The system keyring did not answer in time (it may be locked): custom brain keys stay "
         "in the database until the keyring answers."},
        {StartupNotice::KeyringUnavailable,
         "Cofre do sistema (Secret Service) indisponível: as chaves de provedores não podem ser "
         "lidas nem gravadas, e uma chave no .env fica sem uso.",
         "System keyring (Secret Service) unavailable: provider keys cannot be read or saved, and "
         "a key in .env goes unused."},
    };
    for (const auto& c : cases) {
        Services services;
        services.startup_notice = startup_notice_text(c.notice);
        auto [s, task] = app_boot(std::nullopt, services);
        ASSERT_TRUE(s.chat.notice);
        EXPECT_EQ(s.chat.notice->str(), c.pt);
        set_ui_language(UiLanguage::En);
        EXPECT_EQ(s.chat.notice->str(), c.en);
        set_ui_language(UiLanguage::Pt);
    }
}

// A .env that start-up found but could not take is said in the chat from the first frame,
// beside a keyring notice, in the language in force when it is shown.
TEST_F(BootSettingsTest, AnEnvFileStartUpSkippedIsSaidInTheChat) {
    struct Case {
        bool too_large;
        const char* pt;
        const char* en;
    } cases[] = {
        {false,
         "O .env em /cfg/tarnvik-ruvuze/.env não é um arquivo comum e não foi lido: as "
         "configurações dele não valem nesta sessão, e o que for escolhido nos painéis não pode "
         "ser gravado nele.",
         "The .env at /cfg/tarnvik-ruvuze/.env is not a regular file and was not read: its "
         "settings do not apply in this session, and what is chosen in the panels cannot be "
         "saved to it."},
        {true,
         "O .env em /cfg/tarnvik-ruvuze/.env passa de 1 MiB e não foi lido: as configurações "
         "dele não valem nesta sessão, e o que for escolhido nos painéis não pode ser gravado "
         "nele.",
         "The .env at /cfg/tarnvik-ruvuze/.env is larger than 1 MiB and was not read: its "
         "settings do not apply in this session, and what is chosen in the panels cannot be "
         "saved to it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.too_large);
        envstore::record_env_file_skipped(
            envstore::EnvFileSkipped{"/cfg/tarnvik-ruvuze/.env", c.too_large});
        Services services;
        services.startup_notice = startup_notice_text(StartupNotice::KeyringUnavailable);
        auto [s, task] = app_boot(std::nullopt, services);
        envstore::record_env_file_skipped(std::nullopt);
        ASSERT_TRUE(s.chat.notice);
        const std::string keyring = startup_notice_text(StartupNotice::KeyringUnavailable).str();
        EXPECT_EQ(s.chat.notice->str(), keyring + " " + c.pt);
        set_ui_language(UiLanguage::En);
        EXPECT_EQ(s.chat.notice->str(),
                  startup_notice_text(StartupNotice::KeyringUnavailable).str() + " " + c.en);
        set_ui_language(UiLanguage::Pt);
    }
    auto [quiet, quiet_task] = app_boot(std::nullopt);
    EXPECT_FALSE(quiet.chat.notice);
}

// Boot reads no provider key on the window's thread (each is a keyring call, and a locked
// keyring holds its caller until the unlock prompt is answered): the first state is built
// without them, and boot's credentials job reads them and reports CredentialsLoaded.
TEST_F(BootSettingsTest, BootReadsTheProviderKeysInAJob) {
    const auto boot_thread = std::this_thread::get_id();
    std::atomic<int> on_boot_thread{0};
    std::atomic<int> in_job{0};
    process_security::set_vault_call_hook([&] {
        if (std::this_thread::get_id() == boot_thread) {
            ++on_boot_thread;
        } else {
            ++in_job;
        }
    });
    auto [s, task] = app_boot(open_test_pool(db_file()));
    EXPECT_EQ(on_boot_thread.load(), 0);
    std::optional<Message> loaded;
    for (auto& job : task.jobs()) {
        if (job.name != "credentials.load") continue;
        std::thread reader([&] { loaded = job.run(); });
        reader.join();
    }
    process_security::set_vault_call_hook({});
    EXPECT_GT(in_job.load(), 0);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(get_if<msg::CredentialsLoaded>(*loaded));
}

// What boot reaches outside the state comes from the services it is given, and two boots
// with services of their own share nothing: the font loads call the given loader, and the
// home panel starts from the last snapshot settled under the same services only.
TEST_F(BootSettingsTest, BootUsesTheServicesItIsGiven) {
    std::vector<std::string> loaded;
    Services services;
    services.load_font = [&loaded](std::string_view font) -> TextResult<void> {
        loaded.emplace_back(font);
        return {};
    };
    auto [s, task] = app_boot(std::nullopt, services);
    EXPECT_TRUE(s.command_panel.snapshot.checking);
    for (const auto& m : testing::run_here(std::move(task))) {
        if (const auto* f = get_if<msg::FontLoaded>(m)) {
            EXPECT_TRUE(f->result.has_value());
        }
    }
    EXPECT_EQ(loaded, std::vector<std::string>(kBootFonts.begin(), kBootFonts.end()));

    SovereigntySnapshot settled;
    settled.index = 0.75;
    settled.checking = false;
    (void)home::home_update(
        s.command_panel,
        home::CathedralCommandMessage{home::command_msg::SnapshotLoaded{settled, {}}}, {});
    auto [again, again_task] = app_boot(std::nullopt, services);
    EXPECT_FALSE(again.command_panel.snapshot.checking);
    EXPECT_EQ(again.command_panel.snapshot.index, 0.75);

    // Fresh services: no loader (every load reports it) and no snapshot of another boot.
    auto [other, other_task] = app_boot(std::nullopt);
    EXPECT_TRUE(other.command_panel.snapshot.checking);
    size_t refused = 0;
    for (const auto& m : testing::run_here(std::move(other_task))) {
        if (const auto* f = get_if<msg::FontLoaded>(m)) refused += f->result.has_value() ? 0 : 1;
    }
    EXPECT_EQ(refused, kBootFonts.size());
    EXPECT_EQ(loaded.size(), kBootFonts.size());
}

// A font that does not load is logged with its cause; a font that loads says nothing.
TEST_F(BootSettingsTest, AFontThatDoesNotLoadIsLogged) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("debug"), {capture});
    AppState s = boot();
    app_update(s, msg::FontLoaded{TextResult<void>{}});
    EXPECT_FALSE(capture->contains("Falha ao carregar fonte embutida"));
    app_update(s, msg::FontLoaded{Err(std::string("Symbola Regular: bad table"))});
    EXPECT_TRUE(capture->contains("Falha ao carregar fonte embutida"));
    EXPECT_TRUE(capture->contains("Symbola Regular: bad table"));
    log::uninstall();
}

TEST_F(BootSettingsTest, DraftAutosaveWaitsHalfASecondAfterTheLastEdit) {
    AppState s = boot();
    app_update(s, msg::Chat{chat::chat_msg::CouncilInputChanged{"rascunho"}});
    ASSERT_TRUE(s.chat.draft_edited_at);
    const auto edited = *s.chat.draft_edited_at;
    drive(s, msg::UiTick{edited - std::chrono::milliseconds(10), wall_clock_now()});
    drive(s, msg::UiTick{edited + std::chrono::milliseconds(499), wall_clock_now()});
    EXPECT_TRUE(s.chat.draft_dirty);
    EXPECT_NE(read_setting(*s.pool, "council_draft_v1"), std::optional<std::string>("rascunho"));
    drive(s, msg::UiTick{edited + std::chrono::milliseconds(500), wall_clock_now()});
    EXPECT_FALSE(s.chat.draft_dirty);
    EXPECT_EQ(read_setting(*s.pool, "council_draft_v1"), std::optional<std::string>("rascunho"));
}

TEST_F(BootSettingsTest, RecoveryOfAnUnansweredPrompt) {
    auto pool = open_test_pool(db_file());
    std::string session, message;
    {
        auto conn = db::pool_checkout(pool);
        session = *db::insert_session(*conn, "sessão anterior", "conclave");
        ASSERT_TRUE(db::insert_message(*conn, session, "user", std::nullopt, "primeira").ok());
        ASSERT_TRUE(
            db::insert_message(*conn, session, "advisor", std::string_view("openai"), "resposta")
                .ok());
        message = *db::insert_message(*conn, session, "user", std::nullopt, "ficou sem resposta");
    }
    AppState s = new_app_state(pool);
    ASSERT_TRUE(s.recovery && s.recovery->pending);
    EXPECT_EQ(s.recovery->pending->content, "ficou sem resposta");

    AppState restored = s;
    drive(restored, msg::RestoreRecovery{});
    EXPECT_EQ(restored.chat.session_id, std::optional<std::string>(session));
    EXPECT_EQ(restored.chat.pending_message_id, std::optional<std::string>(message));
    EXPECT_EQ(restored.chat.last_prompt, std::optional<std::string>("ficou sem resposta"));
    ASSERT_EQ(restored.chat.transcript.size(), 3u);
    EXPECT_EQ(restored.chat.transcript[1].role, chat::ChatRole::Assistant);
    EXPECT_EQ(restored.chat.transcript[1].label, std::optional<std::string>("openai"));
    EXPECT_EQ(restored.screen, Screen::Council);
    EXPECT_TRUE(restored.chat.notice);

    s.chat.composer_text = "texto atual";
    drive(s, msg::DismissRecovery{});
    EXPECT_FALSE(s.recovery);
    EXPECT_EQ(read_setting(pool, "council_draft_v1"), std::optional<std::string>("texto atual"));
    auto conn = db::pool_checkout(pool);
    EXPECT_FALSE(db::latest_pending_user_message(*conn)->has_value());
}

// A stored draft that is the prompt stored last was sent (its clear never reached the
// database): the banner does not offer it back. Any other draft it does.
TEST_F(BootSettingsTest, ADraftThatIsTheLastStoredPromptIsNotOfferedBack) {
    struct Case {
        const char* what;
        std::string draft;
        std::vector<std::pair<std::string, std::string>> messages;  // role, content, in order
        bool offered;
    };
    const std::vector<Case> cases = {
        {"the last prompt, answered",
         "Guarde isto",
         {{"user", "Guarde isto"}, {"advisor", "Guardado."}},
         false},
        {"the last prompt with the composer's blanks",
         "  Guarde isto \n",
         {{"user", "Guarde isto"}},
         false},
        {"the last prompt sent with a file",
         "Resuma",
         {{"user", "Resuma\n\n[anexo: notas.txt]"}},
         false},
        {"an earlier prompt",
         "Guarde isto",
         {{"user", "Guarde isto"}, {"advisor", "Guardado."}, {"user", "Outra"}},
         true},
        {"a longer text", "Guarde isto e aquilo", {{"user", "Guarde isto"}}, true},
        {"no prompt stored", "Guarde isto", {}, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto pool = open_test_pool(tmp / ("draft-" + std::to_string(i) + ".sqlite"));
        if (!c.messages.empty()) {
            auto conn = db::pool_checkout(pool);
            const auto session = *db::insert_session(*conn, "anterior", "conclave");
            for (const auto& [role, content] : c.messages) {
                std::optional<std::string_view> advisor;
                if (role == "advisor") advisor = "qwen3";
                ASSERT_TRUE(db::insert_message(*conn, session, role, advisor, content).ok());
            }
        }
        write_test_setting(pool, "council_draft_v1", c.draft);
        const AppState s = new_app_state(pool);
        const std::optional<std::string> offered =
            s.recovery ? s.recovery->draft : std::optional<std::string>();
        EXPECT_EQ(offered, c.offered ? std::optional<std::string>(c.draft) : std::nullopt);
    }
}

TEST_F(BootSettingsTest, SendStoresTheTurnAndHistoryReloads) {
    AppState s = boot();
    s.onboarding.active = false;
    testing::give_a_brain(s);
    app_update(s, msg::Chat{chat::chat_msg::CouncilInputChanged{"  Qual é o plano?  "}});
    auto t = app_update(s, msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
    EXPECT_EQ(t.job_names(),
              (std::vector<std::string>{"chat.rows", "chat.request", "settings.write"}));
    testing::settle_app(s, std::move(t), {"chat.request"});
    ASSERT_TRUE(s.chat.session_id && s.chat.pending_message_id);
    EXPECT_TRUE(s.chat.composer_text.empty());
    EXPECT_TRUE(s.chat.generating);
    ASSERT_EQ(s.chat.transcript.size(), 2u);
    EXPECT_EQ(s.chat.transcript[0].content, "Qual é o plano?");
    EXPECT_EQ(read_setting(*s.pool, "council_draft_v1"), std::optional<std::string>(""));

    testing::settle_app(s, app_update(s, msg::Navigate{Screen::History}));
    ASSERT_EQ(s.panels.recent_sessions.size(), 1u);
    EXPECT_EQ(s.panels.recent_sessions[0].title, "Qual é o plano?");
    EXPECT_EQ(s.panels.recent_sessions[0].message_count, 1);

    // A failed turn marks the stored prompt failed, which keeps it offered for retry.
    testing::settle_app(s,
                        app_update(s, msg::Chat{chat::chat_msg::AiFailed{s.chat.request_seq,
                                                                         "connection refused"}}),
                        {});
    auto conn = db::pool_checkout(*s.pool);
    auto pending = db::latest_pending_user_message(*conn);
    ASSERT_TRUE(pending.ok() && pending->has_value());
    EXPECT_EQ((*pending)->message_id, *s.chat.pending_message_id);
}

TEST_F(BootSettingsTest, OnboardingWritesEachStepOnlyWhileActive) {
    AppState s = boot();
    for (int i = 0; i < 4; ++i) drive(s, msg::Onboarding{ui::onboarding::onboarding_msg::Next{}});
    EXPECT_EQ(read_setting(*s.pool, "onboarding_v1_step"), std::optional<std::string>("3"));
    for (int i = 0; i < 4; ++i) drive(s, msg::Onboarding{ui::onboarding::onboarding_msg::Back{}});
    EXPECT_EQ(read_setting(*s.pool, "onboarding_v1_step"), std::optional<std::string>("0"));
    drive(s, msg::Onboarding{ui::onboarding::onboarding_msg::Skip{}});
    EXPECT_EQ(read_setting(*s.pool, "onboarding_v1_step"), std::optional<std::string>("3"));
    write_test_setting(*s.pool, "onboarding_v1_step", "1");
    drive(s, msg::Onboarding{ui::onboarding::onboarding_msg::Next{}});
    EXPECT_EQ(read_setting(*s.pool, "onboarding_v1_step"), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace tarnvik::ui::app
