// The Brains arms of the panels update against real components: the test session's Secret
// Service, a `.env` and a SQLite file in a temp folder, and loopback stand-ins for the
// providers, which record every request's path, headers and body. The arms that read and
// write the keyring are in brains_keyring_test.cpp.
#include <algorithm>
#include <stdexcept>

#include "brains_test_fixture.hpp"
#include "log/log.hpp"
#include "support/student/student_fixture.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

TEST_F(BrainsUpdateTest, BootstrapLoadsTheListsThenProbesHardwareFirst) {
    const std::string session = ui::testing::add_test_session(pool, "anterior");
    ui::testing::add_test_usage_row(pool, "tel-1", "glm-5.2");
    ui::testing::add_test_custom_brain(pool, "Casa");
    auto task = panels_update(s, pm::Bootstrap{}).task;
    EXPECT_EQ(task.job_names(),
              (std::vector<std::string>{"panels.probe_hardware", "panels.probe_storage",
                                        "panels.read_local_model", "panels.find_downloaded_images",
                                        "panels.load_custom_brains", "panels.load_recent_sessions",
                                        "panels.load_usage_ledger"}));
    // The probes are real: the machine has memory and the models folder a file system.
    for (auto& m : run_here(std::move(task))) {
        if (auto* hw = std::get_if<pm::HardwareProbed>(&m.v)) {
            EXPECT_GT(hw->profile.ram_total_mb, 0u);
        }
        if (auto* st = std::get_if<pm::StorageProbed>(&m.v)) {
            EXPECT_TRUE(st->free_bytes.has_value());
        }
        if (std::holds_alternative<pm::CustomBrainsLoaded>(m.v) ||
            std::holds_alternative<pm::RecentSessionsLoaded>(m.v) ||
            std::holds_alternative<pm::UsageLedgerLoaded>(m.v)) {
            (void)panels_update(s, std::move(m)).task;
        }
    }
    ASSERT_EQ(s.recent_sessions.size(), 1u);
    EXPECT_EQ(s.recent_sessions[0].id, session);
    ASSERT_EQ(s.usage_rows.size(), 1u);
    EXPECT_EQ(s.usage_rows[0].model, "glm-5.2");
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(s.custom_brains[0].name, "Casa");
    EXPECT_TRUE(panels_update(s, pm::Refresh{Screen::Live}).task.is_none());
    EXPECT_TRUE(panels_update(s, pm::BrainsTabSelected{common::BrainsTab::Store}).task.is_none());
    EXPECT_EQ(s.brains_tab, common::BrainsTab::Store);
}

// A storage probe that throws still answers: the cards stop saying the free space is being
// checked, and say nothing of a figure.
TEST_F(BrainsUpdateTest, AStorageProbeThatThrowsStillAnswers) {
    auto task = panels_update(s, pm::Bootstrap{}).task;
    auto& jobs = task.jobs();
    auto probe = std::find_if(jobs.begin(), jobs.end(),
                              [](const auto& j) { return j.name == "panels.probe_storage"; });
    ASSERT_NE(probe, jobs.end());
    probe->run = []() -> std::optional<PanelsMessage> {
        throw std::runtime_error("statvfs exploded");
    };
    auto answer = runtime::run_job<PanelsMessage>(*probe);
    ASSERT_TRUE(answer);
    auto* probed = std::get_if<pm::StorageProbed>(&answer->v);
    ASSERT_TRUE(probed);
    EXPECT_FALSE(probed->free_bytes);
    s.disk_probe_started = true;
    (void)panels_update(s, std::move(*answer));
    EXPECT_TRUE(s.storage_probed);
    EXPECT_FALSE(s.models_free_bytes);
}

// The lists are read on the blocking pool: a read that a newer one overtook is dropped
// whichever arrives last, and a read that failed keeps the rows shown.
TEST_F(BrainsUpdateTest, AListReadOvertakenByANewerOneOrFailedKeepsTheNewerRows) {
    const std::string first = ui::testing::add_test_session(pool, "primeira");
    ui::testing::add_test_usage_row(pool, "tel-1", "glm-5.2");
    auto older_sessions = run_here(panels_update(s, pm::Refresh{Screen::History}).task);
    auto older_usage = run_here(panels_update(s, pm::Refresh{Screen::CostRollup}).task);
    const std::string second = ui::testing::add_test_session(pool, "segunda");
    ui::testing::add_test_usage_row(pool, "tel-2", "glm-6");
    settle(panels_update(s, pm::Refresh{Screen::History}).task);
    settle(panels_update(s, pm::Refresh{Screen::CostRollup}).task);
    ASSERT_EQ(s.recent_sessions.size(), 2u);
    ASSERT_EQ(s.usage_rows.size(), 2u);
    ASSERT_EQ(older_sessions.size(), 1u);
    ASSERT_EQ(older_usage.size(), 1u);
    settle(panels_update(s, std::move(older_sessions[0])).task);
    settle(panels_update(s, std::move(older_usage[0])).task);
    EXPECT_EQ(s.recent_sessions.size(), 2u);
    EXPECT_EQ(s.usage_rows.size(), 2u);

    for (const auto& failed : {PanelsMessage(pm::RecentSessionsLoaded{s.recent_sessions_read, {}}),
                               PanelsMessage(pm::UsageLedgerLoaded{s.usage_rows_read, {}})}) {
        settle(panels_update(s, failed).task);
        EXPECT_EQ(s.recent_sessions.size(), 2u);
        EXPECT_EQ(s.usage_rows.size(), 2u);
    }
    EXPECT_EQ(s.recent_sessions[1].id, first);
    EXPECT_EQ(s.recent_sessions[0].id, second);
}

TEST_F(BrainsUpdateTest, AHardwareProbeThatThrowsOnThePoolIsRunAgain) {
    auto task = panels_update(s, pm::Bootstrap{}).task;
    bool probed = false;
    for (auto& job : task.jobs()) {
        if (job.name != "panels.probe_hardware") continue;
        // The pool's run dies; the profile still arrives, from the probe run once more.
        job.run = []() -> std::optional<PanelsMessage> { throw std::runtime_error("sysfs gone"); };
        auto m = runtime::run_job<PanelsMessage>(job);
        ASSERT_TRUE(m);
        const auto* hw = std::get_if<pm::HardwareProbed>(&m->v);
        ASSERT_TRUE(hw);
        EXPECT_GT(hw->profile.ram_total_mb, 0u);
        probed = true;
    }
    EXPECT_TRUE(probed);
}

TEST_F(BrainsUpdateTest, CustomBrainKeysParseAsSignedDecimalIds) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"custom:007", 7},
        {"custom:+7", 7},
        {"custom:-7", -7},
        {"custom:", std::nullopt},
        {"custom:-", std::nullopt},
        {"custom:+", std::nullopt},
        {"custom:+-7", std::nullopt},
        {"custom:7a", std::nullopt},
        {"custom: 7", std::nullopt},
        {"custom:99999999999999999999", std::nullopt},
        {"Custom:7", std::nullopt}};
    for (const auto& [key, id] : cases) EXPECT_EQ(parse_custom_brain_id(key), id) << key;

    // The test of an unknown or malformed key fails at once with the not-found text.
    for (std::string key : {"custom:", "custom:-", "custom:42", "chatgpt"}) {
        settle(panels_update(s, pm::BrainTest{key}).task);
        EXPECT_EQ(failure_of(s, key), "brain não encontrado") << key;
    }
}

TEST_F(BrainsUpdateTest, LoopbackCustomBrainIsProbedWithoutAuthorisation) {
    HttpStandIn server;
    server.on("POST", "/v1/chat/completions", StubResponse::json(200, "{\"choices\":[]}"));
    // The form trims the URL's trailing slashes before the brain is stored.
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{}}).task;
    (void)panels_update(s, pm::BrainFormName{"Casa"}).task;
    (void)panels_update(s, pm::BrainFormUrl{server.base_url() + "/v1///"}).task;
    (void)panels_update(s, pm::BrainFormModel{"qwen3"}).task;
    settle(panels_update(s, pm::BrainFormSave{}).task);
    ASSERT_FALSE(s.brain_form) << s.brain_form->error.value_or("");
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(s.custom_brains[0].base_url, server.base_url() + "/v1");

    const std::string key = custom_brain_key(s.custom_brains[0].id);
    auto task = panels_update(s, pm::BrainTest{key}).task;
    EXPECT_TRUE(std::holds_alternative<brain_test::Testing>(*test_of(s, key)));
    settle(std::move(task));
    EXPECT_TRUE(verified(s, key)) << failure_of(s, key);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(
        nlohmann::json::parse(requests[0].body),
        nlohmann::json::parse(
            R"({"model":"qwen3","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})"));
}

TEST_F(BrainsUpdateTest, FormSaveChecksItsFields) {
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{}}).task;
    (void)panels_update(s, pm::BrainFormName{"   "}).task;
    (void)panels_update(s, pm::BrainFormUrl{"http://127.0.0.1:9/v1"}).task;
    (void)panels_update(s, pm::BrainFormModel{"m"}).task;
    (void)panels_update(s, pm::BrainFormSave{}).task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error, "Preencha nome, base URL e modelo.");
    // A remote endpoint without a key is refused by the store, and the form stays.
    (void)panels_update(s, pm::BrainFormName{"Nuvem"}).task;
    (void)panels_update(s, pm::BrainFormUrl{"https://api.example.com/v1"}).task;
    settle(panels_update(s, pm::BrainFormSave{}).task);
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error.value_or("").rfind("Falha ao salvar: ", 0), 0u);
    EXPECT_TRUE(s.custom_brains.empty());

    // A built-in form with nothing typed asks for the key first.
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}})
        .task;
    (void)panels_update(s, pm::BrainFormSecret{"   "}).task;
    (void)panels_update(s, pm::BrainFormSave{}).task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error, "Cole a chave/token antes de salvar.");

    // Field messages without a form are dropped; cancel closes.
    (void)panels_update(s, pm::BrainFormCancel{}).task;
    (void)panels_update(s, pm::BrainFormName{"x"}).task;
    EXPECT_FALSE(s.brain_form);
    // A custom brain id that is not listed opens nothing.
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{int64_t{404}}}).task;
    EXPECT_FALSE(s.brain_form);
}

TEST_F(BrainsUpdateTest, AnUnmanagedBuiltInNameIsRefusedAndNothingIsWritten) {
    // Only the two path rows may go to .env; any other name would put a secret there.
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"SOME_TOKEN", "X"}}).task;
    (void)panels_update(s, pm::BrainFormSecret{"sk-would-be-in-clear"}).task;
    (void)panels_update(s, pm::BrainFormSave{}).task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error,
              "Falha ao gravar no cofre: identificador de credencial não reconhecido");
    EXPECT_EQ(env_text().find("sk-would-be-in-clear"), std::string::npos);
    EXPECT_FALSE(envstore::is_set("SOME_TOKEN"));

    // A path row writes its path to .env and closes the form.
    const auto dir = tmp.path() / "student";
    (void)panels_update(
        s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"NIMBREL_ARTIFACT_DIR", "Nimbrel"}})
        .task;
    EXPECT_TRUE(panels_update(s, pm::BrainFormSecret{dir.string()}).task.is_none());
    settle(panels_update(s, pm::BrainFormSave{}).task);
    EXPECT_FALSE(s.brain_form);
    EXPECT_NE(env_text().find("NIMBREL_ARTIFACT_DIR=" + dir.string()), std::string::npos);
}

// Start-up prefers the stored model over .env: a path saved through the form is what the
// next start loads, over the one an earlier USAR + TESTAR or download stored.
TEST_F(BrainsUpdateTest, AGgufPathSavedThroughTheFormIsTheOneLoadedAfterARestart) {
    const auto a = tmp.path() / "a.gguf";
    const auto b = tmp.path() / "b.gguf";
    ui::testing::write_test_setting(pool, "gguf_model", a.string());
    (void)panels_update(
        s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"TARNVIK_GGUF_MODEL", "GGUF"}})
        .task;
    (void)panels_update(s, pm::BrainFormSecret{b.string()}).task;
    settle(panels_update(s, pm::BrainFormSave{}).task);
    ASSERT_FALSE(s.brain_form);
    EXPECT_NE(env_text().find("TARNVIK_GGUF_MODEL=" + b.string()), std::string::npos);
    EXPECT_EQ(ui::testing::read_setting(pool, "gguf_model"), b.string());

    envstore::unset("TARNVIK_GGUF_MODEL");
    (void)state::new_app_state(pool);
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MODEL"), b.string());
}

// The path goes to .env in the save's job: the update returns with nothing written and the
// form open (a second press starts nothing), and the job's report closes the form, shows the
// path and reads the local model's facts again.
TEST_F(BrainsUpdateTest, APathIsWrittenByTheSavesJobAndTheFormWaitsForIt) {
    const auto model = tmp.path() / "escolhido.gguf";
    tarnvik::testing::write_file(model, "x");
    (void)panels_update(
        s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"TARNVIK_GGUF_MODEL", "GGUF"}})
        .task;
    (void)panels_update(s, pm::BrainFormSecret{model.string()}).task;
    auto task = panels_update(s, pm::BrainFormSave{}).task;
    EXPECT_EQ(task.job_names(), std::vector<std::string>{"panels.write_path"});
    EXPECT_EQ(env_text().find("TARNVIK_GGUF_MODEL="), std::string::npos);
    EXPECT_FALSE(ui::testing::read_setting(pool, "gguf_model"));
    ASSERT_TRUE(s.brain_form);
    EXPECT_TRUE(panels_update(s, pm::BrainFormSave{}).task.is_none());

    auto reports = run_here(std::move(task));
    ASSERT_EQ(reports.size(), 1u);
    auto follow = apply(std::move(reports[0]));
    EXPECT_FALSE(s.brain_form);
    EXPECT_EQ(s.path_values["TARNVIK_GGUF_MODEL"], model.string());
    const auto outcomes = setting_outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].key, "gguf_model");
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_EQ(follow.job_names(), std::vector<std::string>{"panels.read_local_model"});
    EXPECT_FALSE(s.local_model.model_path);
    settle(std::move(follow));
    EXPECT_EQ(s.local_model.model_path, model);
    EXPECT_EQ(s.local_model.label, "escolhido");
}

// A write that fails leaves the form open with the failure, once the job has reported: .env
// that cannot be written, or the model's setting that cannot be stored (then the path is in
// .env, the row shows it and the shell is told of the setting).
TEST_F(BrainsUpdateTest, AFailedPathWriteShowsItsErrorInTheFormWhenTheJobReports) {
    struct Case {
        std::string what;
        std::string variable;
        bool env_blocked;
        bool shown_after;
    };
    const std::vector<Case> cases = {
        {".env cannot be written", "NIMBREL_ARTIFACT_DIR", true, false},
        {"the setting cannot be stored", "TARNVIK_GGUF_MODEL", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = tmp.path() / ("valor-" + c.variable);
        if (c.env_blocked) {
            tarnvik::testing::write_file(tmp.path() / "not-a-folder", "x");
            keep("XDG_CONFIG_HOME", (tmp.path() / "not-a-folder").string());
        } else {
            keep("XDG_CONFIG_HOME", (tmp.path() / "config").string());
            auto conn = db::pool_checkout(pool);
            ASSERT_TRUE(conn.ok());
            ASSERT_TRUE(raw_connection(*conn).execute("DROP TABLE app_settings"));
        }
        shell_requests.clear();
        (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{c.variable, "X"}})
            .task;
        (void)panels_update(s, pm::BrainFormSecret{value.string()}).task;
        auto task = panels_update(s, pm::BrainFormSave{}).task;
        ASSERT_TRUE(s.brain_form);
        EXPECT_FALSE(s.brain_form->error);
        settle(std::move(task));
        ASSERT_TRUE(s.brain_form);
        ASSERT_TRUE(s.brain_form->error);
        EXPECT_EQ(s.brain_form->error->rfind("Falha ao gravar no cofre: ", 0), 0u)
            << *s.brain_form->error;
        EXPECT_GT(s.brain_form->error->size(), std::string("Falha ao gravar no cofre: ").size());
        EXPECT_EQ(s.path_values.count(c.variable) == 1, c.shown_after);
        const auto outcomes = setting_outcomes();
        EXPECT_EQ(outcomes.size(), c.env_blocked ? 0u : 1u);
        if (!c.env_blocked && !outcomes.empty()) {
            EXPECT_EQ(outcomes[0].key, "gguf_model");
            EXPECT_TRUE(outcomes[0].error);
        }
        (void)panels_update(s, pm::BrainFormCancel{}).task;
    }
}

// Path saves are numbered as key saves are. A save made, cancelled and made again: the first
// write's outcome leaves the new form open and waiting, and the new write's failure is shown
// in it and logged. A failure that comes back once its form is gone is shown on the screen,
// naming the brain as its card does, and logged.
TEST_F(BrainsUpdateTest, PathSavesAreNumberedAndAFailureIsAlwaysShownAndLogged) {
    const auto blocked = tmp.path() / "not-a-folder";
    tarnvik::testing::write_file(blocked, "x");
    const common::BrainKind nimbrel =
        common::brain_kind::BuiltIn{"NIMBREL_ARTIFACT_DIR", "Nimbrel"};
    const auto save_path = [&](const std::string& path) {
        (void)panels_update(s, pm::BrainEditOpen{nimbrel}).task;
        (void)panels_update(s, pm::BrainFormSecret{path}).task;
        return panels_update(s, pm::BrainFormSave{}).task;
    };
    auto sink = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {sink});

    auto first = save_path((tmp.path() / "primeiro").string());
    (void)panels_update(s, pm::BrainFormCancel{}).task;
    auto second = save_path((tmp.path() / "segundo").string());
    auto first_done = run_here(std::move(first));
    keep("XDG_CONFIG_HOME", blocked.string());  // the second write finds .env unwritable
    auto second_done = run_here(std::move(second));

    for (auto& m : first_done) settle(apply(std::move(m)));
    ASSERT_TRUE(s.brain_form);  // the first write's outcome is not this form's
    EXPECT_TRUE(s.brain_form->saving);
    EXPECT_FALSE(sink->contains("Falha ao gravar caminho"));
    for (auto& m : second_done) settle(apply(std::move(m)));
    ASSERT_TRUE(s.brain_form);
    EXPECT_FALSE(s.brain_form->saving);
    ASSERT_TRUE(s.brain_form->error);
    EXPECT_EQ(s.brain_form->error->rfind("Falha ao gravar no cofre: ", 0), 0u)
        << *s.brain_form->error;
    EXPECT_TRUE(sink->contains("Falha ao gravar caminho"));
    EXPECT_FALSE(s.keyring_notice);

    // Saved again and cancelled before the job reports: the failure goes to the screen.
    auto third = panels_update(s, pm::BrainFormSave{}).task;
    (void)panels_update(s, pm::BrainFormCancel{}).task;
    auto later = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {later});
    settle(std::move(third));
    log::uninstall();
    EXPECT_TRUE(later->contains("Falha ao gravar caminho"));
    ASSERT_TRUE(s.keyring_notice);
    EXPECT_EQ(s.keyring_notice->str().rfind("Nimbrel: Falha ao gravar no cofre: ", 0), 0u)
        << s.keyring_notice->str();
}

TEST_F(BrainsUpdateTest, StudentAndLocalModelTestsRunTheRealProbes) {
    settle(panels_update(s, pm::BrainTest{"nimbrel"}).task);
    EXPECT_EQ(failure_of(s, "nimbrel"), "NIMBREL_ARTIFACT_DIR não definido");
    settle(panels_update(s, pm::BrainTest{"gguf"}).task);
    EXPECT_EQ(failure_of(s, "gguf"), "nenhum modelo GGUF configurado");
    keep("TARNVIK_GGUF_MODEL", (tmp.path() / "missing.gguf").string());
    settle(panels_update(s, pm::BrainTest{"gguf"}).task);
    EXPECT_EQ(failure_of(s, "gguf"), "nenhum modelo GGUF configurado");

    const auto dir = tmp.path() / "nimbrel";
    tarnvik::testing::write_student(dir, tarnvik::testing::zero_student(258, 2));
    keep("NIMBREL_ARTIFACT_DIR", dir.string());
    settle(panels_update(s, pm::BrainTest{"nimbrel"}).task);
    EXPECT_TRUE(verified(s, "nimbrel")) << failure_of(s, "nimbrel");
    // A broken folder reports the student's own text (no rule of the humaniser matches).
    keep("NIMBREL_ARTIFACT_DIR", (tmp.path() / "none").string());
    settle(panels_update(s, pm::BrainTest{"nimbrel"}).task);
    EXPECT_EQ(failure_of(s, "nimbrel"),
              "artifact não encontrado em " + (tmp.path() / "none").string());
}

TEST_F(BrainsUpdateTest, TestedFailuresAreHumanisedOnlyWhenARuleMatches) {
    (void)panels_update(
        s, pm::BrainTested{"openai", Err(std::string("sem chave no cofre do sistema"))})
        .task;
    EXPECT_EQ(failure_of(s, "openai"), "sem chave no cofre do sistema");
    (void)panels_update(s, pm::BrainTested{"zai", Err(std::string("HTTP 401 Unauthorized"))}).task;
    EXPECT_NE(failure_of(s, "zai"), "HTTP 401 Unauthorized");
    EXPECT_EQ(failure_of(s, "zai"), ai::humanize_provider_error("HTTP 401 Unauthorized"));
    (void)panels_update(s, pm::BrainTested{"zai", uint64_t{1234}}).task;
    EXPECT_TRUE(verified(s, "zai"));
}

TEST_F(BrainsUpdateTest, SyncTextsAndTheKeptList) {
    EXPECT_TRUE(panels_update(s, pm::BrainSyncModels{"gguf"}).task.is_none());
    EXPECT_EQ(s.provider_sync_status["gguf"], "sem chave para sincronizar");
    (void)panels_update(s, pm::BrainModelsSynced{"openai", std::vector<std::string>{"a", "b"}})
        .task;
    EXPECT_EQ(s.provider_sync_status["openai"], "sincronizado · 2 modelos na conta");
    common::set_ui_language(common::UiLanguage::En);
    (void)panels_update(s, pm::BrainModelsSynced{"openai", Err(std::string("HTTP 500"))}).task;
    (void)panels_update(s, pm::BrainModelsSynced{"openai", Err(std::string("HTTP 502"))}).task;
    EXPECT_EQ(s.provider_sync_status["openai"], "sync failed: HTTP 502");
    EXPECT_EQ(s.synced_model_lists["openai"], (std::vector<std::string>{"a", "b"}));
}

TEST_F(BrainsUpdateTest, ModelPickWritesOnlyPlainModelIds) {
    struct Case {
        std::string id;
        bool written;
    };
    const std::vector<Case> cases = {{"gpt-5.6-sol", true},
                                     {"org/model:tag@v1+x", true},
                                     {"-leading-dash", false},
                                     {"with space", false},
                                     {"line\nbreak", false},
                                     {std::string(257, 'a'), false},
                                     {"", false},
                                     {"quote'd", false},
                                     {"x$(rm -rf)", false},
                                     {"a" + std::string(255, 'b'), true}};
    for (const auto& c : cases) {
        envstore::unset("OPENAI_MODEL");
        settle(panels_update(s, pm::BrainModelPick{"openai", c.id}).task);
        EXPECT_EQ(envstore::get("OPENAI_MODEL") == std::optional<std::string>(c.id), c.written)
            << c.id;
        EXPECT_EQ(env_text().find("OPENAI_MODEL=" + c.id + "\n") != std::string::npos, c.written)
            << c.id;
    }
    // A provider without a model variable writes nothing.
    const std::string before = env_text();
    (void)panels_update(s, pm::BrainModelPick{"gguf", "x"}).task;
    EXPECT_EQ(env_text(), before);
}

// The picked id is in the environment at once (the credentials read after the pick see it);
// .env is written by the pick's job, and a write that fails is logged when it reports.
TEST_F(BrainsUpdateTest, APickedModelIdReachesDotEnvThroughItsJob) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    auto pick = panels_update(s, pm::BrainModelPick{"openai", "gpt-5.6-sol"}).task;
    EXPECT_EQ(pick.job_names(), std::vector<std::string>{"panels.store_model_pick"});
    EXPECT_EQ(envstore::get("OPENAI_MODEL"), std::optional<std::string>("gpt-5.6-sol"));
    EXPECT_EQ(env_text().find("OPENAI_MODEL="), std::string::npos);
    auto reports = run_here(std::move(pick));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(env_text().find("OPENAI_MODEL=gpt-5.6-sol\n"), std::string::npos);
    EXPECT_TRUE(panels_update(s, std::move(reports[0])).task.is_none());
    EXPECT_TRUE(capture->contains("openai: modelo → gpt-5.6-sol"));
    EXPECT_FALSE(capture->contains("Falha ao persistir modelo"));

    // The .env folder is a file: the write fails, and its report says so in the log.
    std::filesystem::remove_all(env_file().parent_path());
    tarnvik::testing::write_file(env_file().parent_path(), "not a folder");
    auto failing = run_here(panels_update(s, pm::BrainModelPick{"openai", "gpt-6"}).task);
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_FALSE(capture->contains("Falha ao persistir modelo"));
    EXPECT_FALSE(s.keyring_notice);
    (void)panels_update(s, std::move(failing[0])).task;
    EXPECT_TRUE(capture->contains("Falha ao persistir modelo"));
    // Said where the pick was made, not in the log only.
    ASSERT_TRUE(s.keyring_notice);
    EXPECT_EQ(s.keyring_notice->str().rfind("Modelo não gravado no .env: ", 0), 0u)
        << *s.keyring_notice;
    log::uninstall();
}

TEST_F(BrainsUpdateTest, AFailedCustomBrainLoadKeepsTheListAndSaysWhy) {
    add_brain("Casa", "http://127.0.0.1:9/v1");
    ASSERT_EQ(s.custom_brains.size(), 1u);
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(raw_connection(*conn).execute("DROP TABLE custom_brains"));
        ASSERT_TRUE(raw_connection(*conn).execute("CREATE TABLE custom_brains (x TEXT)"));
    }
    settle(load_custom_brains(s));
    EXPECT_EQ(s.custom_brains.size(), 1u);
    ASSERT_TRUE(s.custom_brains_error);
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(raw_connection(*conn).execute("DROP TABLE custom_brains"));
    }
    settle(load_custom_brains(s));  // the table is created again, empty
    EXPECT_FALSE(s.custom_brains_error);
    EXPECT_TRUE(s.custom_brains.empty());

    // Deleting reloads even when it deleted nothing: a brain stored since shows.
    ui::testing::add_test_custom_brain(pool, "Outra");
    settle(panels_update(s, pm::BrainDelete{9999}).task);
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(s.custom_brains[0].name, "Outra");

    // Without a database the list stays as it was.
    PanelsState bare;
    bare.custom_brains = s.custom_brains;
    EXPECT_TRUE(panels_update(bare, pm::BrainDelete{s.custom_brains[0].id}).task.is_none());
    ASSERT_EQ(bare.custom_brains.size(), 1u);
    EXPECT_FALSE(bare.custom_brains_error);
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
