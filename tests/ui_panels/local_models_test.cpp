// The local model arms on a real SQLite file and a temp home, workspace and data folder:
// the scan's rows, making a row the active local brain (projector kept in step) and a
// catalog download against a stand-in hub.
#include <future>
#include <thread>

#include "ai/local_catalog/catalog.hpp"
#include "db/settings.hpp"
#include "hub_fixture.hpp"
#include "panels_test_support.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/image_lab.hpp"
#include "ui/screens/panels/student_folders.hpp"
#include "ui/screens/panels/view/brains_view.hpp"
#include "ui/state/record_mappers.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

namespace fs = std::filesystem;
using tarnvik::testing::read_file;
using tarnvik::testing::write_file;

class LocalModelsTest : public PanelsTest {
  protected:
    void SetUp() override {
        PanelsTest::SetUp();
        keep("HOME", (tmp.path() / "home").string());
        keep("TARNVIK_WORKSPACE_DIR", (tmp.path() / "ws").string());
        keep_unset("TARNVIK_GGUF_MMPROJ");
        s.endpoints.local_ports.clear();  // no model server is asked
        s.endpoints.read_artifact = student_artifact_reader();
    }

    std::optional<std::string> setting(std::string_view key) {
        auto conn = db::pool_checkout(pool);
        if (!conn) return std::nullopt;
        return db::get_app_setting(*conn, key);
    }

    static void gguf(const fs::path& p) { write_file(p, "GGUF" + std::string(19, '\3')); }

    const LocalModel* row_named(const std::string& name) const {
        for (const auto& m : s.local_models)
            if (m.name.find(name) != std::string::npos) return &m;
        return nullptr;
    }
    size_t index_of(const LocalModel* m) const {
        return static_cast<size_t>(m - s.local_models.data());
    }
    // Runs the write job a choice returned and applies its report; the task after it, unrun.
    PanelsTask stored(PanelsTask chosen) {
        auto reports = run_here(std::move(chosen));
        EXPECT_EQ(reports.size(), 1u);
        if (reports.empty()) return PanelsTask::none();
        return apply(std::move(reports[0]));
    }
};

TEST_F(LocalModelsTest, ScanListsGgufFilesAndStudentFoldersAndUseActivatesThem) {
    const fs::path models = tmp.path() / "home" / "models";
    gguf(models / "vision" / "tiny-vision.gguf");
    gguf(models / "vision" / "mmproj-F16.gguf");
    gguf(models / "plain" / "tiny-plain.gguf");
    const fs::path student = tmp.path() / "ws" / ".audit" / "universal-formula" / "run-1";
    write_file(student / "student.json", "{}");

    settle(panels_update(s, pm::ScanLocalModels{}).task);
    const auto* vision = row_named("tiny-vision");
    const auto* plain = row_named("tiny-plain");
    const auto* nimbrel = row_named("run-1");
    ASSERT_TRUE(vision && plain && nimbrel);
    EXPECT_FALSE(row_named("mmproj"));
    EXPECT_TRUE(std::holds_alternative<common::local_model_source::GgufFile>(vision->kind.v));
    EXPECT_TRUE(
        std::holds_alternative<common::local_model_source::NimbrelArtifact>(nimbrel->kind.v));

    // A GGUF row: the model and its companion projector are recorded, then it is tested.
    auto task = stored(panels_update(s, pm::UseLocalModel{index_of(vision)}).task);
    EXPECT_EQ(task.job_names(),
              (std::vector<std::string>{"brain_test:gguf", "panels.read_local_model"}));
    const std::string vision_path = (models / "vision" / "tiny-vision.gguf").string();
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MODEL"), vision_path);
    EXPECT_EQ(s.path_values["TARNVIK_GGUF_MODEL"], vision_path);
    EXPECT_EQ(setting("gguf_model"), vision_path);
    const std::string projector = (models / "vision" / "mmproj-F16.gguf").string();
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MMPROJ"), projector);
    EXPECT_EQ(setting("gguf_mmproj"), projector);

    // The old model's companion gives way: the new one has none, so the setting clears.
    (void)stored(panels_update(s, pm::UseLocalModel{index_of(plain)}).task);
    EXPECT_EQ(setting("gguf_model"), (models / "plain" / "tiny-plain.gguf").string());
    EXPECT_FALSE(envstore::get("TARNVIK_GGUF_MMPROJ"));
    EXPECT_EQ(setting("gguf_mmproj"), "");

    // A projector the operator chose stays across a switch.
    const fs::path chosen = tmp.path() / "mine" / "my-proj.gguf";
    gguf(chosen);
    envstore::set("TARNVIK_GGUF_MMPROJ", chosen.string());
    (void)stored(panels_update(s, pm::UseLocalModel{index_of(vision)}).task);
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MMPROJ"), chosen.string());
    EXPECT_EQ(setting("gguf_mmproj"), chosen.string());

    // A student row writes its folder to .env and tests the native brain.
    auto student_task = stored(panels_update(s, pm::UseLocalModel{index_of(nimbrel)}).task);
    EXPECT_EQ(student_task.job_names(), std::vector<std::string>{"brain_test:nimbrel"});
    EXPECT_NE(env_text().find("NIMBREL_ARTIFACT_DIR="), std::string::npos);
    EXPECT_NE(env_text().find("run-1"), std::string::npos);
    EXPECT_NE(s.path_values["NIMBREL_ARTIFACT_DIR"].find("run-1"), std::string::npos);
}

// A choice writes nothing in its update: the projector's scan and the writes are its job,
// and the test (and a downloaded file's scan) starts once that job has reported.
TEST_F(LocalModelsTest, AChosenModelIsWrittenByItsJobAndTestedOnceItReports) {
    const fs::path models = tmp.path() / "home" / "models";
    gguf(models / "vision" / "tiny-vision.gguf");
    gguf(models / "vision" / "mmproj-F16.gguf");
    write_file(tmp.path() / "ws" / ".audit" / "universal-formula" / "run-1" / "student.json", "{}");
    settle(panels_update(s, pm::ScanLocalModels{}).task);
    const auto* vision = row_named("tiny-vision");
    const auto* nimbrel = row_named("run-1");
    ASSERT_TRUE(vision && nimbrel);
    const std::string path = vision->path;
    struct Case {
        const char* what;
        PanelsMessage message;
        std::string job;
        std::string variable;
        std::vector<std::string> settings;
        std::vector<std::string> then;
    };
    const std::vector<Case> cases = {
        {"a found GGUF file",
         pm::UseLocalModel{index_of(vision)},
         "panels.activate_gguf",
         "TARNVIK_GGUF_MODEL",
         {"gguf_mmproj", "gguf_model"},
         {"brain_test:gguf", "panels.read_local_model"}},
        {"a downloaded file",
         pm::DownloadFinished{"fresh", path},
         "panels.activate_gguf",
         "TARNVIK_GGUF_MODEL",
         {"gguf_mmproj", "gguf_model"},
         {"panels.scan_local_models", "brain_test:gguf", "panels.read_local_model"}},
        {"a student folder",
         pm::UseLocalModel{index_of(nimbrel)},
         "panels.store_student_dir",
         "NIMBREL_ARTIFACT_DIR",
         {},
         {"brain_test:nimbrel"}},
    };
    for (const auto& c : cases) {
        envstore::unset(c.variable);
        envstore::unset("TARNVIK_GGUF_MMPROJ");
        s.brain_tests.clear();
        shell_requests.clear();
        auto chosen = apply(c.message);
        EXPECT_EQ(chosen.job_names(), std::vector<std::string>{c.job}) << c.what;
        EXPECT_FALSE(envstore::get(c.variable)) << c.what;
        EXPECT_FALSE(envstore::get("TARNVIK_GGUF_MMPROJ")) << c.what;
        EXPECT_TRUE(setting_outcomes().empty()) << c.what;
        EXPECT_TRUE(s.brain_tests.empty()) << c.what;

        auto then = stored(std::move(chosen));
        EXPECT_TRUE(envstore::get(c.variable)) << c.what;
        EXPECT_EQ(s.path_values.count(c.variable), 1u) << c.what;
        std::vector<std::string> written;
        for (const auto& w : setting_outcomes()) {
            written.push_back(w.key);
            EXPECT_FALSE(w.error) << c.what << ": " << *w.error;
        }
        EXPECT_EQ(written, c.settings) << c.what;
        EXPECT_EQ(then.job_names(), c.then) << c.what;
    }
}

// A student folder whose .env write fails says so in the local models section, where it was
// chosen, in the language shown; the next folder stored takes the notice away.
TEST_F(LocalModelsTest, AStudentFolderNotStoredSaysSoInTheSection) {
    write_file(tmp.path() / "ws" / ".audit" / "universal-formula" / "run-1" / "student.json", "{}");
    settle(panels_update(s, pm::ScanLocalModels{}).task);
    const auto* nimbrel = row_named("run-1");
    ASSERT_TRUE(nimbrel);
    const size_t index = index_of(nimbrel);
    const ai::ProviderCredentials credentials;
    const auto shows = [&](const std::string& part) {
        return static_cast<bool>(kit::find_text_containing(
            view::brains_panel_view({theme::kDarkPalette, s, credentials}), part));
    };

    write_file(tmp.path() / "not-a-folder", "x");
    keep("XDG_CONFIG_HOME", (tmp.path() / "not-a-folder").string());
    (void)stored(panels_update(s, pm::UseLocalModel{index}).task);
    EXPECT_FALSE(envstore::get("NIMBREL_ARTIFACT_DIR"));
    EXPECT_TRUE(shows("Não foi possível gravar a pasta do student (NIMBREL_ARTIFACT_DIR): "));
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_TRUE(shows("Could not store the student's folder (NIMBREL_ARTIFACT_DIR): "));
    common::set_ui_language(common::UiLanguage::Pt);

    keep("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    (void)stored(panels_update(s, pm::UseLocalModel{index}).task);
    EXPECT_TRUE(envstore::get("NIMBREL_ARTIFACT_DIR"));
    EXPECT_FALSE(shows("NIMBREL_ARTIFACT_DIR): "));
}

// Two choices in a row: the second's job waits for the first's, whichever thread takes it
// first, so the model chosen last is the one that stays.
TEST_F(LocalModelsTest, TwoChoicesInARowAreWrittenInTheOrderOfThePresses) {
    const fs::path first = tmp.path() / "home" / "models" / "primeiro.gguf";
    const fs::path second = tmp.path() / "home" / "models" / "segundo.gguf";
    gguf(first);
    gguf(second);
    (void)panels_update(
        s, pm::LocalModelsFound{{
               LocalModel{common::local_model_source::GgufFile{}, "primeiro", first.string()},
               LocalModel{common::local_model_source::GgufFile{}, "segundo", second.string()},
           }})
        .task;
    auto one = panels_update(s, pm::UseLocalModel{0}).task;
    auto two = panels_update(s, pm::UseLocalModel{1}).task;
    auto later = std::async(std::launch::async, [&] { return run_here(std::move(two)); });
    // The second job runs first and waits for its turn (or, out of order, ends at once).
    while (s.env_lane->waiting() == 0 &&
           later.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::yield();
    }
    EXPECT_EQ(s.env_lane->waiting(), 1u);
    EXPECT_FALSE(envstore::get("TARNVIK_GGUF_MODEL"));
    auto reports = run_here(std::move(one));
    for (auto& m : later.get()) reports.push_back(std::move(m));
    ASSERT_EQ(reports.size(), 2u);
    for (auto& m : reports) (void)panels_update(s, std::move(m)).task;
    EXPECT_EQ(envstore::get("TARNVIK_GGUF_MODEL"), second.string());
    EXPECT_EQ(setting("gguf_model"), second.string());
    EXPECT_EQ(s.path_values["TARNVIK_GGUF_MODEL"], second.string());
}

TEST_F(LocalModelsTest, DownloadPressedTwiceMakesOneTransferAndActivatesTheFile) {
    tarnvik::testing::StandInHub hub(tmp.path() / "tls");
    s.endpoints.hub = hub.endpoints();
    const auto* row = ai::local_catalog::local_model_by_id("qwen3-1.7b");
    ASSERT_TRUE(row);
    const std::string repo(row->hf_repo);
    const std::string file(row->file);
    const std::string body = tarnvik::testing::fake_gguf(8192);
    tarnvik::testing::StubResponse slow;
    slow.streamed = true;
    for (size_t i = 0; i < body.size(); i += 1024)
        slow.chunks.push_back({body.substr(i, 1024), std::chrono::milliseconds(50)});
    hub.hub.on("GET", hub.resolve_path(repo, file), slow);

    EXPECT_TRUE(panels_update(s, pm::DownloadLocalModel{"no-such-model"}).task.is_none());
    EXPECT_FALSE(registry_snapshot(*s.downloads).count("no-such-model"));

    auto task = panels_update(s, pm::DownloadLocalModel{"qwen3-1.7b"}).task;
    ASSERT_FALSE(task.is_none());
    auto running = std::async(std::launch::async, [&] { return run_here(std::move(task)); });
    ASSERT_TRUE(hub.hub.wait_for_requests(1));
    EXPECT_TRUE(any_download_active(s));
    EXPECT_TRUE(panels_update(s, pm::DownloadLocalModel{"qwen3-1.7b"}).task.is_none());
    auto messages = running.get();
    EXPECT_EQ(hub.hub.request_count(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    auto follow = panels_update(s, std::move(messages[0])).task;

    EXPECT_TRUE(follow.is_none());

    // The catalog holds the item to its declared size: the short body fails with the
    // download's own text, and the id may then be pressed again.
    const auto failed = registry_snapshot(*s.downloads).at("qwen3-1.7b");
    ASSERT_TRUE(failed.error_text);
    EXPECT_EQ(failed.error_text->rfind("download truncado: recebido 8192 de ", 0), 0u)
        << *failed.error_text;
    EXPECT_EQ(failed.phase, DownloadPhase::Failed);
    EXPECT_TRUE(failed.finished);
    EXPECT_FALSE(any_download_active(s));
    EXPECT_FALSE(panels_update(s, pm::DownloadLocalModel{"qwen3-1.7b"}).task.is_none());
}

// The cards' facts of the local model are read in jobs: with the stored keys (entering
// Brains), on entering Home and after the local model's test; a read that a newer one
// overtook is dropped whichever arrives last. Choosing a found model names it at once.
TEST_F(LocalModelsTest, TheLocalModelFactsFollowTheirReadsAndTheNewestWins) {
    const fs::path first = tmp.path() / "home" / "models" / "primeiro.gguf";
    const fs::path second = tmp.path() / "home" / "models" / "segundo.gguf";
    gguf(first);
    gguf(second);
    EXPECT_FALSE(new_panels_state(pool).local_model.model_path);
    keep("TARNVIK_GGUF_MODEL", first.string());
    EXPECT_EQ(new_panels_state(pool).local_model.model_path, first);

    settle(reload_panel_data(s, Screen::Brains));
    EXPECT_EQ(s.local_model.model_path, first);
    EXPECT_EQ(s.local_model.label, "primeiro");

    auto older = run_here(reload_panel_data(s, Screen::Command));
    envstore::set("TARNVIK_GGUF_MODEL", second.string());
    settle(panels_update(s, pm::BrainTested{"gguf", Err(std::string("falhou"))}).task);
    EXPECT_EQ(s.local_model.model_path, second);
    // The read started before the test's arrives last: it is dropped.
    for (auto& m : older) settle(panels_update(s, std::move(m)).task);
    EXPECT_EQ(s.local_model.model_path, second);
    envstore::set("TARNVIK_GGUF_MODEL", first.string());
    settle(reload_panel_data(s, Screen::Command));
    EXPECT_EQ(s.local_model.model_path, first);

    // Another brain's test reads nothing.
    EXPECT_TRUE(panels_update(s, pm::BrainTested{"openai", uint64_t{5}}).task.is_none());

    // A scanned row made the local model is named before any job ran.
    settle(panels_update(s, pm::ScanLocalModels{}).task);
    const auto* row = row_named("segundo");
    ASSERT_TRUE(row);
    (void)panels_update(s, pm::UseLocalModel{index_of(row)}).task;
    EXPECT_EQ(s.local_model.model_path, second);
    EXPECT_EQ(s.local_model.label, "segundo");
}

TEST_F(LocalModelsTest, AFinishedDownloadBecomesTheLocalModelWithItsProjector) {
    const fs::path root = models_root_dir();
    gguf(root / "Fresh-Q4.gguf");
    gguf(root / "mmproj-F16.gguf");
    const std::string path = (root / "Fresh-Q4.gguf").string();
    auto follow = stored(
        panels_update(s, pm::DownloadFinished{"fresh", Result<std::string, std::string>(path)})
            .task);
    const auto entry = registry_snapshot(*s.downloads).at("fresh");
    EXPECT_EQ(entry.path_text, path);
    EXPECT_TRUE(entry.finished);
    EXPECT_EQ(setting("gguf_model"), path);
    EXPECT_EQ(setting("gguf_mmproj"), (root / "mmproj-F16.gguf").string());
    EXPECT_EQ(follow.job_names(),
              (std::vector<std::string>{"panels.scan_local_models", "brain_test:gguf",
                                        "panels.read_local_model"}));
    // Until the model is read again no projector is claimed for it; the read names its own.
    EXPECT_FALSE(s.local_model.projector_path);
    for (auto& job : follow.jobs()) {
        if (job.name != "panels.read_local_model") continue;
        auto read = job.run();
        ASSERT_TRUE(read);
        (void)panels_update(s, std::move(*read));
    }
    EXPECT_EQ(s.local_model.projector_path, root / "mmproj-F16.gguf");
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
