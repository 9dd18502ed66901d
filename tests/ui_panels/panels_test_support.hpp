#pragma once
// Helpers of the panels' tests: a panels state on a real SQLite file, a private config and
// data folder (so `.env` is a temp file), the environment restored afterwards, and running
// a task's jobs on the test's own thread.
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keyring.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::panels::testing {

namespace pm = panels::panels_msg;

// One service name per test process: CTest runs the cases of this file side by side, and a
// shared name lets one case's teardown delete another's keys.
inline const std::string kVaultService = "org.tarnvik.Test.Panels." + std::to_string(::getpid());

class PanelsTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        keep("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        keep("XDG_DATA_HOME", (tmp.path() / "data").string());
        for (auto name : {"OPENAI_MODEL", "NIMBREL_ARTIFACT_DIR", "TARNVIK_GGUF_MODEL",
                          "VQ_OPENCODE_MODEL", "MOONSHOT_MODEL", "ANTHROPIC_MODEL"}) {
            keep_unset(name);
        }
        s.pool = pool;
        // A service name of its own: other test programs use the application's in parallel.
        s.vault_service = std::string(kVaultService);
    }
    void TearDown() override {
        if (keyring()) {
            for (auto name : process_security::kManagedSecretNames) {
                (void)process_security::delete_builtin_credential(name, kVaultService);
            }
        }
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                envstore::set(it->first, *it->second);
            } else {
                envstore::unset(it->first);
            }
        }
    }

    static bool keyring() { return tarnvik::testing::has_test_keyring(); }

    void keep(const std::string& name, const std::string& value) {
        saved_.emplace_back(name, envstore::get(name));
        envstore::set(name, value);
    }
    void keep_unset(const std::string& name) {
        saved_.emplace_back(name, envstore::get(name));
        envstore::unset(name);
    }

    std::filesystem::path env_file() const {
        return tmp.path() / "config" / "tarnvik-ruvuze" / ".env";
    }
    std::string env_text() const {
        return std::filesystem::exists(env_file()) ? tarnvik::testing::read_file(env_file()) : "";
    }

    // Runs every job of the task here, in order.
    static std::vector<PanelsMessage> run_here(PanelsTask task) {
        std::vector<PanelsMessage> out;
        for (auto& job : task.jobs()) {
            if (auto m = runtime::run_job<PanelsMessage>(job)) out.push_back(std::move(*m));
        }
        return out;
    }
    // Applies one message; its requests of the shell join `shell_requests`; its task is returned.
    PanelsTask apply(PanelsMessage m) {
        auto update = panels_update(s, std::move(m));
        for (auto& r : update.requests) {
            if (std::holds_alternative<shell::ReadKeysAgain>(r)) read_keys_again();
            shell_requests.push_back(std::move(r));
        }
        return std::move(update.task);
    }
    // What the window does for ReadKeysAgain, as far as the cards go: one read of the keys,
    // of which the cards take their share.
    void read_keys_again() {
        process_security::BuiltinKeyReader read(s.vault_service);
        show_stored_keys(s, [&read](std::string_view name) { return read(name); });
        stores_read(s);
    }
    // Runs the task and feeds its messages back into the update, as the window does.
    void settle(PanelsTask task) {
        for (auto& m : run_here(std::move(task))) settle(apply(std::move(m)));
    }
    // The setting outcomes told to the shell among `shell_requests`.
    std::vector<shell::SettingWriteOutcome> setting_outcomes() const {
        std::vector<shell::SettingWriteOutcome> out;
        for (const auto& r : shell_requests)
            if (const auto* o = std::get_if<shell::SettingWriteOutcome>(&r)) out.push_back(*o);
        return out;
    }

    // What the updates `apply` made asked of the shell, in order.
    std::vector<shell::ShellRequest> shell_requests;

    db::DbPool pool = ui::testing::open_test_pool(tmp.path() / "tarnvik.sqlite");
    PanelsState s;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarnvik::ui::panels::testing
