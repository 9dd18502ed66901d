// The support report on real database files, against planted secrets and a crash file with
// a set age; its export into real folders through the update loop with a chooser standing
// in for the dialog; a key in the real test keyring.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "envstore/envstore.hpp"
#include "home_test_support.hpp"
#include "process_security/credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keyring.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/diagnostics/report_export.hpp"

namespace tarnvik::ui::diagnostics {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::mode_of;
using tarnvik::testing::read_file;
using tarnvik::testing::write_file;

// Planted in a processor name, a graphics card name, the runtime's backend and the keyring. Tests
// then search the whole report for it, so it must not be a string the report could contain for
// another reason.
constexpr const char* kPlantedKey = "sk-proj-Zq81hV0aXc3LmN7pR5tY2wB9eK4uJ6sD";

// Gives each test a real database in its own temporary folder and an environment with a fixed
// clock, so that whole sections of the report can be compared as exact text.
class SupportReportTest : public tarnvik::testing::TempDirTest {
  protected:
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }

    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.db");

    // Plants two sessions, three messages and four memories, of which three are active. The
    // expected counts in the database section follow from these numbers.
    void plant_rows() {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        auto a = *db::insert_session(*conn, "um", "chat");
        (void)*db::insert_session(*conn, "dois", "conclave");
        ASSERT_TRUE(db::insert_message(*conn, a, "user", std::nullopt, "oi").ok());
        ASSERT_TRUE(db::insert_message(*conn, a, "assistant", std::nullopt, "olá").ok());
        ASSERT_TRUE(db::insert_message(*conn, a, "user", std::nullopt, "tchau").ok());
        auto& c = raw_connection(*conn);
        // The memories name nodes n0 to n3, for which no rows are planted here, so foreign key
        // checks are switched off for these inserts.
        ASSERT_TRUE(c.exec_batch("PRAGMA foreign_keys = OFF").ok());
        // Rows 0 to 2 get valid_to 0 and row 3 gets 99. The report counts 3 active memories, so a
        // row with an end set is left out.
        for (int i = 0; i < 4; ++i) {
            auto r = c.execute(
                "INSERT INTO zuveza_memories (id, node_id, session_id, chunk_index, content, "
                "valid_to, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 'lembrança secreta', "
                "?4, 1, 1)",
                "m" + std::to_string(i), "n" + std::to_string(i), a, int64_t{i == 3 ? 99 : 0});
            ASSERT_TRUE(r.ok()) << r.error().display();
        }
        // The setting belongs to the connection, which goes back to the pool. Without this line a
        // later user of it would run with the checks off.
        ASSERT_TRUE(c.exec_batch("PRAGMA foreign_keys = ON").ok());
    }

    // Everything but the clock keeps its default: no log folder is set and no model is loaded.
    // Tests fill in just the parts they are about.
    ReportEnvironment quiet_env() {
        ReportEnvironment env;
        // The nanoseconds are there to show that the report prints all nine digits of the
        // fraction.
        env.now = std::chrono::system_clock::time_point(1'780'000'000s + 123456789ns);
        return env;
    }
};

// Everything between "[name]\n" and the next blank line.
std::string section(const std::string& report, const std::string& name) {
    const auto at = report.find("[" + name + "]\n");
    // A visible marker, so that a missing section fails with a clear message instead of looking
    // like an empty one.
    if (at == std::string::npos) return "<missing>";
    // The 3 covers the two brackets and the newline: "[crash]\n" is 5 + 3 = 8 characters.
    const auto start = at + name.size() + 3;
    // The + 1 keeps the newline that ends the last line of the section. If no blank line follows,
    // find returns npos, the unsigned sum wraps to a huge length, and substr stops at the end of
    // the report.
    return report.substr(start, report.find("\n\n", start) + 1 - start);
}

TEST_F(SupportReportTest, CountsTheDatabaseAndKeepsTheLineStructure) {
    plant_rows();
    ReportSources src{pool, std::nullopt, {}};
    const auto report = build_support_report(src, quiet_env());
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(report.rfind("TARNVIK SUPPORT REPORT\nschema: tarnvik-support-v1\n", 0), 0u);
    EXPECT_NE(report.find("generated_utc: 2026-05-28T20:26:40.123456789+00:00\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("app_version: 1.0.8\nplatform: linux-x86_64\nprivacy: "),
              std::string::npos);
    // The ended memory is missing from the last count: four rows were planted and three are
    // reported.
    EXPECT_EQ(section(report, "database"),
              "status: available\nsessions: 2\nmessages: 3\nactive_memories: 3\n");
    EXPECT_EQ(section(report, "providers"),
              "openai_configured: false\nmoonshot_configured: false\nzai_configured: false\n"
              "opencode_configured: false\nanthropic_configured: false\n"
              "gemini_configured: false\ncustom_provider_count: 0\n"
              "nimbrel_hosted_configured: false\nnimbrel_artifact_configured: false\n");
    EXPECT_EQ(section(report, "gguf"),
              "compiled: true\nbuild_backends: CPU\nmodel_configured: false\nmodel_loaded: "
              "false\nverified: false\nactive_backend: none\ngpu_layers: none\ncontext_size: "
              "none\n");
    EXPECT_EQ(section(report, "crash"), "recorded: false\n");
    // No hardware profile was passed in, which the report states as pending rather than leaving
    // the section out.
    EXPECT_EQ(section(report, "hardware"), "status: probe_pending\n");
    // The last section also ends with a blank line, so a reader can split the report in the same
    // way throughout, as section() does.
    EXPECT_EQ(report.substr(report.size() - 2), "\n\n");
    EXPECT_EQ(report.find('\r'), std::string::npos);
    // The planted memories contain this word. Their number may appear in the report but not their
    // content, and the same goes for the path of the database folder.
    EXPECT_EQ(report.find("lembrança"), std::string::npos);
    EXPECT_EQ(report.find(tmp.path().string()), std::string::npos);
}

TEST_F(SupportReportTest, AnyFailedCountOrNoPoolMakesTheDatabaseUnavailable) {
    plant_rows();
    {
        auto conn = db::pool_checkout(pool);
        // Sessions and messages can still be counted after this. The section must still give up as
        // a whole rather than show some counts and hide the failed one.
        ASSERT_TRUE(raw_connection(*conn).exec_batch("DROP TABLE zuveza_memories").ok());
    }
    const auto without_memories = build_support_report({pool, std::nullopt, {}}, quiet_env());
    EXPECT_EQ(section(without_memories, "database"), "status: unavailable\n");
    // The database's error text stays out of the report.
    EXPECT_EQ(without_memories.find("no such table"), std::string::npos);
    const auto no_pool = build_support_report({std::nullopt, std::nullopt, {}}, quiet_env());
    EXPECT_EQ(section(no_pool, "database"), "status: unavailable\n");
    // A missing pool affects only its own section; the later ones are still written.
    EXPECT_NE(no_pool.find("[hardware]\nstatus: probe_pending\n\n"), std::string::npos);
}

TEST_F(SupportReportTest, NamesFromTheProbeAndTheRuntimeCarryNoSecretAndStayOnOneLine) {
    common::HardwareProfile hw;
    hw.ram_total_mb = 32000;
    hw.ram_available_mb = 20000;
    hw.cpu_cores = 16;
    // One value combines a key, a tab, a bearer token and a line break. The secrets must go, and
    // the rest must stay on a single line so that it cannot pass for another field.
    hw.cpu_brand = std::string("Ryzen 9 ") + kPlantedKey + "\tBearer tok3n-Secr3t-value\n7950X";
    common::Gpu big;
    // Longer than the report allows: 200 characters go in and 160 are expected below.
    big.name = std::string(200, 'G');
    big.vram_mb = 24576;
    big.gguf_backend = "CUDA";
    common::Gpu leaky;
    // This card has no backend set, which the report must show as "unavailable".
    leaky.name = std::string("Radeon api_key=") + kPlantedKey;
    leaky.vram_mb = 8192;
    hw.gpus = {big, leaky};
    auto env = quiet_env();
    env.runtime.active_backend = std::string("Vulkan ") + kPlantedKey;
    env.runtime.model_loaded = "m.gguf";
    env.runtime.gpu_layers = 33;
    env.runtime.context_size = 8192;

    const auto report = build_support_report({std::nullopt, hw, {}}, env);
    EXPECT_EQ(report.find(kPlantedKey), std::string::npos) << report;
    EXPECT_EQ(report.find("tok3n-Secr3t-value"), std::string::npos) << report;
    EXPECT_NE(report.find("cpu: Ryzen 9 "), std::string::npos);
    // The text after the line break survives and still ends the cpu line, so cleaning a value does
    // not cut it at the first break.
    EXPECT_NE(report.find("7950X\n"), std::string::npos);
    EXPECT_EQ(report.find('\t'), std::string::npos);
    // Two of the expected names are built with report_safe_value itself, so this comparison proves
    // the layout and the length limit. That the secrets are gone is proved by the separate
    // searches above.
    EXPECT_EQ(section(report, "hardware"),
              "ram_total_mb: 32000\nram_available_mb: 20000\ncpu_cores: 16\n"
              "cpu: " +
                  report_safe_value(hw.cpu_brand) +
                  "\ngpu_count: 2\n"
                  "gpu_0_name: " +
                  std::string(160, 'G') +
                  "\ngpu_0_vram_mb: 24576\ngpu_0_backend: CUDA\n"
                  "gpu_1_name: " +
                  report_safe_value(leaky.name) +
                  "\ngpu_1_vram_mb: 8192\ngpu_1_backend: unavailable\n");
    EXPECT_NE(report.find("model_loaded: true\n"), std::string::npos);
    EXPECT_NE(report.find("gpu_layers: 33\ncontext_size: 8192\n"), std::string::npos);
    // The name of the loaded model becomes a plain "true"; the file name itself must not appear.
    EXPECT_EQ(report.find("m.gguf"), std::string::npos);
}

TEST_F(SupportReportTest, ACrashFileReportsItsAgeUnlessItLiesInTheFuture) {
    auto env = quiet_env();
    env.logs_dir = tmp / "logs";
    const auto crash = tmp / "logs" / "ultimo-crash.txt";
    write_file(crash, "panic: key sk-never-read\n");
    // Sets both file times to an exact instant, since the age in the report is worked out from the
    // file's time and the fixed clock.
    auto set_mtime = [&](std::chrono::system_clock::time_point t) {
        const auto ns = t.time_since_epoch().count();
        struct timespec times[2];
        // Splits a nanosecond count into the two fields of timespec. For the first call,
        // 1780000000.123456789 s less 90.7 s gives 1779999909 s and 423456789 ns.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
        ASSERT_EQ(::utimensat(AT_FDCWD, crash.c_str(), times, 0), 0);
    };
    // An age of 90.7 s is reported as 90: the fraction is cut, not rounded.
    set_mtime(env.now - 90700ms);
    auto report = build_support_report({std::nullopt, std::nullopt, {}}, env);
    EXPECT_EQ(section(report, "crash"), "recorded: true\nage_seconds: 90\n");
    // Only the existence and age of the crash file are reported, never its text.
    EXPECT_EQ(report.find("sk-never-read"), std::string::npos);
    // The file still exists but is dated 5 s after the clock. Its age would be negative, so it
    // counts as no crash at all.
    set_mtime(env.now + 5s);
    report = build_support_report({std::nullopt, std::nullopt, {}}, env);
    EXPECT_EQ(section(report, "crash"), "recorded: false\n");
}

TEST_F(SupportReportTest, TheSuggestedNameUsesTheUtcTime) {
    // The same instant as in quiet_env without its fraction: 20:26:40 UTC becomes 202640.
    EXPECT_EQ(suggested_report_name(std::chrono::system_clock::time_point(1'780'000'000s)),
              "tarnvik-support-20260528-202640.txt");
}

// The export through the update loop: the chooser answers as the dialog would.
class ReportExportTest : public SupportReportTest {
  protected:
    // Runs one export from the request to the final status, which it returns. The chooser gives
    // the prepared answer and records what it was asked.
    std::optional<std::string> export_with(SaveChoice answer) {
        state::AppState s = ui::testing::bare_state();
        s.pool = pool;
        s.credentials = credentials;
        std::string asked_title, asked_name;
        // The lambda holds references to locals of this function, so the state that owns it must
        // not outlive the call. The state is local too.
        s.services.choose_save_file = [&](std::string_view title, std::string_view name) {
            asked_title = title;
            asked_name = name;
            return answer;
        };
        auto task = app::app_update(s, state::msg::ExportDiagnostics{});
        // Checked before the task is run: the update itself sets the waiting text, in the current
        // interface language.
        EXPECT_EQ(s.diagnostics_status,
                  std::optional<std::string>(std::string(common::tr(
                      {"Escolha onde salvar…", "Choose where to save…", "选择保存位置…"}))));
        // Runs the task here and feeds the resulting messages back into the update, where the
        // final status is set.
        for (auto& m : ui::testing::run_here(std::move(task))) (void)app::app_update(s, m);
        // The dialog title is expected in Portuguese in every test, including those that switch
        // the interface to English.
        EXPECT_EQ(asked_title, "Exportar relatório seguro do Tarnvik");
        EXPECT_EQ(asked_name.rfind("tarnvik-support-", 0), 0u) << asked_name;
        return s.diagnostics_status;
    }
    // Empty unless a test fills it before calling export_with, which copies it into the state.
    common::ProviderCredentials credentials;
};

TEST_F(ReportExportTest, APickedFileIsPrivateAndReplacesWhatWasThere) {
    const auto target = tmp / "reports" / "diag.txt";
    std::string old;
    // About 85,000 bytes, far longer than the report. If the file were overwritten without being
    // cut, the old text would remain after the new end.
    for (int i = 0; i < 5000; ++i) old += "conteúdo antigo ";
    write_file(target, old);
    // The old file is readable by everyone. The 0600 expected below shows that the export does not
    // keep the mode of the file it replaces.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_EQ(export_with({SaveChoice::Kind::Picked, target}),
              std::optional<std::string>("Relatório salvo: diag.txt"));
    const auto text = read_file(target);
    EXPECT_EQ(text.rfind("TARNVIK SUPPORT REPORT\n", 0), 0u);
    EXPECT_EQ(text.find("conteúdo antigo"), std::string::npos);
    EXPECT_EQ(mode_of(target), 0600u);
    // No temporary file is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp / "reports"))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ReportExportTest, ACancelIsNotAFailureButAMissingDialogIs) {
    common::set_ui_language(common::UiLanguage::En);
    // Giving up in the dialog has its own neutral text, while a dialog that cannot open is worded
    // as a failed save.
    EXPECT_EQ(export_with({SaveChoice::Kind::Cancelled, {}}),
              std::optional<std::string>("Export cancelled"));
    common::set_ui_language(common::UiLanguage::Pt);
    EXPECT_EQ(
        export_with({SaveChoice::Kind::CouldNotShow, {}}),
        std::optional<std::string>("Falha ao salvar relatório: não foi possível abrir o diálogo"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "reports"));
}

TEST_F(ReportExportTest, AReadOnlyFolderGivesTheSystemsErrorWithoutThePath) {
    if (::geteuid() == 0) {
        // root writes anyway; a directory at the path fails for everyone
        std::filesystem::create_directories(tmp / "ro" / "diag.txt");
    } else {
        std::filesystem::create_directories(tmp / "ro");
        // Without write permission on the folder no file can be created in it, whether temporary
        // or final.
        ASSERT_EQ(::chmod((tmp / "ro").c_str(), 0555), 0);
    }
    common::set_ui_language(common::UiLanguage::En);
    auto notice = export_with({SaveChoice::Kind::Picked, tmp / "ro" / "diag.txt"});
    ::chmod((tmp / "ro").c_str(), 0755);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("Failed to save report: ", 0), 0u) << *notice;
    // The system's error number is kept for support, but the path is not, since a path can reveal
    // a user name.
    EXPECT_NE(notice->find("(os error "), std::string::npos) << *notice;
    EXPECT_EQ(notice->find(tmp.path().string()), std::string::npos) << *notice;
}

// The real keyring of the test session: a key stored in the vault shows as configured and
// never as itself.
TEST_F(ReportExportTest, AVaultKeyShowsAsConfiguredAndNeverAsItself) {
    ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
    const auto saved_config = envstore::get("XDG_CONFIG_HOME");
    // Points the configuration folder into the temporary one, so that storing a key does not touch
    // the settings of whoever runs the tests.
    envstore::set("XDG_CONFIG_HOME", (tmp / "config").string());
    ASSERT_TRUE(process_security::store_builtin_credential("OPENAI_API_KEY", kPlantedKey).ok());
    // Must be read while the key is in the vault; the next line deletes it again. From here on the
    // key exists only in this fixture field.
    credentials = common::provider_credentials_from_env();
    (void)process_security::delete_builtin_credential("OPENAI_API_KEY");
    // A variable that was not set before is removed again rather than set to an empty value, which
    // is a different state.
    if (saved_config) {
        envstore::set("XDG_CONFIG_HOME", *saved_config);
    } else {
        envstore::unset("XDG_CONFIG_HOME");
    }
    // Waits until the environment is restored, because a fatal assertion leaves the test at once.
    ASSERT_TRUE(credentials.openai_key);

    const auto target = tmp / "out" / "report.txt";
    std::filesystem::create_directories(target.parent_path());
    EXPECT_EQ(export_with({SaveChoice::Kind::Picked, target}),
              std::optional<std::string>("Relatório salvo: report.txt"));
    const auto text = read_file(target);
    // The report says only that a key exists. The searches below confirm that neither its value
    // nor the temporary path was written.
    EXPECT_NE(text.find("openai_configured: true\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(kPlantedKey), std::string::npos);
    EXPECT_EQ(text.find(tmp.path().string()), std::string::npos);
    EXPECT_EQ(mode_of(target), 0600u);
}

}  // namespace
}  // namespace tarnvik::ui::diagnostics
