// Custom brains on a real SQLite file, with their secrets in the real test keyring.
#include "db/brains/brains.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keyring.hpp"

namespace tarnvik::db::brains {
namespace {

namespace ps = process_security;
namespace stdfs = std::filesystem;

DbPool open_pool(const stdfs::path& file) {
    auto pool = DbPool::builder(file).build();
    if (!pool) throw std::runtime_error("pool: " + pool.error().display());
    return std::move(*pool);
}

DbConn checkout(const DbPool& pool) {
    auto c = pool_checkout(pool);
    if (!c) throw std::runtime_error("checkout: " + c.error().display());
    return std::move(*c);
}

int64_t count(sqlite::Connection& c, const char* sql) {
    auto st = c.prepare(sql);
    if (!st || !*st->step()) return -1;
    return st->column_int64(0);
}

std::string text_of(sqlite::Connection& c, const std::string& sql, int64_t id) {
    auto st = c.prepare(sql);
    if (!st) return "<prepare failed>";
    (void)st->bind_all(id);
    auto row = st->step();
    if (!row || !*row) return "<no row>";
    return st->column_text(0);
}

std::string ref_of(sqlite::Connection& c, int64_t id) {
    return text_of(c, "SELECT secret_ref FROM custom_brains WHERE id = ?1", id);
}

class BrainsTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        pool_.emplace(open_pool(tmp / "tarnvik.sqlite"));
        conn_.emplace(checkout(*pool_));
        log::install(log::Filter::default_filter(), {sink_});
    }
    void TearDown() override {
        log::uninstall();
        if (!conn_) return;
        // Remove every entry the rows point to.
        auto st = db().prepare("SELECT secret_ref FROM custom_brains WHERE secret_ref != ''");
        std::vector<std::string> refs = made_refs_;
        if (st) {
            while (*st->step()) refs.push_back(st->column_text(0));
        }
        for (const auto& r : refs) (void)ps::vault_delete(r, service_);
    }
    sqlite::Connection& db() { return raw_connection(*conn_); }

    Result<int64_t> upsert(std::optional<int64_t> id, std::string_view name, std::string_view url,
                           std::string_view model, std::optional<std::string_view> secret,
                           std::string_view auth = kAuthApiKey) {
        return upsert_custom_brain(*conn_, id, name, url, model, secret, auth, service_);
    }
    std::vector<CustomBrain> list() {
        auto r = list_custom_brains(*conn_, service_);
        EXPECT_TRUE(r) << r.error().text();
        return r ? *r : std::vector<CustomBrain>{};
    }

    const std::string service_ = "org.tarnvik.Desktop.test-" + new_uuid_v4();
    std::optional<DbPool> pool_;
    std::optional<DbConn> conn_;
    std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>();
    std::vector<std::string> made_refs_;
};

// A keyring that waits (locked, its unlock prompt open; here a hook that blocks until
// released) holds no lock on the database: while a save or a delete waits there, a chat
// turn is stored on another connection, and the operation still ends as it would have.
TEST_F(BrainsTest, AKeyringThatWaitsHoldsNoLockOnTheDatabase) {
    {
        auto schema = checkout(*pool_);
        ASSERT_TRUE(open_database(schema));
    }
    ASSERT_TRUE(migrate_custom_brain_keys_to_vault(*conn_, service_));  // creates the table
    struct Case {
        const char* what;
        bool stored_first;
        std::function<Status(std::optional<int64_t>)> run;
        std::function<void(int64_t)> check;
    } cases[] = {
        {"a new brain", false,
         [this](std::optional<int64_t>) -> Status {
             auto id = upsert(std::nullopt, "Novo", "https://remote.example.com/v1", "m", "k-new");
             if (!id) return Err(std::move(id).error());
             return Ok();
         },
         [this](int64_t) {
             auto brains = list();
             ASSERT_EQ(brains.size(), 1u);
             EXPECT_EQ(brains[0].name, "Novo");
             EXPECT_EQ(brains[0].api_key, "k-new");
         }},
        {"a new secret for a stored brain", true,
         [this](std::optional<int64_t> id) -> Status {
             auto saved = upsert(id, "Velho", "https://remote.example.com/v1", "m", "k-new");
             if (!saved) return Err(std::move(saved).error());
             return Ok();
         },
         [this](int64_t id) {
             auto brains = list();
             ASSERT_EQ(brains.size(), 1u);
             EXPECT_EQ(brains[0].id, id);
             EXPECT_EQ(brains[0].api_key, "k-new");
         }},
        {"a deleted brain", true,
         [this](std::optional<int64_t> id) -> Status {
             return delete_custom_brain(*conn_, *id, service_);
         },
         [this](int64_t) { EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM custom_brains"), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db().exec_batch("DELETE FROM custom_brains"));
        std::optional<int64_t> id;
        std::string first_ref;
        if (c.stored_first) {
            auto made =
                upsert(std::nullopt, "Velho", "https://remote.example.com/v1", "m", "k-old");
            ASSERT_TRUE(made);
            id = *made;
            first_ref = ref_of(db(), *id);
        }
        auto reached = std::make_shared<std::latch>(1);
        auto unlocked = std::make_shared<std::latch>(1);
        auto first = std::make_shared<std::atomic<bool>>(true);
        ps::set_vault_call_hook([reached, unlocked, first] {
            if (!first->exchange(false)) return;
            reached->count_down();
            unlocked->wait();
        });
        std::atomic<bool> finished{false};
        Status result = Ok();
        std::thread op([&] {
            result = c.run(id);
            finished = true;
        });
        reached->wait();

        auto other = checkout(*pool_);
        auto session = insert_session(other, "Turno", "chat");
        EXPECT_TRUE(session) << session.error().display();
        if (session) {
            EXPECT_TRUE(insert_message(other, *session, "user", std::nullopt, "olá"));
            EXPECT_TRUE(insert_message(other, *session, "assistant", std::nullopt, "oi"));
        }
        EXPECT_FALSE(finished.load());  // the keyring still waits

        unlocked->count_down();
        op.join();
        ps::set_vault_call_hook({});
        EXPECT_TRUE(result) << result.error().text();
        c.check(id.value_or(0));
        EXPECT_EQ(count(raw_connection(other), "SELECT COUNT(*) FROM messages"), 2);
        ASSERT_TRUE(raw_connection(other).exec_batch("DELETE FROM messages"));
        // The entry the row pointed to before is gone whatever the operation was.
        if (!first_ref.empty()) {
            auto left = ps::vault_get(first_ref, service_);
            ASSERT_TRUE(left);
            EXPECT_FALSE(*left);
        }
    }
}

// Rows of an older release: no secret_ref column, keys in plain text.
TEST_F(BrainsTest, LegacyPlainKeysMoveIntoTheVault) {
    ASSERT_TRUE(db().exec_batch(
        "CREATE TABLE custom_brains (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " base_url TEXT NOT NULL, model TEXT NOT NULL, api_key TEXT NOT NULL DEFAULT '',"
        " auth_kind TEXT NOT NULL DEFAULT 'api_key', created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL);"
        "INSERT INTO custom_brains (name, base_url, model, api_key, created_at, updated_at)"
        " VALUES ('Legacy', 'https://API.Example.com/v1/', 'm1', 'sk-legacy-1', 1, 1),"
        "        ('Local', 'http://127.0.0.1:8080', 'm2', '', 1, 1);"));

    auto moved = migrate_custom_brain_keys_to_vault(*conn_, service_);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 1u);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM custom_brains WHERE api_key != ''"), 0);
    const std::string ref = ref_of(db(), 1);
    EXPECT_TRUE(ps::is_custom_brain_secret_ref(1, ref)) << ref;
    EXPECT_EQ(ref.rfind("custom-brain:1:", 0), 0u);
    EXPECT_EQ(ref_of(db(), 2), "");

    auto brains = list();
    ASSERT_EQ(brains.size(), 2u);
    EXPECT_EQ(brains[0].name, "Legacy");
    EXPECT_EQ(brains[0].api_key, "sk-legacy-1");
    EXPECT_EQ(brains[0].base_url, "https://api.example.com/v1");
    EXPECT_EQ(brains[0].secret_ref, ref);
    EXPECT_EQ(brains[1].api_key, "");
    EXPECT_EQ(brains[1].base_url, "http://127.0.0.1:8080");

    // A plain key that appears again (an older release wrote it) reuses the row's reference.
    ASSERT_TRUE(db().execute("UPDATE custom_brains SET api_key = 'sk-legacy-2' WHERE id = 1"));
    brains = list();
    ASSERT_EQ(brains.size(), 2u);
    EXPECT_EQ(brains[0].api_key, "sk-legacy-2");
    EXPECT_EQ(ref_of(db(), 1), ref);
    EXPECT_FALSE(sink_->contains("sk-legacy"));
}

// A moved key leaves no byte behind in the database file or its side files, as they are
// when the process ends without closing its connections (a normal stop).
TEST_F(BrainsTest, AMovedKeyLeavesNoByteInTheDatabaseFiles) {
    const stdfs::path file = tmp / "moved.sqlite";
    const std::string key = "sk-moved-key-7Q3ZP9XK2W";
    DbPool pool = open_pool(file);
    DbConn conn = checkout(pool);
    ASSERT_TRUE(open_database(conn));
    sqlite::Connection& c = raw_connection(conn);
    // An older release's row, already copied into the file itself.
    ASSERT_TRUE(c.exec_batch(
        "CREATE TABLE custom_brains (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " base_url TEXT NOT NULL, model TEXT NOT NULL, api_key TEXT NOT NULL DEFAULT '',"
        " auth_kind TEXT NOT NULL DEFAULT 'api_key', created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL);"));
    ASSERT_TRUE(c.execute(
        "INSERT INTO custom_brains (name, base_url, model, api_key, created_at, updated_at)"
        " VALUES ('Legacy', 'https://api.example.com/v1', 'm1', ?1, 1, 1)",
        key));
    ASSERT_TRUE(c.exec_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_NE(tarnvik::testing::read_file(file).find(key), std::string::npos);

    auto moved = migrate_custom_brain_keys_to_vault(conn, service_);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(*moved, 1u);
    made_refs_.push_back(ref_of(c, 1));
    EXPECT_EQ(*ps::vault_get(made_refs_.back(), service_), std::optional<std::string>(key));
    for (const char* side : {"", "-wal", "-shm"}) {
        const stdfs::path f = file.string() + side;
        if (!stdfs::exists(f)) continue;
        EXPECT_EQ(tarnvik::testing::read_file(f).find(key), std::string::npos) << f;
    }
}

TEST_F(BrainsTest, SavedBrainsRoundTripWithTheirSecretInTheVault) {
    auto id = upsert(std::nullopt, "  Minha API ", "https://api.example.com/v1/", " gpt-x ",
                     "  tok-1  ", kAuthOauthToken);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(text_of(db(), "SELECT base_url FROM custom_brains WHERE id = ?1", *id),
              "https://api.example.com/v1");
    EXPECT_EQ(text_of(db(), "SELECT api_key FROM custom_brains WHERE id = ?1", *id), "");
    const std::string ref = ref_of(db(), *id);
    EXPECT_TRUE(ps::is_custom_brain_secret_ref(*id, ref));
    EXPECT_EQ(*ps::vault_get(ref, service_), std::optional<std::string>("  tok-1  "));

    auto brains = list();
    ASSERT_EQ(brains.size(), 1u);
    EXPECT_EQ(brains[0].id, *id);
    EXPECT_EQ(brains[0].name, "Minha API");
    EXPECT_EQ(brains[0].model, "gpt-x");
    EXPECT_EQ(brains[0].api_key, "  tok-1  ");
    EXPECT_EQ(brains[0].auth_kind, "oauth_token");

    // A new secret gets a new reference; the old entry goes.
    auto again = upsert(*id, "Minha API", "https://api.example.com/v2", "gpt-x", "tok-2");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *id);
    const std::string ref2 = ref_of(db(), *id);
    EXPECT_NE(ref2, ref);
    EXPECT_FALSE(ps::vault_get(ref, service_)->has_value());
    EXPECT_EQ(list().at(0).api_key, "tok-2");

    // Only the name changes: the reference stays, and its entry must still exist.
    ASSERT_TRUE(upsert(*id, "Renamed", "https://api.example.com/v2", "gpt-x", "   "));
    EXPECT_EQ(ref_of(db(), *id), ref2);
    ASSERT_TRUE(ps::vault_delete(ref2, service_));
    auto orphan = upsert(*id, "Renamed again", "https://api.example.com/v2", "gpt-x", std::nullopt);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "endpoint remoto exige chave ou token");
    EXPECT_EQ(text_of(db(), "SELECT name FROM custom_brains WHERE id = ?1", *id), "Renamed");

    ASSERT_TRUE(delete_custom_brain(*conn_, *id, service_));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM custom_brains"), 0);
    EXPECT_TRUE(delete_custom_brain(*conn_, 999, service_)) << "a missing id is no error";
    EXPECT_FALSE(sink_->contains("tok-"));
}

TEST_F(BrainsTest, CredentialRulesOfEndpoints) {
    // Remote without a secret (a secret of blanks is none): refused, no row left.
    for (std::optional<std::string_view> secret :
         {std::optional<std::string_view>(), std::optional<std::string_view>("   ")}) {
        auto r = upsert(std::nullopt, "R", "https://remote.example.com", "m", secret);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "endpoint remoto exige chave ou token");
    }
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM custom_brains"), 0);

    // Unencrypted loopback without a secret: fine, empty reference.
    auto local = upsert(std::nullopt, "L", "http://127.0.0.1:8080", "m", std::nullopt);
    ASSERT_TRUE(local) << local.error().text();
    EXPECT_EQ(ref_of(db(), *local), "");

    // Another port is another origin: the secret must be typed again, also when there was none.
    auto moved = upsert(*local, "L", "http://127.0.0.1:9090", "m", std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "trocar o host exige redigitar a chave ou token");
    auto with_key = upsert(*local, "L", "http://127.0.0.1:9090", "m", "k-local");
    ASSERT_TRUE(with_key) << with_key.error().text();
    EXPECT_EQ(list().at(0).api_key, "k-local");
    // The same origin with another path and the explicit default port needs nothing new.
    auto remote = upsert(std::nullopt, "R", "https://remote.example.com/a", "m", "k-remote");
    ASSERT_TRUE(remote);
    EXPECT_TRUE(upsert(*remote, "R", "https://remote.example.com:443/b/", "m", std::nullopt));
    auto other_host = upsert(*remote, "R", "https://other.example.com/b", "m", std::nullopt);
    ASSERT_FALSE(other_host);
    EXPECT_EQ(other_host.error().text(), "trocar o host exige redigitar a chave ou token");

    struct Case {
        std::optional<int64_t> id;
        std::string name, url, model, auth, error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "N", "https://a.example.com", "m", "bearer",
         "tipo de autenticação inválido"},
        {std::nullopt, "   ", "https://a.example.com", "m", "api_key", "nome ou modelo inválido"},
        {std::nullopt, "N", "https://a.example.com", "", "api_key", "nome ou modelo inválido"},
        {std::nullopt, "N\tX", "https://a.example.com", "m", "api_key", "nome ou modelo inválido"},
        {std::nullopt, "N", "https://a.example.com", "m\u0085x", "api_key",
         "nome ou modelo inválido"},
        {std::nullopt, "N", "http://192.168.0.2", "m", "api_key",
         "HTTP só é permitido em loopback exato"},
        {std::nullopt, "N", "https://a.example.com/?q", "m", "api_key",
         "endpoint base não pode conter query ou fragmento"},
        {4242, "N", "https://a.example.com", "m", "api_key", "brain custom não encontrado"},
    };
    for (const auto& c : cases) {
        auto r = upsert(c.id, c.name, c.url, c.model, "k", c.auth);
        ASSERT_FALSE(r) << c.error << " / " << c.name << " / " << c.url;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM custom_brains"), 2);
}

TEST_F(BrainsTest, ListingOrderAndDisabledRows) {
    const std::string u1 = new_uuid_v4();
    ASSERT_TRUE(upsert(std::nullopt, "probe", "http://localhost:1", "m",
                       std::nullopt));  // creates the table
    ASSERT_TRUE(db().exec_batch("DELETE FROM custom_brains"));
    const std::string sql =
        "INSERT INTO custom_brains (id, name, base_url, model, secret_ref, created_at, updated_at) "
        "VALUES"
        " (3, 'three', 'http://localhost:3', 'm', '', 1, 1),"
        " (1, 'one', 'http://localhost:1/', 'm', '', 1, 1),"
        " (2, 'two', 'http://LOCALHOST:2', 'm', '', 1, 1),"
        " (5, 'bad ref', 'http://localhost:5', 'm', 'custom-brain:4:" +
        u1 +
        "', 1, 1),"
        " (6, 'bad url', 'http://10.0.0.1', 'm', '', 1, 1),"
        " (7, 'missing entry', 'https://x.example.com', 'm', 'custom-brain:7:" +
        u1 + "', 1, 1)";
    ASSERT_TRUE(db().exec_batch(sql));
    auto brains = list();
    ASSERT_EQ(brains.size(), 4u);
    EXPECT_EQ(brains[0].name, "one");
    EXPECT_EQ(brains[1].name, "two");
    EXPECT_EQ(brains[1].base_url, "http://localhost:2");
    EXPECT_EQ(brains[2].name, "three");
    EXPECT_EQ(brains[3].name, "missing entry");
    EXPECT_EQ(brains[3].api_key, "");
    EXPECT_TRUE(
        sink_->contains("custom brain has an invalid vault reference and was disabled brain_id=5"));
    EXPECT_TRUE(
        sink_->contains("custom brain has an invalid endpoint and was disabled brain_id=6"));
    // A hidden row stays in the table; an edit on loopback without a secret mends it.
    ASSERT_TRUE(upsert(5, "bad ref", "http://localhost:5", "m", std::nullopt));
    EXPECT_EQ(ref_of(db(), 5), "");
    EXPECT_EQ(list().size(), 5u);
}

// --- with the secret service gone ------------------------------------------------------

constexpr const char* kChildDb = "TARNVIK_TEST_BRAINS_CHILD_DB";

// In a child with no session bus: listing and deleting a brain with a secret fail with the
// credential store's text, and the row stays.
int no_vault_child(const std::string& db_file) {
    std::vector<std::string> failures;
    {
        auto pool = open_pool(db_file);
        auto conn = checkout(pool);
        auto listed = list_custom_brains(conn);
        if (listed || listed.error().text().rfind("cofre do sistema indisponível: ", 0) != 0) {
            failures.push_back("listing should fail with the vault's text");
        }
        auto deleted = delete_custom_brain(conn, 1);
        if (deleted || deleted.error().text().rfind("cofre do sistema indisponível: ", 0) != 0) {
            failures.push_back("delete should fail with the vault's text");
        }
        if (count(raw_connection(conn), "SELECT COUNT(*) FROM custom_brains WHERE id = 1") != 1) {
            failures.push_back("the row must stay");
        }
    }
    for (const auto& f : failures) std::fprintf(stderr, "no-vault child: FAILED: %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}

[[maybe_unused]] const bool kNoVaultChild = [] {
    if (auto file = envstore::get(kChildDb)) std::_Exit(no_vault_child(*file));
    return false;
}();

// --- a save killed between its keyring write and its row ---------------------------------

constexpr const char* kKilledSaveDb = "TARNVIK_TEST_BRAINS_KILLED_SAVE_DB";
constexpr const char* kKilledSaveService = "TARNVIK_TEST_BRAINS_KILLED_SAVE_SERVICE";
constexpr const char* kKilledSaveId = "TARNVIK_TEST_BRAINS_KILLED_SAVE_ID";

// Saves a brain with a typed key and ends the process at the keyring call after the key's
// write: the entry is stored, the row never lands. The id, when set, saves that brain.
[[noreturn]] void killed_save_child(const std::string& db_file) {
    auto pool = open_pool(db_file);
    auto conn = checkout(pool);
    auto calls = std::make_shared<std::atomic<int>>(0);
    ps::set_vault_call_hook([calls] {
        if (calls->fetch_add(1) == 1) std::_Exit(0);
    });
    std::optional<int64_t> id;
    if (auto text = envstore::get(kKilledSaveId)) id = std::stoll(*text);
    auto saved = upsert_custom_brain(conn, id, "Remota", "https://remote.example.com/v1", "m",
                                     "sk-typed-before-the-kill", kAuthApiKey,
                                     envstore::get_or_empty(kKilledSaveService));
    // The save was not killed where it should have been.
    std::fprintf(stderr, "killed-save child: not killed: %s\n",
                 saved ? "saved" : saved.error().display_chain().c_str());
    std::_Exit(3);
}

// Run once the program is up (the module's statics are built by then), before any test.
struct KilledSaveChild : ::testing::Environment {
    explicit KilledSaveChild(std::string db_file) : file(std::move(db_file)) {}
    void SetUp() override { killed_save_child(file); }
    std::string file;
};

[[maybe_unused]] const bool kKilledSaveChild = [] {
    if (auto file = envstore::get(kKilledSaveDb))
        ::testing::AddGlobalTestEnvironment(new KilledSaveChild(*file));
    return false;
}();

// Runs the test binary as a child with `extra` added to its environment and the variables
// named in `drop` left out; its exit status, or none when it could not start, did not exit
// of itself, or had not ended within a minute (then it is killed).
std::optional<int> run_self(const std::vector<std::string>& extra,
                            std::initializer_list<std::string_view> drop = {}) {
    std::vector<std::string> env;
    for (const auto& [k, v] : envstore::snapshot()) {
        if (std::find(drop.begin(), drop.end(), k) == drop.end()) env.push_back(k + "=" + v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = stdfs::read_symlink("/proc/self/exe").string();
    char* argv[] = {prog.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return std::nullopt;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(60)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::vector<std::string> custom_refs_in(const std::string& service) {
    std::vector<std::string> out;
    auto refs = ps::vault_references(service);
    EXPECT_TRUE(refs) << refs.error().text();
    if (!refs) return out;
    for (const auto& r : *refs) {
        if (r.rfind("custom-brain:", 0) == 0) out.push_back(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

constexpr const char* kCountRecords = "SELECT COUNT(*) FROM custom_brain_new_refs";

// How a copy of the database is made: its file and write-ahead log as cp takes them (a
// backup of the folder, a trial profile), or SQLite's own copy of the content.
enum class CopyKind { Files, VacuumInto };

void copy_database(sqlite::Connection& from, const stdfs::path& source, const stdfs::path& to,
                   CopyKind kind) {
    if (kind == CopyKind::VacuumInto) {
        auto r = from.execute("VACUUM INTO ?1", to.string());
        ASSERT_TRUE(r) << r.error().message;
        return;
    }
    stdfs::copy_file(source, to);
    const stdfs::path wal = source.string() + "-wal";
    if (stdfs::exists(wal)) stdfs::copy_file(wal, to.string() + "-wal");
}

// Saves killed before their rows landed (a new brain, then a new key for a stored one)
// leave entries holding the typed keys. The clean-up removes exactly those: the stored
// brain's entry, provider keys and entries of any other form stay.
TEST_F(BrainsTest, EntriesThatASaveKilledBeforeItsRowLeftAreRemoved) {
    auto kept = upsert(std::nullopt, "Guardada", "https://kept.example.com/v1", "m", "sk-kept");
    ASSERT_TRUE(kept) << kept.error().text();
    const std::string kept_ref = ref_of(db(), *kept);
    // Another database on the same keyring names its brains' entries in the same form.
    const std::string other_db_ref = "custom-brain:99:123e4567-e89b-42d3-a456-426614174000";
    made_refs_ = {"builtin:OPENAI_API_KEY", "custom-brain:7:not-a-uuid", "outra-coisa",
                  other_db_ref};
    for (const auto& r : made_refs_) ASSERT_TRUE(ps::vault_set(r, "fica", service_));

    const std::string file = (tmp / "tarnvik.sqlite").string();
    for (const std::optional<int64_t> id : {std::optional<int64_t>(), std::optional(*kept)}) {
        std::vector<std::string> extra = {std::string(kKilledSaveDb) + "=" + file,
                                          std::string(kKilledSaveService) + "=" + service_};
        if (id) extra.push_back(std::string(kKilledSaveId) + "=" + std::to_string(*id));
        ASSERT_EQ(run_self(extra), std::optional<int>(0));
    }
    auto left = custom_refs_in(service_);
    // The stored brain's, two left by the kills, the odd one, the other database's.
    ASSERT_EQ(left.size(), 5u);
    for (const auto& r : left) made_refs_.push_back(r);
    EXPECT_EQ(ref_of(db(), *kept), kept_ref);

    // A copy of the database cannot tell a save of its original that was killed from one
    // that still waits on the keyring: it removes nothing.
    {
        const stdfs::path copy = tmp / "copia.sqlite";
        copy_database(db(), file, copy, CopyKind::Files);
        auto copy_pool = open_pool(copy);
        auto copy_conn = checkout(copy_pool);
        ASSERT_EQ(count(raw_connection(copy_conn), kCountRecords), 2);
        auto by_copy = remove_orphan_custom_brain_entries(copy_conn, service_);
        ASSERT_TRUE(by_copy) << by_copy.error().text();
        EXPECT_EQ(*by_copy, 0u);
        EXPECT_EQ(custom_refs_in(service_), left);
    }
    // The file whose saves were killed removes what they left.
    auto removed = remove_orphan_custom_brain_entries(*conn_, service_);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, 2u);
    std::vector<std::string> stay = {"custom-brain:7:not-a-uuid", kept_ref, other_db_ref};
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(custom_refs_in(service_), stay);
    EXPECT_EQ(*ps::vault_get(kept_ref, service_), std::optional<std::string>("sk-kept"));
    for (const std::string r : {"builtin:OPENAI_API_KEY", "outra-coisa", other_db_ref.c_str()})
        EXPECT_EQ(*ps::vault_get(r, service_), std::optional<std::string>("fica")) << r;
    EXPECT_EQ(list().at(0).api_key, "sk-kept");

    // Stopped (start-up no longer waits: the window may be saving), it removes nothing.
    ASSERT_EQ(run_self({std::string(kKilledSaveDb) + "=" + file,
                        std::string(kKilledSaveService) + "=" + service_}),
              std::optional<int>(0));
    std::atomic<bool> stop{true};
    auto stopped = remove_orphan_custom_brain_entries(*conn_, service_, &stop);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0u);
    EXPECT_EQ(custom_refs_in(service_).size(), 4u);
    for (const auto& r : custom_refs_in(service_)) made_refs_.push_back(r);
    // The next start that is not stopped removes what the stopped one left.
    auto later = remove_orphan_custom_brain_entries(*conn_, service_);
    ASSERT_TRUE(later) << later.error().text();
    EXPECT_EQ(*later, 1u);
}

// A copy of the database (a backup, a trial profile) taken while a save waits on the keyring
// holds the save's record and no row naming its entry. Started, the copy leaves that entry
// alone and forgets the record: the original's new brain keeps its key.
TEST_F(BrainsTest, ACopyTakenWhileASaveWaitsLeavesTheOriginalsEntry) {
    const stdfs::path original = tmp / "tarnvik.sqlite";
    ASSERT_TRUE(migrate_custom_brain_keys_to_vault(*conn_, service_));  // creates the tables
    const struct {
        const char* what;
        CopyKind kind;
    } cases[] = {{"a copy of the files", CopyKind::Files},
                 {"a copy through SQLite", CopyKind::VacuumInto}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const stdfs::path copy = tmp / ("copia-" + std::to_string(n++) + ".sqlite");
        auto reached = std::make_shared<std::latch>(1);
        auto released = std::make_shared<std::latch>(1);
        auto first = std::make_shared<std::atomic<bool>>(true);
        ps::set_vault_call_hook([reached, released, first] {
            if (!first->exchange(false)) return;
            reached->count_down();
            released->wait();
        });
        Result<int64_t> saved = Err(Error("not run"));
        std::thread save([&] {
            saved = upsert(std::nullopt, "Nova", "https://remote.example.com/v1", "m", "sk-nova");
        });
        reached->wait();  // recorded, its entry not yet written
        {
            auto other = checkout(*pool_);
            copy_database(raw_connection(other), original, copy, c.kind);
        }
        released->count_down();
        save.join();
        ps::set_vault_call_hook({});
        ASSERT_TRUE(saved) << saved.error().text();
        const std::string ref = ref_of(db(), *saved);

        auto copy_pool = open_pool(copy);
        auto copy_conn = checkout(copy_pool);
        ASSERT_EQ(count(raw_connection(copy_conn), kCountRecords), 1);
        EXPECT_EQ(ref_of(raw_connection(copy_conn), *saved), "<no row>");
        auto by_copy = remove_orphan_custom_brain_entries(copy_conn, service_);
        ASSERT_TRUE(by_copy) << by_copy.error().text();
        EXPECT_EQ(*by_copy, 0u);
        EXPECT_EQ(*ps::vault_get(ref, service_), std::optional<std::string>("sk-nova"));
        EXPECT_EQ(count(raw_connection(copy_conn), kCountRecords), 0);

        // The original's own start finds its row naming the entry.
        auto by_original = remove_orphan_custom_brain_entries(*conn_, service_);
        ASSERT_TRUE(by_original) << by_original.error().text();
        EXPECT_EQ(*by_original, 0u);
        const auto brains = list();
        const auto it = std::find_if(brains.begin(), brains.end(),
                                     [&](const CustomBrain& b) { return b.id == *saved; });
        ASSERT_NE(it, brains.end());
        EXPECT_EQ(it->api_key, "sk-nova");
    }
}

TEST_F(BrainsTest, VaultFailureKeepsTheRow) {
    auto id = upsert(std::nullopt, "R", "https://remote.example.com", "m", "k-keep");
    ASSERT_TRUE(id);
    ASSERT_EQ(*id, 1);
    const std::string ref = ref_of(db(), 1);
    conn_.reset();

    const auto status = run_self({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tarnvik-no-bus",
                                  std::string(kChildDb) + "=" + (tmp / "tarnvik.sqlite").string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(status);  // it ended of itself
    EXPECT_EQ(*status, 0);

    conn_.emplace(checkout(*pool_));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM custom_brains"), 1);
    EXPECT_EQ(ref_of(db(), 1), ref);
}

}  // namespace
}  // namespace tarnvik::db::brains
