// The History, Templates and Settings screens read as trees in each language, the messages
// their controls emit, and the Settings controls on a real SQLite file.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/settings.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/update.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/screens/settings/jobs.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui_app/settle.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;
using settings::engine_status_text;
using settings::load_system_facts;

// Returns the debug text of the message a button would emit, without carrying it out. Failures
// come back as text too, so an EXPECT_EQ on the result prints which step went wrong.
std::string pressed(const kit::ElementBase& root, std::string_view button) {
    auto f = find_button(root, button);
    if (!f) return "no button " + std::string(button);
    auto m = f.press_message<Message>();
    return m ? debug_text(*m) : "no message";
}

// The switch whose accessible name is `name`.
kit::Found find_switch(const kit::ElementBase& root, std::string_view name) {
    // The index counts togglers only, so the loop visits each switch in the tree once.
    for (size_t i = 0; i < kit::count_kind(root, kit::Kind::Toggler); ++i) {
        auto f = kit::find_kind(root, kit::Kind::Toggler, i);
        if (f.node->accessible_name() == name) return f;
    }
    // An empty Found tests as false, which lets callers write EXPECT_TRUE(find_switch(..)).
    return {};
}

// Fixture for tests that draw a hand-filled AppState without a database. It fixes the environment
// variables that the Settings screen reads, and resets the language, which is process-wide and
// would carry over into the next test.
class SystemScreensTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        // Only the path is needed: the Settings screen prints it, and this fixture creates no file
        // there.
        envstore::set("TARNVIK_DB_PATH", (tmp / "shown.sqlite").string());
        // An engine configured on the machine running the tests would otherwise show up in the
        // engine line.
        envstore::unset("TARNVIK_DIFFUSION_BIN");
        s.onboarding.active = false;
    }
    void TearDown() override {
        set_ui_language(UiLanguage::Pt);
        envstore::unset("TARNVIK_DB_PATH");
    }
    AppState s;
};

TEST_F(SystemScreensTest, HistoryEmptyShowsZeroFiguresAndTheEmptyCardInEachLanguage) {
    s.screen = Screen::History;
    // Holds just the texts that change with the language. The literals in the loop below are
    // expected word for word in all three.
    struct Lang {
        UiLanguage lang;
        const char* sessions;
        const char* empty;
        const char* caption3;
    };
    for (const Lang& l :
         {Lang{UiLanguage::Pt, "SESSÕES", "NENHUMA SESSÃO AINDA", "clique para reabrir no Council"},
          Lang{UiLanguage::En, "SESSIONS", "NO SESSIONS YET", "click to reopen in the Council"},
          Lang{UiLanguage::Zh, "会话", "尚无会话", "点击以在议会中重新打开"}}) {
        set_ui_language(l.lang);
        // The tree is built after the language is set, because its texts are chosen while it is
        // built.
        auto view = main_layout_view(s);
        EXPECT_TRUE(find_text(view, "History"));
        EXPECT_TRUE(find_text(view, "TIMELINE"));
        EXPECT_TRUE(find_text(view, l.sessions));
        EXPECT_TRUE(find_text(view, l.empty));
        EXPECT_TRUE(find_text(view, l.caption3));
        EXPECT_TRUE(find_text(view, "tabela sessions (últimas 50)"));
        EXPECT_TRUE(find_text(view, "MENSAGENS"));
        EXPECT_TRUE(find_text(view, "SQLITE"));
        // The real screen has to be there, not the placeholder, whose wording is checked in two
        // languages.
        EXPECT_FALSE(find_text_containing(view, "EM CONSTRUÇÃO"));
        EXPECT_FALSE(find_text_containing(view, "UNDER CONSTRUCTION"));
    }
}

TEST_F(SystemScreensTest, HistoryRowsShowTheirFiguresAndOpenTheirSession) {
    const int64_t now = 1'800'000'000;
    s.wall_now = WallInstant(std::chrono::seconds(now));  // the instant the ages are read at
    s.screen = Screen::History;
    // Each row gives the id, the title, the kind, the time in seconds and the message count. The
    // first lies 7200 seconds before `now`, which the screen shows as 2h; the last has an empty id
    // and a kind that the others do not use.
    s.panels.recent_sessions = {
        {"s-council", "Plano de lançamento", "conclave", now - 7200, 5},
        {"s-chat", "Conversa rápida", "chat", now - 300, 3},
        {"", "Sem id", "strange", now - 3 * 86400, 0},
    };
    for (auto [lang, age] :
         {std::pair{UiLanguage::Pt, "há 2h"}, std::pair{UiLanguage::En, "ago 2h"},
          std::pair{UiLanguage::Zh, "2小时前"}}) {
        set_ui_language(lang);
        auto view = main_layout_view(s);
        EXPECT_TRUE(find_text(view, age));
        EXPECT_TRUE(find_text(view, "3"));  // sessions listed
        // 5 + 3 + 0 messages over the three sessions.
        EXPECT_TRUE(find_text(view, "8"));  // messages summed
        EXPECT_TRUE(find_text(view, "conclave · 5 msgs"));
        EXPECT_TRUE(find_text(view, "chat · 3 msgs"));
        // The kind is printed as stored, so an unusual one still gets its row, and so does a
        // session with no messages.
        EXPECT_TRUE(find_text(view, "strange · 0 msgs"));
        EXPECT_FALSE(find_text(view, "NENHUMA SESSÃO AINDA"));
        EXPECT_EQ(pressed(view, "Plano de lançamento"), "OpenSession(\"s-council\")");
        EXPECT_EQ(pressed(view, "Conversa rápida"), "OpenSession(\"s-chat\")");
        // A row without an id can still be pressed, and the message carries the empty id on.
        EXPECT_EQ(pressed(view, "Sem id"), "OpenSession(\"\")");
        // Each control that can be operated needs an accessible name; the call returns those
        // without one.
        EXPECT_TRUE(kit::unnamed_interactive(view).empty());
    }
}

TEST_F(SystemScreensTest, TemplatesOpenTheCouncilAndTheScriptorium) {
    s.screen = Screen::Templates;
    // The description is the one text here that is translated. The titles, the headings and the
    // button names stay the same, so the checks below use fixed strings.
    for (auto [lang, description] :
         {std::pair{UiLanguage::Pt, "recomendação multi-modelo com tradeoffs e riscos"},
          std::pair{UiLanguage::En, "multi-model recommendation with tradeoffs and risks"},
          std::pair{UiLanguage::Zh, "多模型建议，含权衡与风险"}}) {
        set_ui_language(lang);
        auto view = main_layout_view(s);
        EXPECT_TRUE(find_text(view, "Templates"));
        EXPECT_TRUE(find_text(view, "LIBRARY"));
        EXPECT_TRUE(find_text(view, description));
        EXPECT_TRUE(find_text(view, "scriptorium tier core · report · cs.AI/cs.LG · $12"));
        EXPECT_TRUE(find_text(view, "COUNCIL"));
        EXPECT_TRUE(find_text(view, "SCRIPTORIUM"));
        // The two templates act differently: this one asks for a new session in council mode, the
        // other just navigates to the Scriptorium.
        EXPECT_EQ(pressed(view, "Quick Council"), "NewCouncilSession(Some(Council))");
        EXPECT_EQ(pressed(view, "Survey Report"), "Navigate(Scriptorium)");
        EXPECT_TRUE(kit::unnamed_interactive(view).empty());
    }
}

// The template opens council mode whichever mode the Council route showed last.
TEST_F(SystemScreensTest, QuickCouncilOpensCouncilModeFromAnyMode) {
    for (CouncilMode last : {CouncilMode::Geral, CouncilMode::Code, CouncilMode::Scriptorium}) {
        // Set on each pass, because the pass before has moved the state to the Council screen.
        s.screen = Screen::Templates;
        s.council_mode = last;
        // The view is a temporary that lives to the end of this statement, so the message is taken
        // out here and the found button is not kept.
        auto press = find_button(main_layout_view(s), "Quick Council").press_message<Message>();
        ASSERT_TRUE(press);
        (void)app::app_update(s, std::move(*press));
        EXPECT_EQ(s.screen, Screen::Council);
        EXPECT_EQ(s.council_mode, CouncilMode::Council) << council_mode_variant_name(last);
    }
}

// The Settings buttons that are the frame's (the theme, the sidebar) or the report's reach
// the shell through the screen's update and do there what the shell's own controls do.
TEST_F(SystemScreensTest, SettingsButtonsOfTheFrameAndTheReportAreCarriedOut) {
    s.screen = Screen::Settings;
    // Both sidebar values start away from what the reset produces, so a reset that did nothing
    // would be noticed.
    s.sidebar_width = 300;
    s.sidebar_hidden = true;
    // Each press builds a fresh view, because an earlier one may have changed the labels. EXPECT
    // is used since the lambda returns a value, and ASSERT works only in functions returning void.
    auto press = [&](std::string_view button) {
        auto view = main_layout_view(s);
        auto f = kit::find_button(view, button);
        EXPECT_TRUE(f) << button;
        auto m = f.press_message<Message>();
        EXPECT_TRUE(m) << button;
        return app::app_update(s, std::move(*m));
    };
    // The theme changes within the update itself, so no job is left to run.
    EXPECT_TRUE(press("MUDAR PARA CLARO").is_none());
    EXPECT_FALSE(s.dark_theme);
    // One button restores two things: the default width and a visible sidebar.
    EXPECT_TRUE(press("Resetar largura").is_none());
    EXPECT_EQ(s.sidebar_width, kDefaultSidebarWidth);
    EXPECT_FALSE(s.sidebar_hidden);
    // The export is handed over as a job, which this test names but does not run. The status is
    // set already by the update, before the job has done anything.
    auto exported = press("Exportar relatório seguro");
    EXPECT_EQ(exported.job_names(), std::vector<std::string>{"diagnostics.export"});
    ASSERT_TRUE(s.diagnostics_status);
    EXPECT_EQ(s.diagnostics_status->str(), "Escolha onde salvar…");
}

// A key not found is no missing key until the keys are read: the provider rows say they are
// being read, or that the keyring did not answer, and "SEM CHAVE" only once read. The hosted
// service's token is such a key, but without its URL the service cannot be configured: that
// row says "SEM CHAVE" whatever the keyring does, and the keyring's state once the URL is set.
TEST_F(SystemScreensTest, SettingsProviderRowsSayMissingOnlyOnceTheKeysAreRead) {
    s.screen = Screen::Settings;
    // The one key that is set. OpenAI therefore counts as configured in all six combinations, even
    // while the keys are still being read.
    s.credentials.openai_key = "sk-test-only-plain";
    set_ui_language(UiLanguage::Pt);
    struct Case {
        common::KeysRead::State state;
        const char* badge;
    };
    // Two URL cases times three keyring states. The URL alone never makes the hosted row
    // configured, since its token is missing throughout.
    for (const std::optional<std::string>& url :
         {std::optional<std::string>(), std::optional<std::string>("https://h.invalid")}) {
        s.credentials.hosted_url = url;
        for (const Case& c : {Case{common::KeysRead::State::Reading, "LENDO O COFRE…"},
                              Case{common::KeysRead::State::Unanswered, "COFRE SEM RESPOSTA"},
                              Case{common::KeysRead::State::Read, "SEM CHAVE"}}) {
            SCOPED_TRACE(std::string(c.badge) + (url ? ", hosted URL set" : ", no hosted URL"));
            s.keys_read.state = c.state;
            const auto texts = kit::all_texts(main_layout_view(s));
            // `keyless` counts the badge of the current state and `bare` counts "SEM CHAVE". In
            // the Read state these are the same text, which is why the checks below branch.
            size_t configured = 0, keyless = 0, bare = 0;
            for (const auto& text : texts) {
                // Adding a bool adds 1 for a match and 0 otherwise.
                configured += text == "CONFIGURADO";
                keyless += text == c.badge;
                bare += text == "SEM CHAVE";
            }
            EXPECT_EQ(configured, 1u);
            // Moonshot, ZAI, Anthropic and Gemini are keyed rows, and the hosted service with
            // its URL; the student (a folder) says "SEM CHAVE" whatever the keyring does.
            if (c.state == common::KeysRead::State::Read) {
                // Four keyed providers, the hosted service and the student, with or without the
                // URL.
                EXPECT_EQ(bare, 6u);
            } else {
                // Until the keys are read the same six rows split in two: with a URL 5 follow the
                // keyring and 1 is bare, without it 4 and 2, the hosted row having changed sides.
                EXPECT_EQ(keyless, url ? 5u : 4u);
                EXPECT_EQ(bare, url ? 1u : 2u);
            }
            // The hosted row's own badge: the first badge after its label.
            auto row = std::find(texts.begin(), texts.end(), "Nimbrel (hospedada)");
            ASSERT_NE(row, texts.end());
            auto badge = std::find_if(row, texts.end(), [](const std::string& text) {
                return text == "SEM CHAVE" || text == "LENDO O COFRE…" ||
                       text == "COFRE SEM RESPOSTA" || text == "CONFIGURADO";
            });
            ASSERT_NE(badge, texts.end());
            EXPECT_EQ(*badge, url ? std::string(c.badge) : std::string("SEM CHAVE"));
        }
    }
}

TEST_F(SystemScreensTest, SettingsTreeFollowsThemeLanguageAndProviders) {
    s.screen = Screen::Settings;
    s.keys_read.state = common::KeysRead::State::Read;
    // A fractional width, to show that the label rounds: 259.6 is displayed as 260px.
    s.sidebar_width = 259.6f;
    s.credentials.openai_key = "sk-test-only-plain";
    s.credentials.openai_model = "gpt-test";
    // The URL is set without the token, so the hosted row has to stay unconfigured.
    s.credentials.hosted_url = "https://hosted.invalid";
    // The facts of the file system arrive from the job the screen starts.
    testing::settle_app(s, app::arms::settings_facts_load(s));
    set_ui_language(UiLanguage::Pt);
    // This tree keeps the state it was built from. Later changes to `s` show only in a view built
    // after them.
    auto dark = main_layout_view(s);
    EXPECT_TRUE(find_text(dark, "Configurações"));
    EXPECT_TRUE(find_text(dark, "CONFIG"));
    EXPECT_TRUE(find_text(dark, "Hiper-Menta (escuro) ativo"));
    EXPECT_EQ(pressed(dark, "MUDAR PARA CLARO"), "Settings(ToggleTheme)");
    EXPECT_EQ(pressed(dark, "Resetar largura"), "Settings(ResetSidebarWidth)");
    EXPECT_TRUE(find_text_containing(dark, "Largura atual: 260px · arraste o divisor"));
    EXPECT_EQ(pressed(dark, "English"), "Settings(LangSelected(En))");
    EXPECT_EQ(pressed(dark, "中文"), "Settings(LangSelected(Zh))");
    EXPECT_EQ(pressed(dark, "Exportar relatório seguro"), "Settings(ExportDiagnostics)");
    EXPECT_TRUE(find_text(dark,
                          "Detalhe técnico: as chaves ficam no cofre do sistema — a aba "
                          "IAs & Chaves cuida disso por você."));
    EXPECT_FALSE(find_text_containing(dark, ".env"));
    EXPECT_TRUE(find_text(dark, "gpt-test"));
    EXPECT_TRUE(find_text(dark, "NIMBREL_ARTIFACT_DIR não definido"));
    EXPECT_TRUE(find_text(dark, "nimbrel-compact-local"));
    // The path that SetUp put into TARNVIK_DB_PATH.
    EXPECT_TRUE(find_text(dark, (tmp / "shown.sqlite").string()));
    // OpenAI counts; the hosted service needs its token as well, the student its folder.
    size_t configured_badges = 0, bare_badges = 0;
    for (const auto& text : kit::all_texts(dark)) {
        configured_badges += text == "CONFIGURADO";
        bare_badges += text == "SEM CHAVE";
    }
    // The keys count as read here, so the six rows without one all say "SEM CHAVE" and none shows
    // a keyring state.
    EXPECT_EQ(configured_badges, 1u);
    EXPECT_EQ(bare_badges, 6u);
    // Searched for as a part of any text, so the key and the hosted address must not appear inside
    // a longer line either.
    EXPECT_FALSE(find_text_containing(dark, "sk-test-only-plain"));
    EXPECT_FALSE(find_text_containing(dark, "hosted.invalid"));
    // The export notice shows only once there is one.
    EXPECT_FALSE(find_text(dark, "Relatório salvo: x.txt"));
    // `dark` was built before this assignment, so the check below needs a new view.
    s.diagnostics_status = "Relatório salvo: x.txt";
    EXPECT_TRUE(find_text(main_layout_view(s), "Relatório salvo: x.txt"));
    EXPECT_TRUE(kit::unnamed_interactive(dark).empty());

    // The theme and the language change together, so the light theme's line is checked along with
    // the English labels.
    s.dark_theme = false;
    set_ui_language(UiLanguage::En);
    auto light = main_layout_view(s);
    EXPECT_TRUE(find_text(light, "Settings"));
    EXPECT_TRUE(find_text(light, "Hyper-Mint (claro, soft sage) ativo"));
    EXPECT_EQ(pressed(light, "SWITCH TO DARK"), "Settings(ToggleTheme)");
    EXPECT_EQ(pressed(light, "Reset width"), "Settings(ResetSidebarWidth)");
    EXPECT_EQ(pressed(light, "Export safe report"), "Settings(ExportDiagnostics)");
    EXPECT_TRUE(find_text(light,
                          "Technical detail: keys live in the system vault — the AIs & "
                          "Keys tab handles it for you."));
    EXPECT_TRUE(find_text(light, "NIMBREL_ARTIFACT_DIR not set"));
    // A switch is found by its accessible name, which is translated, so each language needs its
    // own.
    EXPECT_TRUE(find_switch(light, "Model cascade"));

    set_ui_language(UiLanguage::Zh);
    auto zh = main_layout_view(s);
    EXPECT_TRUE(find_text(zh, "设置"));
    // These labels and the pause notice below are expected in Portuguese although the language is
    // Chinese.
    EXPECT_TRUE(find_text(zh, "Tema"));
    EXPECT_TRUE(find_text(zh, "Menu lateral"));
    EXPECT_TRUE(find_text(zh, "Banco de dados"));
    EXPECT_TRUE(find_text(zh, "pausam automaticamente quando a janela perde o foco"));
    EXPECT_TRUE(
        find_text(zh, "技术细节：密钥保存在系统密钥库中 — IAs & Chaves 标签页会为您处理。"));
    EXPECT_EQ(pressed(zh, "切换暗色模式"), "Settings(ToggleTheme)");
    EXPECT_TRUE(find_switch(zh, "模型级联"));
    EXPECT_TRUE(kit::unnamed_interactive(zh).empty());
}

// Adds a real database file to the fixture. The tests build their own AppState from the pool with
// new_app_state, so the base fixture's `s` is not the state under test.
class SettingsOnDatabaseTest : public SystemScreensTest {
  protected:
    void SetUp() override {
        SystemScreensTest::SetUp();
        auto built = db::DbPool::builder(tmp / "tarnvik.sqlite").build();
        ASSERT_TRUE(built);
        // The pool is optional because it does not exist until this point. Tests may use *pool
        // unchecked: a fatal failure in SetUp keeps the test body from running.
        pool.emplace(std::move(built).value());
        auto conn = db::pool_checkout(*pool);
        ASSERT_TRUE(conn);
        // The database is opened before the first setting is written, since a new file has no
        // tables yet.
        ASSERT_TRUE(db::open_database(*conn).ok());
        // Stored rather than set on `s`, because the states built from this pool do not see what
        // the base SetUp did there.
        ASSERT_TRUE(db::set_app_setting(*conn, "onboarding_v1_complete", "true").ok());
    }

    // Writes a script that does nothing and succeeds, and marks it executable, which is enough for
    // the engine check to report it as ready.
    std::filesystem::path stand_in_engine(const std::string& name) {
        const auto path = tmp / name;
        tarnvik::testing::write_file(path, "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
        // The resolved path is returned so that comparisons hold even if the temporary directory
        // is reached through a symbolic link. The file has to exist by then.
        return std::filesystem::canonical(path);
    }

    // Reads from the database, not from an AppState, so it proves that a value was written. A
    // failed checkout gives nullopt as well, which fails a comparison with a stored value.
    std::optional<std::string> setting(std::string_view key) {
        auto conn = db::pool_checkout(*pool);
        if (!conn) return std::nullopt;
        return db::get_app_setting(*conn, key);
    }

    std::optional<db::DbPool> pool;
};

TEST_F(SettingsOnDatabaseTest, EngineLineNamesTheStoredEngineFirst) {
    // Both engines exist and can run, so the order of preference alone decides which one is shown.
    const auto stored = stand_in_engine("stored-sd-cli");
    const auto from_env = stand_in_engine("env-sd-cli");
    {
        auto conn = db::pool_checkout(*pool);
        ASSERT_TRUE(conn);
        // Written before new_app_state is called, because the state takes the stored path from the
        // database when it is built.
        ASSERT_TRUE(db::set_app_setting(*conn, "diffusion_engine_bin", stored.string()).ok());
    }
    envstore::set("TARNVIK_DIFFUSION_BIN", from_env.string());
    AppState booted = new_app_state(*pool);
    booted.screen = Screen::Settings;
    // The file facts come from a job, as when the screen is opened.
    testing::settle_app(booted, app::arms::settings_facts_load(booted));
    // "(pronta)" is expected unchanged in all three languages.
    for (UiLanguage lang : {UiLanguage::Pt, UiLanguage::En, UiLanguage::Zh}) {
        set_ui_language(lang);
        auto view = main_layout_view(booted);
        EXPECT_TRUE(find_text(view, stored.string() + " (pronta)"));
        EXPECT_FALSE(find_text_containing(view, from_env.string()));
    }
    // Needed for the check further down, which compares with the Portuguese wording.
    set_ui_language(UiLanguage::Pt);

    // A stored path that is not a runnable engine is what the lab would fail on too.
    {
        auto conn = db::pool_checkout(*pool);
        ASSERT_TRUE(conn);
        // Nothing creates this file, so the stored path points nowhere.
        ASSERT_TRUE(
            db::set_app_setting(*conn, "diffusion_engine_bin", (tmp / "missing").string()).ok());
    }
    // The status the Settings screen shows, from the facts its job reads.
    auto image_engine_status = [](const std::optional<std::string>& configured) {
        const auto facts = load_system_facts(std::nullopt, configured);
        return engine_status_text(facts.engine_path, facts.engine_candidate);
    };
    // A new state is built because `booted` still holds the path that was stored before.
    AppState missing = new_app_state(*pool);
    // rfind with position 0 tries the start alone, so this is a prefix test; what follows the "/"
    // depends on the machine. TARNVIK_DIFFUSION_BIN still names a working engine here, so this
    // also shows that a broken stored path is reported and not replaced by the variable's engine.
    EXPECT_EQ(image_engine_status(missing.diffusion_engine_bin)
                  .rfind("não encontrada — coloque o sd-cli em /", 0),
              0u);
    // Without the setting the variable's engine is the one.
    EXPECT_EQ(image_engine_status(std::nullopt), from_env.string() + " (pronta)");
    // TearDown does not clear this variable, so the test does it itself.
    envstore::unset("TARNVIK_DIFFUSION_BIN");
}

TEST_F(SettingsOnDatabaseTest, SwitchesAndLanguageButtonsWriteTheirSettings) {
    AppState booted = new_app_state(*pool);
    booted.screen = Screen::Settings;
    // Ties together the three places a switch has to agree: its title on the screen, its key in
    // the database and its flag in the state.
    struct Case {
        const char* title;
        const char* key;
        bool settings::SettingsState::*flag;
    };
    const Case cases[] = {
        {"Cascata de modelos", "cascade_enabled", &settings::SettingsState::cascade_enabled},
        {"Output econômico", "economy_output", &settings::SettingsState::economy_output},
        {"PixelPack (prosa → imagem)", "pixelpack_enabled", &settings::SettingsState::pixelpack},
    };
    for (const auto& c : cases) {
        // On first, then off: checking both values rules out a flag that merely happened to start
        // at the expected one. Each switch ends as false.
        for (bool on : {true, false}) {
            auto view = main_layout_view(booted);
            auto sw = find_switch(view, c.title);
            ASSERT_TRUE(sw) << c.title;
            // Asks for the message the switch would send for the value `on`; the tree itself does
            // not change.
            auto m = sw.toggle_message<Message>(on);
            ASSERT_TRUE(m);
            // The work returned by the update has to be finished before setting() reads the
            // database below.
            testing::settle_app(booted, app::app_update(booted, std::move(*m)));
            EXPECT_EQ(booted.settings.*(c.flag), on) << c.title;
            EXPECT_EQ(setting(c.key), std::optional<std::string>(on ? "true" : "false")) << c.key;
            // The switch shows the new value on the next pass.
            // The view is kept: the found node lives in its tree.
            const auto shown = main_layout_view(booted);
            auto again = find_switch(shown, c.title);
            EXPECT_EQ(again.node->as<kit::TogglerProps>().is_on, on) << c.title;
        }
    }
    // The PixelPack switch writes an environment variable too. It was the last case and its last
    // pass was off, hence "false".
    EXPECT_EQ(envstore::get("TARNVIK_PIXELPACK"), std::optional<std::string>("false"));

    auto view = main_layout_view(booted);
    auto m = find_button(view, "English").press_message<Message>();
    ASSERT_TRUE(m);
    testing::settle_app(booted, app::app_update(booted, std::move(*m)));
    // What is stored is the short code "en", the form that resolve_ui_language accepts.
    EXPECT_EQ(setting("ui_lang"), std::optional<std::string>("en"));
    // The choice takes effect at once: the next view is already in English, without building a new
    // state.
    EXPECT_TRUE(find_text(main_layout_view(booted), "Settings"));
    set_ui_language(UiLanguage::Pt);
}

}  // namespace
}  // namespace tarnvik::ui::layout
