// The whole start-up, seen from outside: the built program runs as a child process with
// an empty data and config folder, the offscreen Qt platform and the window closed as soon
// as it is shown.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/uuid.hpp"
#include "db/brains/new_refs.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/sessions.hpp"
#include "db/sqlite/sqlite.hpp"
#include "desktop/run.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keyring.hpp"
#include "telemetry/child_run.hpp"

namespace fs = std::filesystem;
using namespace tarnvik;
using tarnvik::testing::ChildResult;
using tarnvik::testing::mode_of;
using tarnvik::testing::read_file;
using tarnvik::testing::write_file;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "2026-01-02T03:04:05.123456Z" followed by a blank.
bool starts_with_time_stamp(const std::string& line) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != shape[i])
            return false;
    }
    return true;
}

std::string after_time_stamp(const std::string& line) {
    return line.substr(28);
}

bool has_line(const std::string& text, const std::string& tail) {
    for (const auto& l : lines_of(text)) {
        if (starts_with_time_stamp(l) && after_time_stamp(l) == tail) return true;
    }
    return false;
}

class Startup : public tarnvik::testing::TempDirTest {
  protected:
    fs::path app_dir() const { return tmp / "data/tarnvik-ruvuze"; }
    fs::path db_path() const { return app_dir() / "tarnvik.sqlite"; }
    fs::path logs() const { return app_dir() / "logs"; }
    fs::path env_file() const { return tmp / "config/tarnvik-ruvuze/.env"; }

    std::map<std::string, std::string> base_env() {
        for (const char* d : {"data", "config", "home", "run"}) fs::create_directories(tmp / d);
        fs::permissions(tmp / "run", fs::perms::owner_all);
        std::map<std::string, std::string> env{{"PATH", envstore::get_or_empty("PATH")},
                                               {"HOME", (tmp / "home").string()},
                                               {"XDG_DATA_HOME", (tmp / "data").string()},
                                               {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                               {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"TARNVIK_EXIT_AFTER_SHOW", "1"}};
        // A sanitizer build's program reads the same suppressions as the tests.
        if (auto tsan = envstore::get("TSAN_OPTIONS")) env.emplace("TSAN_OPTIONS", *tsan);
        return env;
    }

    ChildResult start(std::map<std::string, std::string> extra = {{"NO_COLOR", "1"}}) {
        auto env = base_env();
        for (auto& [k, v] : extra) env[k] = v;
        ChildResult r = tarnvik::testing::run_child(
            (tarnvik::testing::binary_dir() / "bin/tarnvik").string(), {}, env);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    db::sqlite::Connection open_db(const fs::path& path) {
        auto c = db::sqlite::Connection::open(path, db::sqlite::kOpenReadWrite);
        if (!c) throw std::runtime_error(c.error().message);
        return std::move(*c);
    }
    std::string query_text(const fs::path& path, const char* sql) {
        auto c = open_db(path);
        auto st = c.prepare(sql);
        if (!st) throw std::runtime_error(st.error().message);
        auto row = st->step();
        if (!row || !*row) return "<no row>";
        return st->column_text(0);
    }
    void exec(const fs::path& path, const std::string& sql) {
        auto c = open_db(path);
        auto r = c.exec_batch(sql);
        if (!r) throw std::runtime_error(r.error().message);
    }
};

}  // namespace

TEST_F(Startup, FirstStartCreatesThePrivateDataFolderDatabaseAndLog) {
    ChildResult r = start({});  // NO_COLOR unset: the terminal is coloured
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;

    EXPECT_EQ(mode_of(app_dir()), 0700u);
    EXPECT_EQ(mode_of(db_path()), 0600u);
    EXPECT_EQ(mode_of(logs()), 0700u);
    EXPECT_EQ(mode_of(logs() / "tarnvik.log"), 0600u);
    EXPECT_EQ(query_text(db_path(), "PRAGMA user_version"), "1");
    EXPECT_EQ(query_text(db_path(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(
        query_text(db_path(), "SELECT value FROM app_settings WHERE key = 'last_app_version'"),
        "1.0.8");

    std::string log = read_file(logs() / "tarnvik.log");
    auto lines = lines_of(log);
    ASSERT_GE(lines.size(), 3u) << log;
    // Logging reports its file first, then start-up begins.
    ASSERT_TRUE(starts_with_time_stamp(lines[0])) << lines[0];
    EXPECT_EQ(
        after_time_stamp(lines[0]),
        " INFO tarnvik_ruvuze_lib::telemetry: Registro em arquivo ativo path=" + logs().string());
    ASSERT_TRUE(starts_with_time_stamp(lines[1])) << lines[1];
    EXPECT_EQ(after_time_stamp(lines[1]),
              " INFO tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik artifact=\"Tarnvik\" "
              "version=\"1.0.8\"");
    EXPECT_TRUE(
        has_line(log,
                 " INFO tarnvik_ruvuze_lib::desktop: Banco de Dados SQLite conectado via pool "
                 "artifact=\"Tarnvik\" path=" +
                     db_path().string()))
        << log;
    // No earlier version: no version line.
    EXPECT_EQ(log.find("Tarnvik atualizado"), std::string::npos);
    EXPECT_EQ(log.find("Versão instalada"), std::string::npos);
    EXPECT_EQ(log.find('\033'), std::string::npos);

    EXPECT_NE(
        r.out.find("Z \033[32m INFO\033[m tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

// SIGTERM, SIGINT and SIGHUP once the window is there end the program as closing its window
// does: the window's close runs and the process exits with status 0, where the signal's
// default action would end it at once.
TEST_F(Startup, TerminationSignalsCloseTheWindowCleanly) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = base_env();
        env.erase("TARNVIK_EXIT_AFTER_SHOW");
        env["NO_COLOR"] = "1";
        // The research worker starts with the window's boot: the window is there.
        const tarnvik::testing::SignalWhen send{
            [](const ChildResult& r) {
                return r.out.find("scriptorium worker: command-loop viva") != std::string::npos;
            },
            c.signal};
        ChildResult r =
            tarnvik::testing::run_child((tarnvik::testing::binary_dir() / "bin/tarnvik").string(),
                                        {}, env, std::chrono::seconds(90), &send);
        ASSERT_FALSE(r.timed_out) << r.out;
        EXPECT_EQ(r.term_signal, 0) << r.out;
        EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
        EXPECT_TRUE(has_line(r.out, std::string(" INFO tarnvik_ruvuze_lib::desktop: ") + c.name +
                                        " recebido: a janela fecha"))
            << r.out;
    }
}

// Before the window there is nothing to store: a signal ends the start-up at once, also
// while it waits for a keyring that does not answer (here a session bus that takes the
// connection and never speaks), by that signal. The keys stay where they were and no copy
// of the .env file is left.
TEST_F(Startup, ASignalBeforeTheWindowEndsTheStartUpAtOnce) {
    const fs::path bus = tmp / "silent-bus";
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(bus.string().size(), sizeof addr.sun_path);
    std::strncpy(addr.sun_path, bus.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    const std::string env_text = "OPENAI_API_KEY=sk-env-file-5678\n";
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(env_file(), env_text);
        auto env = base_env();
        env["NO_COLOR"] = "1";
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus.string();
        const tarnvik::testing::SignalWhen send{[](const ChildResult& r) {
                                                    return r.out.find("Inicializando Tarnvik") !=
                                                           std::string::npos;
                                                },
                                                c.signal};
        ChildResult r =
            tarnvik::testing::run_child((tarnvik::testing::binary_dir() / "bin/tarnvik").string(),
                                        {}, env, std::chrono::seconds(90), &send);
        ASSERT_FALSE(r.timed_out) << r.out;
        EXPECT_EQ(r.term_signal, c.signal) << r.out;
        EXPECT_TRUE(has_line(r.out, std::string(" INFO tarnvik_ruvuze_lib::desktop: ") + c.name +
                                        " recebido durante a inicialização: o processo termina"))
            << r.out;
        // Not held for the keyring's wait, nor for the window.
        EXPECT_EQ(r.out.find("O cofre do sistema não respondeu a tempo"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Banco de Dados SQLite conectado via pool"), std::string::npos);
        EXPECT_EQ(read_file(env_file()), env_text);
        for (const auto& entry : fs::directory_iterator(env_file().parent_path()))
            EXPECT_EQ(entry.path().filename(), ".env") << entry.path();
    }
    ::close(silent);
}

// Started with SIGHUP ignored (nohup, a background job), the program leaves it ignored: a
// hang-up during start-up changes nothing, and the window opens and closes as asked.
TEST_F(Startup, AHangUpIgnoredAtStartStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    auto env = base_env();
    env["NO_COLOR"] = "1";
    const tarnvik::testing::SignalWhen hang_up{[](const ChildResult& r) {
                                                   return r.out.find("Inicializando Tarnvik") !=
                                                          std::string::npos;
                                               },
                                               SIGHUP};
    ChildResult r =
        tarnvik::testing::run_child((tarnvik::testing::binary_dir() / "bin/tarnvik").string(), {},
                                    env, std::chrono::seconds(90), &hang_up);
    ::sigaction(SIGHUP, &before, nullptr);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.term_signal, 0) << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_TRUE(has_line(
        r.out,
        " INFO tarnvik_ruvuze_lib::desktop: SIGHUP ignorado desde o início: continua ignorado"))
        << r.out;
    EXPECT_EQ(r.out.find("SIGHUP recebido"), std::string::npos) << r.out;
}

// The window of a fatal error (another program's SQLite file, a display there) ends on
// SIGTERM as the main window does: the process leaves with the error's status.
TEST_F(Startup, SigtermEndsTheFatalErrorWindow) {
    const fs::path file = tmp / "other.sqlite";
    {
        auto setup = db::sqlite::Connection::open(
            file, db::sqlite::kOpenReadWrite | db::sqlite::kOpenCreate);
        ASSERT_TRUE(setup);
        ASSERT_TRUE(setup->exec_batch("CREATE TABLE invoices (id INTEGER PRIMARY KEY);"));
    }
    auto env = base_env();
    env.erase("TARNVIK_EXIT_AFTER_SHOW");
    env["NO_COLOR"] = "1";
    env["DISPLAY"] = ":0";  // the offscreen platform draws it; the variable says "a desktop"
    env["TARNVIK_DB_PATH"] = file.string();
    const tarnvik::testing::SignalWhen term{[](const ChildResult& r) {
        return r.out.find("Erro fatal mostrado em uma janela") != std::string::npos;
    }};
    ChildResult r =
        tarnvik::testing::run_child((tarnvik::testing::binary_dir() / "bin/tarnvik").string(), {},
                                    env, std::chrono::seconds(30), &term);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.term_signal, 0) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.err << r.out;
    EXPECT_TRUE(
        has_line(r.out, " INFO tarnvik_ruvuze_lib::desktop: SIGTERM recebido: a janela fecha"))
        << r.out;
}

TEST_F(Startup, VersionLinesAcrossRestarts) {
    ASSERT_EQ(start().exit_code, 0);
    struct Case {
        const char* stored;
        const char* line;  // none: no version line at all
    } cases[] = {
        {"v1.0.7", " INFO tarnvik_ruvuze_lib::desktop: Tarnvik atualizado from=1.0.7 para=1.0.8"},
        {"1.0", " INFO tarnvik_ruvuze_lib::desktop: Tarnvik atualizado from=1.0.0 para=1.0.8"},
        {"1.1.0-rc1",
         " WARN tarnvik_ruvuze_lib::desktop: Versão instalada é ANTERIOR à que gravou este banco "
         "from=1.1.0 para=1.0.8"},
        {" 1.0.8 ", nullptr},
        {"1.0.8.1", nullptr},
        {"1.x.8", nullptr},
    };
    for (const auto& c : cases) {
        exec(db_path(), std::string("UPDATE app_settings SET value = '") + c.stored +
                            "' WHERE key = 'last_app_version'");
        ChildResult r = start();
        ASSERT_EQ(r.exit_code, 0) << c.stored << r.err;
        if (c.line != nullptr) {
            EXPECT_TRUE(has_line(r.out, c.line)) << c.stored << "\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("Tarnvik atualizado"), std::string::npos) << c.stored;
            EXPECT_EQ(r.out.find("Versão instalada"), std::string::npos) << c.stored;
        }
        EXPECT_EQ(
            query_text(db_path(), "SELECT value FROM app_settings WHERE key = 'last_app_version'"),
            "1.0.8")
            << c.stored;
    }
}

TEST_F(Startup, NewerSchemaEndsStartUpWithThePoolContextAndNoWindow) {
    ASSERT_EQ(start().exit_code, 0);
    exec(db_path(), "PRAGMA user_version = 2");
    // The cause is the database module's own refusal, exactly as it words it.
    std::string cause;
    {
        auto c = open_db(db_path());
        auto refused = db::open_database(c);
        ASSERT_FALSE(refused);
        cause = refused.error().display();
    }
    ChildResult r = start();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: Falha ao criar o pool de conexões SQLite\n\nCaused by:\n    " + cause + "\n");
    EXPECT_TRUE(
        has_line(r.out,
                 " INFO tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik artifact=\"Tarnvik\" "
                 "version=\"1.0.8\""));
    // Start-up stopped before the pool line and the GUI.
    EXPECT_EQ(r.out.find("Banco de Dados SQLite conectado via pool"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" qt: "), std::string::npos) << r.out;
    EXPECT_EQ(query_text(db_path(), "PRAGMA user_version"), "2");
}

// Another program's SQLite file, or one of a newer release, at the database path ends
// start-up and is left as it was: the same bytes, the same mode, no side files.
TEST_F(Startup, AForeignOrNewerFileIsRefusedAndLeftUntouched) {
    base_env();
    struct Case {
        const char* what;
        const char* setup;
        const char* cause;
    } cases[] = {
        {"another program's tables",
         "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL);"
         "INSERT INTO invoices VALUES (1, 9.5);",
         "este arquivo SQLite não é um banco do Tarnvik (1 tabela(s) de outro programa); aponte "
         "TARNVIK_DB_PATH para outro arquivo"},
        {"a newer release",
         "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "PRAGMA user_version = 2;",
         "este banco foi criado pela versão 2 do schema e este app entende até a 1; instale a "
         "versão mais recente do Tarnvik para abri-lo"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = tmp / ("other" + std::to_string(n++) + ".sqlite");
        {
            auto setup = db::sqlite::Connection::open(
                file, db::sqlite::kOpenReadWrite | db::sqlite::kOpenCreate);
            ASSERT_TRUE(setup);
            ASSERT_TRUE(setup->exec_batch(c.setup));
        }
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
        const std::string before = read_file(file);
        ChildResult r = start({{"NO_COLOR", "1"}, {"TARNVIK_DB_PATH", file.string()}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("Error: Falha ao criar o pool de conexões SQLite\n\nCaused "
                                     "by:\n    ") +
                             c.cause + "\n");
        EXPECT_EQ(read_file(file), before);
        EXPECT_EQ(mode_of(file), 0644u);
        EXPECT_FALSE(fs::exists(file.string() + "-wal"));
        EXPECT_FALSE(fs::exists(file.string() + "-shm"));
        EXPECT_EQ(r.out.find("Banco de Dados SQLite conectado via pool"), std::string::npos);
    }
}

// Every entry of a folder with its size, the digest of its bytes and its mode.
std::map<std::string, std::string> folder_snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string bytes = e.is_regular_file() ? read_file(e.path()) : "<not a file>";
        out[e.path().filename().string()] = std::to_string(bytes.size()) + " bytes, sha256 " +
                                            sha256_hex(bytes) + ", mode " +
                                            std::to_string(mode_of(e.path()));
    }
    return out;
}

// Another program's file at the database path, left by a process that ended without closing
// it: frames of its write-ahead log not yet in the file. Start-up refuses it and leaves the
// file, its "-wal" and "-shm" and its folder byte for byte as they were: no checkpoint, no
// logs folder, no instance lock.
TEST_F(Startup, ARefusedFileItsLogAndItsFolderStayExactlyAsTheyWere) {
    base_env();
    const std::string tables_cause =
        "este arquivo SQLite não é um banco do Tarnvik (1 tabela(s) de outro programa); aponte "
        "TARNVIK_DB_PATH para outro arquivo";
    struct Case {
        const char* what;
        std::vector<std::string> sql;
        bool wal;
        bool keep_shm;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a rollback-journal file",
         {"CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)",
          "INSERT INTO invoices VALUES (1, 9.5)"},
         false,
         false,
         tables_cause},
        {"frames pending in the log, its -shm beside it",
         {"PRAGMA journal_mode = WAL", "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)",
          "INSERT INTO invoices VALUES (1, 9.5)"},
         true,
         true,
         tables_cause},
        {"frames pending in the log, no -shm",
         {"PRAGMA journal_mode = WAL", "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL)",
          "INSERT INTO invoices VALUES (1, 9.5)"},
         true,
         false,
         tables_cause},
        {"another program's mark only in the log",
         {"PRAGMA journal_mode = WAL", "CREATE TABLE sessions (id TEXT)",
          "PRAGMA application_id = 7"},
         true,
         true,
         "este arquivo SQLite pertence a outro programa (application_id 7); aponte "
         "TARNVIK_DB_PATH para outro arquivo"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = tmp / ("foreign" + std::to_string(n++));
        const fs::path file = dir / "other.sqlite";
        write_file(file, "");
        std::vector<std::string> args = {"--no-close", file.string()};
        args.insert(args.end(), c.sql.begin(), c.sql.end());
        ChildResult wrote = tarnvik::testing::run_child(
            (tarnvik::testing::binary_dir() / "bin/tarnvik_sqlite_peer").string(), args, {});
        ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
        ASSERT_EQ(fs::exists(file.string() + "-wal"), c.wal);
        if (c.wal) {
            ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
        }
        if (!c.keep_shm) fs::remove(file.string() + "-shm");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
        const auto before = folder_snapshot(dir);

        ChildResult r = start({{"NO_COLOR", "1"}, {"TARNVIK_DB_PATH", file.string()}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Error: Falha ao criar o pool de conexões SQLite\n\nCaused by:\n    " +
                             c.cause + "\n");
        EXPECT_EQ(folder_snapshot(dir), before);
        EXPECT_FALSE(fs::exists(dir / "logs"));
        EXPECT_FALSE(fs::exists(file.string() + ".instance.lock"));
    }
}

// A folder, or a symbolic link, at the database path is refused by the pool; nothing of ours
// is made beside it: no logs folder, no instance lock.
TEST_F(Startup, AFolderOrALinkAtTheDatabasePathIsRefusedAndNothingGoesBesideIt) {
    base_env();
    ASSERT_EQ(
        start({{"NO_COLOR", "1"}, {"TARNVIK_DB_PATH", (tmp / "ours.sqlite").string()}}).exit_code,
        0);
    struct Case {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& ours);
    } cases[] = {
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"a link to our own database",
         [](const fs::path& at, const fs::path& ours) { fs::create_symlink(ours, at); }},
        {"a dangling link",
         [](const fs::path& at, const fs::path& ours) {
             fs::create_symlink(ours.string() + ".gone", at);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = tmp / ("odd" + std::to_string(n++));
        fs::create_directories(dir);
        const fs::path at = dir / "tarnvik.sqlite";
        c.make(at, tmp / "ours.sqlite");
        ChildResult r = start({{"NO_COLOR", "1"}, {"TARNVIK_DB_PATH", at.string()}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind("Error: Falha ao criar o pool de conexões SQLite\n", 0), 0u) << r.err;
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"tarnvik.sqlite"});
    }
}

// A check killed half-way left its private copy of a refused file under TMPDIR. The next
// start removes it; a copy that a running check still holds (locked), and a link of that
// name, stay as they are.
TEST_F(Startup, APrivateCopyThatAKilledCheckLeftIsRemovedAtTheNextStart) {
    base_env();
    const fs::path tmpdir = tmp / "tmpdir";
    const fs::path stale = tmpdir / "tarnvik-inspect-k1LLed";
    const fs::path held = tmpdir / "tarnvik-inspect-h0Ld3n";
    const fs::path elsewhere = tmp / "elsewhere";
    write_file(stale / "db", "conversas inteiras");
    write_file(stale / "db-wal", "mais conversas");
    write_file(held / "db", "em uso");
    write_file(elsewhere / "keep", "de outro");
    fs::create_directory_symlink(elsewhere, tmpdir / "tarnvik-inspect-l1nk");
    const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    ChildResult r = start({{"NO_COLOR", "1"}, {"TMPDIR", tmpdir.string()}});
    ::close(lock);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(read_file(held / "db"), "em uso");
    EXPECT_TRUE(fs::is_symlink(tmpdir / "tarnvik-inspect-l1nk"));
    EXPECT_EQ(read_file(elsewhere / "keep"), "de outro");
}

// Our own file with a log but without its -shm (a process killed, the index lost) is judged
// on a copy, then opened as ever: everything in its log is still there.
TEST_F(Startup, OurFileWithALogButNoIndexOpensWithItsLog) {
    ASSERT_EQ(start().exit_code, 0);
    ChildResult wrote = tarnvik::testing::run_child(
        (tarnvik::testing::binary_dir() / "bin/tarnvik_sqlite_peer").string(),
        {"--no-close", db_path().string(),
         "INSERT INTO app_settings (key, value) VALUES ('only_in_the_log', 'sim')"},
        {});
    ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
    ASSERT_GT(fs::file_size(db_path().string() + "-wal"), 0u);
    fs::remove(db_path().string() + "-shm");
    ChildResult r = start();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(query_text(db_path(), "SELECT value FROM app_settings WHERE key = 'only_in_the_log'"),
              "sim");
    EXPECT_TRUE(fs::is_regular_file(logs() / "tarnvik.log"));
}

// Started from the desktop nobody reads standard error: with a display the same text is
// also shown in a window (closed at once here), without one it is not.
TEST_F(Startup, AFatalErrorIsShownInAWindowOnlyWhenADisplayIsThere) {
    write_file(tmp / "blocker", "a file where a folder should be");
    const std::string path = (tmp / "blocker/sub/tarnvik.sqlite").string();
    const std::string shown =
        " INFO tarnvik_ruvuze_lib::desktop: Erro fatal mostrado em uma janela";
    struct Case {
        std::map<std::string, std::string> display;
        bool window;
    } cases[] = {
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> extra = c.display;
        extra["NO_COLOR"] = "1";
        extra["TARNVIK_DB_PATH"] = path;
        ChildResult r = start(extra);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(
            r.err.rfind("Error: Falha ao resolver o caminho do banco SQLite\n\nCaused by:\n", 0),
            0u)
            << r.err;
        EXPECT_EQ(has_line(r.out, shown), c.window) << r.out;
    }
}

TEST_F(Startup, UnresolvableDatabasePathEndsStartUp) {
    write_file(tmp / "blocker", "a file where a folder should be");
    ChildResult r = start(
        {{"NO_COLOR", "1"}, {"TARNVIK_DB_PATH", (tmp / "blocker/sub/tarnvik.sqlite").string()}});
    EXPECT_EQ(r.exit_code, 1);
    const std::string head =
        "Error: Falha ao resolver o caminho do banco SQLite\n\nCaused by:\n    ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 4u) << r.err;
    // The same path gave no logs folder either: terminal only, with the warning.
    EXPECT_TRUE(
        has_line(r.out,
                 " WARN tarnvik_ruvuze_lib::telemetry: Sem registro em arquivo: diretório de dados "
                 "indisponível"))
        << r.out;
    EXPECT_EQ(r.out.find("Banco de Dados SQLite conectado"), std::string::npos);
}

TEST_F(Startup, ToolkitThatCannotStartEndsWithTheGuiContext) {
    ChildResult r = start({{"NO_COLOR", "1"}, {"QT_QPA_PLATFORM", "nenhuma-plataforma"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Error: Falha ao iniciar a interface nativa\n\nCaused by:\n    ", 0), 0u)
        << r.err;
    // Qt's own messages went to the log under the target "qt".
    EXPECT_NE(r.out.find(" WARN qt: Could not find the Qt platform plugin"), std::string::npos)
        << r.out;
    // The database was ready before the toolkit was asked to start.
    EXPECT_NE(r.out.find("Banco de Dados SQLite conectado via pool"), std::string::npos);
    EXPECT_FALSE(fs::exists(logs() / "ultimo-crash.txt"));
}

TEST_F(Startup, EnvFileFillsTheEnvironmentWithoutOverridingIt) {
    base_env();
    fs::create_directories(env_file().parent_path());
    fs::path from_env = tmp / "env.sqlite";
    fs::path from_file = tmp / "dotenv.sqlite";
    // NO_COLOR comes from the file; TARNVIK_DB_PATH is set in both and the environment wins.
    write_file(env_file(),
               "# configuração\nNO_COLOR=1\nTARNVIK_DB_PATH=" + from_file.string() + "\n");
    ChildResult r = start({{"TARNVIK_DB_PATH", from_env.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(from_env));
    EXPECT_FALSE(fs::exists(from_file));
}

// A rewrite of .env killed before its rename left a whole copy of the file beside it, a
// provider key in it. The next start removes that copy, and reads the file itself as ever.
TEST_F(Startup, ACopyOfTheEnvFileThatAKilledRewriteLeftIsRemovedAtTheNextStart) {
    base_env();
    const fs::path other = tmp / "other.sqlite";
    write_file(env_file(), "TARNVIK_DB_PATH=" + other.string() + "\n");
    const fs::path copy = env_file().parent_path() / ("..env.tmp-" + new_uuid_v4());
    write_file(copy, "TARNVIK_DB_PATH=" + other.string() + "\nOPENAI_API_KEY=sk-left-by-a-kill\n");
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    ChildResult r = start();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(other));  // the .env was read after the copy went
    for (const auto& e : fs::directory_iterator(env_file().parent_path()))
        EXPECT_EQ(read_file(e.path()).find("sk-left-by-a-kill"), std::string::npos) << e.path();
}

TEST_F(Startup, EnvFileStopsAtTheFirstBadLineSilently) {
    base_env();
    fs::create_directories(env_file().parent_path());
    fs::path late = tmp / "late.sqlite";
    write_file(env_file(),
               "NO_COLOR=1\nTARNVIK_LOG=warn e mais\nTARNVIK_DB_PATH=" + late.string() + "\n");
    ChildResult r = start({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);  // the line before the bad one applied
    EXPECT_NE(r.out.find("Inicializando Tarnvik"), std::string::npos);  // the bad line did not
    EXPECT_FALSE(fs::exists(late));                                     // nor the lines after it
    EXPECT_TRUE(fs::exists(db_path()));
    EXPECT_EQ(r.out.find(".env"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// A .env start-up cannot take at all (a FIFO, or past 1 MiB) is not dropped without a word:
// the log says it, the window opens (and says it too, see the boot test).
TEST_F(Startup, AnEnvFileThatIsAFifoOrTooLargeIsSaid) {
    base_env();
    fs::create_directories(env_file().parent_path());
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        const char* cause;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         ".env precisa ser arquivo regular"},
        {"past 1 MiB",
         [](const fs::path& p) { write_file(p, "NO_COLOR=1\n" + std::string(1048576, '#')); },
         ".env excede o limite de 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(env_file());
        c.make(env_file());
        ChildResult r = start({{"NO_COLOR", "1"}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(
            has_line(r.out, std::string(" WARN tarnvik_ruvuze_lib::desktop: Carregamento do .env "
                                        "interrompido error=") +
                                c.cause))
            << r.out;
    }
}

TEST_F(Startup, UnsafeLogFileLeavesTheTerminalOnly) {
    fs::create_directories(logs());
    write_file(tmp / "elsewhere.log", "não é o log\n");
    fs::create_symlink(tmp / "elsewhere.log", logs() / "tarnvik.log");
    ChildResult r = start();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(tmp / "elsewhere.log"), "não é o log\n");
    EXPECT_TRUE(fs::is_symlink(logs() / "tarnvik.log"));
    EXPECT_NE(r.out.find("Inicializando Tarnvik"), std::string::npos);
    // Neither the file line nor the no-folder warning.
    EXPECT_EQ(r.out.find("Registro em arquivo ativo"), std::string::npos);
    EXPECT_EQ(r.out.find("Sem registro em arquivo"), std::string::npos);
}

TEST_F(Startup, ALogFileAlreadyPastTheThresholdRotatesOnTheFirstLine) {
    fs::create_directories(logs());
    write_file(logs() / "tarnvik.log", "");
    ASSERT_EQ(::truncate((logs() / "tarnvik.log").c_str(), 9 * 1024 * 1024), 0);
    ASSERT_EQ(start().exit_code, 0);
    EXPECT_EQ(fs::file_size(logs() / "tarnvik.log.1"), 9u * 1024 * 1024);
    std::string log = read_file(logs() / "tarnvik.log");
    EXPECT_LT(log.size(), 64u * 1024);
    EXPECT_NE(log.find("Inicializando Tarnvik"), std::string::npos);
}

namespace {
constexpr const char* kInsertPlainBrain =
    "INSERT INTO custom_brains (name, base_url, model, api_key, created_at, updated_at) "
    "VALUES ('local', 'http://127.0.0.1:9/v1', 'm', 'sk-custom-plain-key', 1, 1)";
}  // namespace

TEST_F(Startup, KeyMovesThatFailAreLoggedAndTheWindowStillOpens) {
    ASSERT_EQ(start().exit_code, 0);
    exec(db_path(), kInsertPlainBrain);
    // No secret service to reach.
    ChildResult r = start({{"NO_COLOR", "1"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
                           {"OPENAI_API_KEY", "sk-env-key-123"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string log = read_file(logs() / "tarnvik.log");
    for (const std::string& out : {r.out, log}) {
        EXPECT_NE(out.find("ERROR tarnvik_ruvuze_lib::desktop: Migração de credenciais built-in "
                           "incompleta error="),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("ERROR tarnvik_ruvuze_lib::desktop: Migração de credenciais custom "
                           "incompleta error="),
                  std::string::npos);
        EXPECT_NE(out.find("Banco de Dados SQLite conectado via pool"), std::string::npos);
        EXPECT_EQ(out.find("sk-env-key-123"), std::string::npos);
        EXPECT_EQ(out.find("sk-custom-plain-key"), std::string::npos);
        // Said once, and in the window's notice: the keys cannot be used.
        EXPECT_NE(out.find(" WARN tarnvik_ruvuze_lib::desktop: Cofre do sistema indisponível: as "
                           "chaves de provedores ficam sem uso error=cofre do sistema "
                           "indisponível: "),
                  std::string::npos)
            << out;
    }
    // Nothing was lost: the plain key stays where it was until a move succeeds.
    EXPECT_EQ(query_text(db_path(), "SELECT api_key FROM custom_brains"), "sk-custom-plain-key");
}

TEST_F(Startup, KeysMoveIntoTheSecretService) {
    ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
    ASSERT_EQ(start().exit_code, 0);
    exec(db_path(), kInsertPlainBrain);
    ChildResult r =
        start({{"NO_COLOR", "1"},
               {"DBUS_SESSION_BUS_ADDRESS", envstore::get_or_empty("DBUS_SESSION_BUS_ADDRESS")},
               {"OPENAI_API_KEY", "sk-env-key-123"}});
    // The process ended without closing its connections: no byte of the moved key is left in
    // the file or its side files (read before a connection of ours closes and checkpoints).
    for (const char* side : {"", "-wal", "-shm"}) {
        const fs::path f = db_path().string() + side;
        if (fs::exists(f)) {
            EXPECT_EQ(read_file(f).find("sk-custom-plain-key"), std::string::npos) << f;
        }
    }
    std::string ref = query_text(db_path(), "SELECT secret_ref FROM custom_brains");
    // The test keyring is shared: leave no entry of the program's own service behind.
    (void)process_security::vault_delete("builtin:OPENAI_API_KEY");
    if (!ref.empty()) (void)process_security::vault_delete(ref);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        has_line(r.out,
                 " INFO tarnvik_ruvuze_lib::desktop: Credenciais legadas migradas para o cofre do "
                 "sistema count=1"))
        << r.out;
    EXPECT_TRUE(
        has_line(r.out,
                 " INFO tarnvik_ruvuze_lib::desktop: Credenciais custom migradas para o cofre do "
                 "sistema count=1"))
        << r.out;
    EXPECT_EQ(query_text(db_path(), "SELECT api_key FROM custom_brains"), "");
    EXPECT_EQ(r.out.find("sk-env-key-123"), std::string::npos);
    EXPECT_EQ(r.out.find("Cofre do sistema indisponível"), std::string::npos);
}

// A brain save killed before its row landed left its keyring entry, the typed key in it.
// A copy of the database taken meanwhile (a backup, a trial profile) cannot tell that save
// from one still waiting on the keyring: started, it leaves the entry. The database's own
// next start removes it before the window opens; a provider key stays.
TEST_F(Startup, ACustomBrainEntryThatNamesNoBrainIsRemovedAtStart) {
    ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
    ASSERT_EQ(start().exit_code, 0);
    // A save of this database recorded its entry, wrote it and was killed before its row.
    const std::string orphan = "custom-brain:1:" + new_uuid_v4();
    {
        auto c = open_db(db_path());
        ASSERT_TRUE(db::brains::record_new_ref(c, orphan));
    }
    ASSERT_TRUE(process_security::vault_set(orphan, "sk-typed-before-the-kill"));
    ASSERT_TRUE(process_security::vault_set("builtin:ZAI_API_KEY", "zai-stays"));
    // Another database's brain on the same keyring: never recorded here, so it stays.
    const std::string other = "custom-brain:2:" + new_uuid_v4();
    ASSERT_TRUE(process_security::vault_set(other, "sk-of-another-database"));
    const fs::path copy = tmp / "trial/tarnvik.sqlite";
    fs::create_directories(copy.parent_path());
    fs::permissions(copy.parent_path(), fs::perms::owner_all);
    fs::copy_file(db_path(), copy);
    ASSERT_EQ(query_text(copy, "SELECT COUNT(*) FROM custom_brain_new_refs"), "1");
    const std::map<std::string, std::string> env = {
        {"NO_COLOR", "1"},
        {"DBUS_SESSION_BUS_ADDRESS", envstore::get_or_empty("DBUS_SESSION_BUS_ADDRESS")}};
    auto with_copy = env;
    with_copy["TARNVIK_DB_PATH"] = copy.string();
    ChildResult copied = start(with_copy);
    auto after_copy = process_security::vault_get(orphan);
    ChildResult r = start(env);
    auto left = process_security::vault_get(orphan);
    auto provider = process_security::vault_get("builtin:ZAI_API_KEY");
    auto others = process_security::vault_get(other);
    (void)process_security::vault_delete(orphan);
    (void)process_security::vault_delete("builtin:ZAI_API_KEY");
    (void)process_security::vault_delete(other);
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    ASSERT_TRUE(after_copy);
    EXPECT_EQ(*after_copy, std::optional<std::string>("sk-typed-before-the-kill"));
    EXPECT_EQ(copied.out.find("Credenciais custom órfãs removidas"), std::string::npos)
        << copied.out;
    EXPECT_EQ(query_text(copy, "SELECT COUNT(*) FROM custom_brain_new_refs"), "0");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->has_value());
    ASSERT_TRUE(provider);
    EXPECT_EQ(*provider, std::optional<std::string>("zai-stays"));
    ASSERT_TRUE(others);
    EXPECT_EQ(*others, std::optional<std::string>("sk-of-another-database"));
    EXPECT_TRUE(has_line(r.out,
                         " INFO tarnvik_ruvuze_lib::desktop: Credenciais custom órfãs removidas "
                         "do cofre do sistema count=1"))
        << r.out;
    EXPECT_EQ(r.out.find("sk-typed-before-the-kill"), std::string::npos);
}

TEST_F(Startup, ASecondInstanceIsRefusedAndTheFirstKeepsItsData) {
    ASSERT_EQ(start().exit_code, 0);
    // This process plays the first instance, holding the database as start-up does.
    auto first = desktop::prepare_database(db_path());
    ASSERT_TRUE(first) << first.error().display_chain();
    ChildResult r = start();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Falha ao criar o pool de conexões SQLite\n\nCaused by:\n    o banco " +
                         db_path().string() +
                         " já está aberto por outra instância do Tarnvik; feche-a antes de abrir "
                         "outra\n");
    EXPECT_EQ(r.out.find("Banco de Dados SQLite conectado via pool"), std::string::npos);

    auto conn = db::pool_checkout(first->pool);
    ASSERT_TRUE(conn);
    auto session = db::insert_session(*conn, "conversa", "conclave");
    ASSERT_TRUE(session);
    ASSERT_TRUE(db::insert_message(*conn, *session, "user", std::nullopt, "pergunta"));
    ChildResult read = tarnvik::testing::run_child(
        (tarnvik::testing::binary_dir() / "bin/tarnvik_sqlite_peer").string(),
        {db_path().string(), "SELECT content FROM messages"}, {});
    EXPECT_EQ(read.out, "pergunta\n") << read.err;
}

// Every start on a prepared file, none with an error line: the pool's connections wait for
// each other instead of failing on the lock of the one that opened first.
TEST_F(Startup, CleanStartsLogNoError) {
    ASSERT_EQ(start().exit_code, 0);
    for (int i = 0; i < 5; ++i) {
        ChildResult r = start();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find(" ERROR "), std::string::npos) << r.out;
    }
}

// A data folder reached through a symbolic link (a home on another disk).
TEST_F(Startup, ADataFolderBehindASymbolicLinkOpens) {
    base_env();
    fs::create_directories(tmp / "other-disk/share");
    fs::create_symlink(tmp / "other-disk/share", tmp / "linked-share");
    ChildResult r = start({{"NO_COLOR", "1"}, {"XDG_DATA_HOME", (tmp / "linked-share").string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_TRUE(fs::is_regular_file(tmp / "other-disk/share/tarnvik-ruvuze/tarnvik.sqlite"));
    EXPECT_EQ(mode_of(tmp / "other-disk/share/tarnvik-ruvuze/tarnvik.sqlite"), 0600u);
}

// A .env whose substitutions double from line to line: start-up stops reading it at the
// bound, says so, and opens the window.
TEST_F(Startup, EnvSubstitutionPastItsBoundIsLoggedAndStartUpGoesOn) {
    base_env();
    fs::create_directories(env_file().parent_path());
    std::string text = "NO_COLOR=1\nV0=" + std::string(64, 'v') + "\n";
    for (int i = 1; i <= 40; ++i)
        text += "V" + std::to_string(i) + "=${V" + std::to_string(i - 1) + "}${V" +
                std::to_string(i - 1) + "}\n";
    write_file(env_file(), text);
    ChildResult r = start({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);  // the lines before the bound applied
    EXPECT_TRUE(has_line(r.out,
                         " WARN tarnvik_ruvuze_lib::desktop: Carregamento do .env interrompido "
                         "error=linha 17 do .env: o valor substituído passa de 1 MiB; o "
                         "carregamento parou aqui"))
        << r.out;
}
