// The credential store against a real gnome-keyring-daemon (scripts/run_tests.sh starts one
// in a private D-Bus session), and against no secret service at all in a child process.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"
#include "support/held_keyring.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keyring.hpp"

extern char** environ;

namespace tarnvik::process_security {
namespace {

using tarnvik::testing::HeldKeyring;
using tarnvik::testing::read_file;
using tarnvik::testing::wait_keyring_queue;
using tarnvik::testing::write_file;
namespace stdfs = std::filesystem;

// The output of a shell command, or none when it exits non-zero.
std::optional<std::string> run_capture(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// `secret-tool lookup service S username U`: the entry as other clients see it.
std::optional<std::string> secret_tool_lookup(const std::string& service, const std::string& user) {
    return run_capture("secret-tool lookup service '" + service + "' username '" + user +
                       "' 2>/dev/null");
}

// `secret-tool store`: an item another client writes, without this program's schema name.
bool secret_tool_store(const std::string& service, const std::string& user,
                       const std::string& secret) {
    std::string cmd = "printf '%s' '" + secret + "' | secret-tool store --label=other service '" +
                      service + "' username '" + user + "' 2>/dev/null";
    return run_capture(cmd).has_value();
}

// The secrets of every item `secret-tool search --all` finds for the two attributes.
std::vector<std::string> secret_tool_search_all(const std::string& service,
                                                const std::string& user) {
    auto out = run_capture("secret-tool search --all service '" + service + "' username '" + user +
                           "' 2>&1");
    std::vector<std::string> secrets;
    if (!out) return secrets;
    size_t at = 0;
    while ((at = out->find("secret = ", at)) != std::string::npos) {
        at += 9;
        size_t end = out->find('\n', at);
        secrets.push_back(out->substr(at, end == std::string::npos ? end : end - at));
    }
    return secrets;
}

// Every test gets its own service name: test processes run in parallel on one keyring.
class KeyringTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        saved_config_ = envstore::get("XDG_CONFIG_HOME");
        envstore::set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        for (auto n : kManagedSecretNames) {
            saved_.emplace(std::string(n), envstore::get(n));
            envstore::unset(n);
        }
    }
    void TearDown() override {
        if (!tarnvik::testing::has_test_keyring()) return;
        for (auto n : kManagedSecretNames)
            (void)vault_delete("builtin:" + std::string(n), service_);
        for (const auto& r : extra_refs_) (void)vault_delete(r, service_);
        for (auto& [n, v] : saved_) {
            if (v)
                envstore::set(n, *v);
            else
                envstore::unset(n);
        }
        if (saved_config_)
            envstore::set("XDG_CONFIG_HOME", *saved_config_);
        else
            envstore::unset("XDG_CONFIG_HOME");
    }
    stdfs::path env_path() const { return tmp.path() / "config" / "tarnvik-ruvuze" / ".env"; }
    void write_env(const std::string& text) {
        stdfs::create_directories(env_path().parent_path());
        write_file(env_path(), text);
    }
    // The .env loaded the way start-up loads it.
    void load_env() { ASSERT_TRUE(envstore::load_env_file(env_path())); }

    const std::string service_ = "org.tarnvik.Desktop.test-" + new_uuid_v4();
    std::vector<std::string> extra_refs_;
    std::map<std::string, std::optional<std::string>> saved_;
    std::optional<std::string> saved_config_;
};

TEST_F(KeyringTest, EntriesRoundTrip) {
    const std::string ref = "custom-brain:4:" + new_uuid_v4();
    extra_refs_.push_back(ref);
    auto missing = vault_get(ref, service_);
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(vault_set(ref, "  sk-first ", service_));
    auto got = vault_get(ref, service_);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::optional<std::string>("  sk-first "));  // stored unchanged
    EXPECT_EQ(secret_tool_lookup(service_, ref), "  sk-first ");

    const std::string large(16384, 'k');
    ASSERT_TRUE(vault_set(ref, large, service_));  // replaces
    EXPECT_EQ(*vault_get(ref, service_), std::optional<std::string>(large));
    ASSERT_TRUE(vault_set(ref, "çé-漢字", service_));
    EXPECT_EQ(*vault_get(ref, service_), std::optional<std::string>("çé-漢字"));

    // Another service name is another entry.
    auto other = vault_get(ref, service_ + ".other");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());

    ASSERT_TRUE(vault_delete(ref, service_));
    EXPECT_FALSE(vault_get(ref, service_)->has_value());
    EXPECT_FALSE(secret_tool_lookup(service_, ref));
    EXPECT_TRUE(vault_delete(ref, service_)) << "deleting a missing entry succeeds";
}

TEST_F(KeyringTest, BuiltinStoreAndDeleteCleanTheEnvFile) {
    write_env("A=1\nOPENAI_API_KEY=sk-old\n# removido pelo Tarnvik: OPENAI_API_KEY=x\n");
    envstore::set("OPENAI_API_KEY", "sk-old");
    ASSERT_TRUE(store_builtin_credential("OPENAI_API_KEY", "sk-new", service_));
    EXPECT_EQ(load_builtin_credential("OPENAI_API_KEY", service_), "sk-new");
    EXPECT_EQ(read_file(env_path()), "A=1\n");
    EXPECT_FALSE(envstore::is_set("OPENAI_API_KEY"));

    write_env("A=1\nOPENAI_API_KEY=sk-again\n");
    envstore::set("OPENAI_API_KEY", "sk-again");
    ASSERT_TRUE(delete_builtin_credential("OPENAI_API_KEY", service_));
    EXPECT_FALSE(load_builtin_credential("OPENAI_API_KEY", service_));
    EXPECT_EQ(read_file(env_path()), "A=1\n");
    EXPECT_FALSE(envstore::is_set("OPENAI_API_KEY"));
    EXPECT_TRUE(delete_builtin_credential("OPENAI_API_KEY", service_))
        << "no entry left: still fine";
}

// A key found in the .env file moves into the vault and leaves the file and the environment.
TEST_F(KeyringTest, MigrationMovesEnvFileKeysIntoTheVault) {
    write_env("OTHER=1\nOPENAI_API_KEY=sk-test\nHF_TOKEN=hf-test\nANTHROPIC_API_KEY='   '\n");
    envstore::unset("OTHER");
    load_env();
    ASSERT_EQ(envstore::get("OPENAI_API_KEY"), "sk-test");

    auto moved = migrate_builtin_credentials(service_);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(secret_tool_lookup(service_, "builtin:OPENAI_API_KEY"), "sk-test");
    EXPECT_EQ(secret_tool_lookup(service_, "builtin:HF_TOKEN"), "hf-test");
    EXPECT_FALSE(envstore::is_set("OPENAI_API_KEY"));
    EXPECT_FALSE(envstore::is_set("HF_TOKEN"));
    // A blank value is left alone, variable and line.
    EXPECT_EQ(envstore::get("ANTHROPIC_API_KEY"), "   ");
    EXPECT_EQ(read_file(env_path()), "OTHER=1\nANTHROPIC_API_KEY='   '\n");
    EXPECT_FALSE(secret_tool_lookup(service_, "builtin:ANTHROPIC_API_KEY"));
    envstore::unset("OTHER");

    // Nothing left to move.
    envstore::unset("ANTHROPIC_API_KEY");
    auto again = migrate_builtin_credentials(service_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(secret_tool_lookup(service_, "builtin:OPENAI_API_KEY"), "sk-test");
}

// The operator put a new key in the .env file: it replaces the one stored earlier.
TEST_F(KeyringTest, MigrationStoresTheNewerKey) {
    ASSERT_TRUE(vault_set("builtin:OPENAI_API_KEY", "sk-old", service_));
    ASSERT_TRUE(vault_set("builtin:GEMINI_API_KEY", "g-same", service_));
    write_env("OPENAI_API_KEY=sk-new\nGEMINI_API_KEY=g-same\n");
    load_env();
    auto moved = migrate_builtin_credentials(service_);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(load_builtin_credential("OPENAI_API_KEY", service_), "sk-new");
    EXPECT_EQ(load_builtin_credential("GEMINI_API_KEY", service_), "g-same");
    EXPECT_EQ(read_file(env_path()), "\n");
    EXPECT_FALSE(envstore::is_set("OPENAI_API_KEY"));
    EXPECT_FALSE(envstore::is_set("GEMINI_API_KEY"));
}

// An item another client stored under the same attributes is replaced, not shadowed: after
// a store, the quick key entry's or the start-up migration's, one item holds the new key.
TEST_F(KeyringTest, StoreReplacesAnItemAnotherClientWrote) {
    const std::string ref = "builtin:OPENAI_API_KEY";
    ASSERT_TRUE(secret_tool_store(service_, ref, "sk-from-secret-tool"));
    ASSERT_EQ(secret_tool_search_all(service_, ref),
              std::vector<std::string>{"sk-from-secret-tool"});

    ASSERT_TRUE(store_builtin_credential("OPENAI_API_KEY", "sk-quick", service_));
    EXPECT_EQ(load_builtin_credential("OPENAI_API_KEY", service_), "sk-quick");
    EXPECT_EQ(secret_tool_search_all(service_, ref), std::vector<std::string>{"sk-quick"});

    // The same through the migration: a key in .env over one secret-tool wrote.
    ASSERT_TRUE(vault_delete(ref, service_));
    ASSERT_TRUE(secret_tool_store(service_, ref, "sk-old"));
    write_env("OPENAI_API_KEY=sk-new\n");
    load_env();
    auto moved = migrate_builtin_credentials(service_);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 1u);
    EXPECT_EQ(load_builtin_credential("OPENAI_API_KEY", service_), "sk-new");
    EXPECT_EQ(secret_tool_search_all(service_, ref), std::vector<std::string>{"sk-new"});
    EXPECT_EQ(read_file(env_path()), "\n");
}

// The keys are one read of the service's entries: one call of the keyring for every managed
// name. An entry whose secret is not text is its name's failure alone, the keys after it are
// read all the same; of two entries of one name (one written by secret-tool) the read takes
// the one a lookup of that name gives.
TEST_F(KeyringTest, AReadOfTheKeysIsOneCallAndAnEntryNotTextFailsItsNameAlone) {
    ASSERT_TRUE(secret_tool_store(service_, "builtin:OPENAI_API_KEY", "sk-\xff\xfe-not-text"));
    ASSERT_TRUE(store_builtin_credential("ZAI_API_KEY", "zai-key-0123", service_));
    ASSERT_TRUE(store_builtin_credential("PERPLEXITY_API_KEY", "pplx-key-4567", service_));
    ASSERT_TRUE(store_builtin_credential("GEMINI_API_KEY", "gemini-ours", service_));
    ASSERT_TRUE(secret_tool_store(service_, "builtin:GEMINI_API_KEY", "gemini-secret-tool"));
    const auto looked_up = get_builtin_credential("GEMINI_API_KEY", service_);
    ASSERT_TRUE(looked_up && *looked_up);

    std::atomic<int> calls{0};
    set_vault_service_hook([&]() -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    });
    BuiltinKeyReader read(service_);
    for (auto name : kManagedSecretNames) (void)read(name);
    set_vault_service_hook({});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(read.failure(), std::nullopt);
    EXPECT_EQ(read("ZAI_API_KEY"), std::optional<std::string>("zai-key-0123"));
    EXPECT_EQ(read("PERPLEXITY_API_KEY"), std::optional<std::string>("pplx-key-4567"));
    EXPECT_EQ(read("GEMINI_API_KEY"), **looked_up);
    EXPECT_EQ(read("OPENAI_API_KEY"), std::nullopt);
    EXPECT_EQ(read("ANTHROPIC_API_KEY"), std::nullopt);
    const auto& unreadable = read.keys().unreadable;
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].first, "OPENAI_API_KEY");
    EXPECT_EQ(unreadable[0].second,
              "não foi possível ler o cofre do sistema: a credencial guardada não é texto UTF-8");
}

// A read whose caller stopped waiting at the bound is not dropped: when the keyring answers,
// late, its answer goes where the caller said, with the keys stored. Whether the read was the
// call the keyring held or one waiting behind it.
TEST_F(KeyringTest, AReadOfTheKeysAnsweredAfterTheBoundIsHeardLate) {
    ASSERT_TRUE(store_builtin_credential("ZAI_API_KEY", "zai-key-late", service_));
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "waiting behind the held call" : "the held call");
        HeldKeyring keyring(std::nullopt);
        set_keyring_bound(std::chrono::milliseconds(100));
        std::thread ahead;
        if (behind) {
            ahead = std::thread([&] { (void)vault_get("builtin:HF_TOKEN", service_); });
            keyring.wait_reached();
        }
        std::promise<BuiltinKeys> heard;
        auto late = heard.get_future();
        const BuiltinKeys first = read_builtin_keys(
            service_, [&heard](BuiltinKeys keys) { heard.set_value(std::move(keys)); });
        EXPECT_EQ(first.failure,
                  std::optional<std::string>("não foi possível ler o cofre do sistema: o cofre não "
                                             "respondeu a tempo"));
        EXPECT_TRUE(first.keys.empty());
        keyring.release();
        if (ahead.joinable()) ahead.join();
        ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const BuiltinKeys answered = late.get();
        EXPECT_EQ(answered.failure, std::nullopt);
        ASSERT_NE(answered.find("ZAI_API_KEY"), nullptr);
        EXPECT_EQ(*answered.find("ZAI_API_KEY"), "zai-key-late");
    }
}

// A key the vault refuses stays in the .env file for the next start, and leaves the
// environment; the error names the variable, never the value.
TEST_F(KeyringTest, MigrationFailureKeepsTheLine) {
    write_env("ZAI_API_KEY=zai-ok\n");
    load_env();
    envstore::set("MOONSHOT_API_KEY", std::string("moon\tsecret"));  // a tab: refused by the vault
    auto moved = migrate_builtin_credentials(service_);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(),
              "não foi possível migrar 1 credencial(is) para o cofre do sistema: MOONSHOT_API_KEY: "
              "credencial vazia, grande demais ou inválida");
    EXPECT_FALSE(envstore::is_set("MOONSHOT_API_KEY"));
    EXPECT_EQ(load_builtin_credential("ZAI_API_KEY", service_), "zai-ok");
    EXPECT_EQ(read_file(env_path()), "\n");
}

// Four readers asking for the keys while a locked keyring's prompt is open: the prompt is
// raised once, and its cancel ends them all, each with the keyring's answer and none asking
// for its next key (each would raise the prompt again). A read asked afterwards asks again.
TEST_F(KeyringTest, ACancelledPromptEndsEveryReadWaitingForIt) {
    ASSERT_TRUE(store_builtin_credential("OPENAI_API_KEY", "sk-after-the-prompt", service_));
    HeldKeyring keyring(std::string("o cofre está bloqueado"));
    constexpr int kReaders = 4;
    std::atomic<int> ended{0};
    std::vector<std::optional<std::string>> failures(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            BuiltinKeyReader read(service_);
            for (auto name : {"OPENAI_API_KEY", "ZAI_API_KEY", "GEMINI_API_KEY"}) (void)read(name);
            failures[static_cast<size_t>(i)] = read.failure();
            ++ended;
        });
        if (i == 0) keyring.wait_reached();
    }
    wait_keyring_queue(kReaders - 1, ended, kReaders - 1);
    keyring.release();
    for (auto& t : readers) t.join();
    EXPECT_EQ(keyring.calls(), 1);
    for (const auto& f : failures) {
        EXPECT_EQ(f, std::optional<std::string>(
                         "não foi possível ler o cofre do sistema: o cofre está bloqueado"));
    }
    auto again = get_builtin_credential("OPENAI_API_KEY", service_);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<std::string>("sk-after-the-prompt"));
}

// Four reads of one entry asked while the keyring holds the first: one call answers them
// all, each with its own copy of the key.
TEST_F(KeyringTest, ReadsOfOneEntryAskedTogetherAreServedByOneCall) {
    ASSERT_TRUE(store_builtin_credential("OPENAI_API_KEY", "sk-read-once", service_));
    HeldKeyring keyring(std::nullopt);
    constexpr int kReaders = 4;
    std::atomic<int> ended{0};
    std::vector<std::optional<Result<std::optional<std::string>>>> got(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            got[static_cast<size_t>(i)] = get_builtin_credential("OPENAI_API_KEY", service_);
            ++ended;
        });
        if (i == 0) keyring.wait_reached();
    }
    wait_keyring_queue(kReaders - 1, ended, kReaders - 1);
    keyring.release();
    for (auto& t : readers) t.join();
    EXPECT_EQ(keyring.calls(), 1);
    for (const auto& g : got) {
        ASSERT_TRUE(g && *g);
        EXPECT_EQ(**g, std::optional<std::string>("sk-read-once"));
    }
}

// A call the secret service never answers: its caller, and a read waiting behind it, are told
// so once a caller's bound passes, and a write waiting behind it is made by another thread,
// so the key is stored and read back while the first call still hangs.
TEST_F(KeyringTest, ACallTheKeyringNeverAnswersHoldsNoOne) {
    HeldKeyring keyring(std::nullopt);
    set_keyring_bound(std::chrono::hours(1));
    std::optional<Result<std::optional<std::string>>> hung, behind;
    Status written = Ok();
    std::atomic<int> ended{0};
    std::thread hung_read([&] {
        hung = get_builtin_credential("OPENAI_API_KEY", service_);
        ++ended;
    });
    keyring.wait_reached();
    std::thread read_behind([&] {
        behind = get_builtin_credential("ZAI_API_KEY", service_);
        ++ended;
    });
    std::thread write_behind([&] {
        written = store_builtin_credential("GEMINI_API_KEY", "gm-written-behind", service_);
        ++ended;
    });
    wait_keyring_queue(2, ended, 2);
    // A caller whose bound is short: once it passes, the hanging call is left behind.
    set_keyring_bound(std::chrono::milliseconds(50));
    auto late = get_builtin_credential("MOONSHOT_API_KEY", service_);
    for (auto* t : {&hung_read, &read_behind, &write_behind}) t->join();
    const std::string no_answer =
        "não foi possível ler o cofre do sistema: o cofre não respondeu a tempo";
    for (const auto* r : {&late, &*hung, &*behind}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().text(), no_answer);
    }
    EXPECT_TRUE(written) << written.error().text();
    set_keyring_bound(kKeyringBound);
    auto stored = get_builtin_credential("GEMINI_API_KEY", service_);
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, std::optional<std::string>("gm-written-behind"));
    EXPECT_EQ(keyring.calls(), 3);  // the hanging read, the write and the last read
}

// A store that waits on the keyring (its unlock prompt open while the operator types) past the
// read bound is still waited for: a read asked meanwhile ends within its own bound, said as no
// answer, and the store then reports that it stored the key, which is there.
TEST_F(KeyringTest, AStoreWaitedOnPastTheReadBoundIsNotToldItFailed) {
    HeldKeyring keyring(std::nullopt);
    set_keyring_bound(std::chrono::milliseconds(50));
    set_keyring_write_bound(std::chrono::hours(1));
    Status written = Err(Error("not yet"));
    std::thread store(
        [&] { written = store_builtin_credential("GEMINI_API_KEY", "gm-stored-late", service_); });
    keyring.wait_reached();
    auto read = get_builtin_credential("ZAI_API_KEY", service_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(),
              "não foi possível ler o cofre do sistema: o cofre não respondeu a tempo");
    keyring.release();
    store.join();
    EXPECT_TRUE(written) << written.error().text();
    set_keyring_bound(kKeyringBound);
    auto stored = get_builtin_credential("GEMINI_API_KEY", service_);
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, std::optional<std::string>("gm-stored-late"));
}

// The program's own service name: what `secret-tool lookup service org.tarnvik.Desktop
// username builtin:<NAME>` finds after start-up. (Start-up tests move OPENAI_API_KEY under
// this name in parallel on the same keyring, so this one uses a name nobody else touches;
// OPENAI_API_KEY itself is covered under a private service name above.)
TEST_F(KeyringTest, MigrationUnderTheApplicationIdentifier) {
    ASSERT_TRUE(vault_delete("builtin:PERPLEXITY_API_KEY"));
    write_env("PERPLEXITY_API_KEY=pplx-test\n");
    load_env();
    auto moved = migrate_builtin_credentials();
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 1u);
    EXPECT_EQ(secret_tool_lookup("org.tarnvik.Desktop", "builtin:PERPLEXITY_API_KEY"), "pplx-test");
    EXPECT_EQ(load_builtin_credential("PERPLEXITY_API_KEY"), "pplx-test");
    EXPECT_EQ(read_file(env_path()), "\n");
    EXPECT_FALSE(envstore::is_set("PERPLEXITY_API_KEY"));
    EXPECT_TRUE(vault_delete("builtin:PERPLEXITY_API_KEY"));
}

// --- no secret service -----------------------------------------------------------------

constexpr const char* kChildMarker = "TARNVIK_TEST_NO_VAULT_CHILD";

// The checks of the child whose session bus address points nowhere; each failure is
// printed to standard error and makes the child exit with status 1.
int no_service_child_checks() {
    std::vector<std::string> failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    tarnvik::testing::TempDir tmp;
    envstore::set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    auto env_file = tmp.path() / "config" / "tarnvik-ruvuze" / ".env";
    const std::string env_text = "OPENAI_API_KEY=sk-child-secret\nHF_TOKEN=hf-child-secret\nA=1\n";
    write_file(env_file, env_text);
    for (auto n : kManagedSecretNames) envstore::unset(n);
    check(envstore::load_env_file(env_file).ok(), "the .env file loads");

    const std::string unavailable = "cofre do sistema indisponível: ";
    auto starts_unavailable = [&](const Error& e) { return e.text().rfind(unavailable, 0) == 0; };
    auto got = vault_get("builtin:OPENAI_API_KEY");
    check(!got && starts_unavailable(got.error()), "vault_get reports the unavailable vault");
    auto set = vault_set("builtin:OPENAI_API_KEY", "sk-x");
    check(!set && starts_unavailable(set.error()), "vault_set reports the unavailable vault");
    auto del = vault_delete("builtin:OPENAI_API_KEY");
    check(!del && starts_unavailable(del.error()), "vault_delete reports the unavailable vault");
    check(!load_builtin_credential("OPENAI_API_KEY"), "load gives none");
    auto store = store_builtin_credential("OPENAI_API_KEY", "sk-y");
    check(!store && starts_unavailable(store.error()), "store reports the unavailable vault");
    if (got) return 1;

    auto moved = migrate_builtin_credentials();
    check(!moved, "the migration fails");
    if (!moved) {
        const std::string& e = moved.error().text();
        const std::string& cause = got.error().text();
        const std::string expected =
            "não foi possível migrar 2 credencial(is) para o cofre do sistema: "
            "OPENAI_API_KEY: " +
            cause + " · HF_TOKEN: " + cause;
        check(e == expected, "migration error text: got \"" + e + "\"");
        check(e.find("child-secret") == std::string::npos, "no secret in the error");
    }
    check(!envstore::is_set("OPENAI_API_KEY") && !envstore::is_set("HF_TOKEN"),
          "the keys leave the environment");
    check(read_file(env_file) == env_text, "the .env file keeps its lines");
    for (const auto& f : failures)
        std::fprintf(stderr, "no-service child: FAILED: %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}

// The child runs its checks before the test framework starts and exits with their result.
[[maybe_unused]] const bool kNoServiceChild = [] {
    if (envstore::is_set(kChildMarker)) std::_Exit(no_service_child_checks());
    return false;
}();

TEST(CredentialStoreNoService, NoServiceAnswersFast) {
    std::error_code ec;
    auto self = stdfs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    std::vector<std::string> env;
    for (const auto& [k, v] : envstore::snapshot()) {
        if (k == "DBUS_SESSION_BUS_ADDRESS" || k == "DISPLAY" || k == "WAYLAND_DISPLAY") continue;
        env.push_back(k + "=" + v);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tarnvik-no-bus");
    env.push_back(std::string(kChildMarker) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = self.string();
    char* argv[] = {prog.data(), nullptr};

    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // Generous bound that still catches a hang.
    bool ended = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the credential store hung without a secret service";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tarnvik::process_security
