/*
 * Exercises the writing, loading, locating and masking of a .env file against real files in a
 * temporary folder. The functions that take a name find the file through XDG_CONFIG_HOME, so the
 * fixture redirects that variable and the tests then work on the path env_path() gives. The
 * process environment is shared state: writing a name also sets it, removing it also unsets it,
 * and loading leaves a name alone that is already set. Tests therefore save the variables they
 * touch, clear them before a load, and compare both the file's bytes and the environment
 * afterwards.
 */
#include "envstore/dotenv/dotenv.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::envstore {
namespace {

using tarnvik::testing::mode_of;
using tarnvik::testing::read_file;
using tarnvik::testing::TempDir;
using tarnvik::testing::write_file;
namespace stdfs = std::filesystem;

// Restores the named variables when the test ends.
class EnvGuard {
  public:
    // Reads the values at construction, so a guard has to be made before the test changes
    // anything. A name given twice does no harm: emplace keeps the first entry.
    explicit EnvGuard(std::vector<std::string> names) {
        for (auto& n : names) saved_.emplace(n, get(n));
    }
    // A variable that was not set is unset again instead of being set to an empty string, since
    // the loader treats those two states differently.
    ~EnvGuard() {
        for (auto& [n, v] : saved_) {
            if (v) {
                set(n, *v);
            } else {
                unset(n);
            }
        }
    }

  private:
    // nullopt records that the variable was not set; an empty string is a value of its own.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The heading set_env_value puts above an entry it appends. The tests compare whole files, so it
// must match byte for byte, dash and accents included.
const std::string kHeaderB = "# B — gravado pelo Tarnvik (Brains/Configurações)";

// Points the configuration directory at a temp dir, so the .env is tmp/config/tarnvik-ruvuze/.env.
class DotenvTest : public tarnvik::testing::TempDirTest {
  protected:
    // gtest calls this after the fixture is constructed, so guard_ already holds the values that
    // are overwritten here.
    void SetUp() override {
        set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        // A name already in the environment wins over the file, so a value inherited from the
        // shell would hide what a test loads.
        for (const char* n : {"A", "B", "E", "K", "LATER", "NASTY", "X"}) unset(n);
    }
    // Only builds the path. A test that writes the file directly has to create the folder first.
    stdfs::path env_path() const { return tmp.path() / "config" / "tarnvik-ruvuze" / ".env"; }

    // Being a member, it restores the variables when the fixture is destroyed, also after a failed
    // ASSERT has left the test body early.
    EnvGuard guard_{{"XDG_CONFIG_HOME", "HOME", "A", "B", "C", "D", "E", "K", "LATER", "NASTY", "X",
                     "OPENAI_API_KEY"}};
};

TEST_F(DotenvTest, SetRewritesTheFileLineByLine) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: no file
        std::string name, value, after;
    };
    // An appended entry gets a blank line and its heading first, and a last line without LF is
    // ended before that: "A=1" becomes "A=1", an empty line, the heading, "B=2". From an empty or
    // missing file the result starts with the blank line. A name that is already there is replaced
    // in place and gets no heading.
    const std::vector<Case> cases = {
        {"append after the last line", "A=1", "B", "2", "A=1\n\n" + kHeaderB + "\nB=2\n"},
        {"missing file is created", std::nullopt, "B", "2", "\n" + kHeaderB + "\nB=2\n"},
        {"first entry replaced, later ones and markers dropped",
         "K=1\n# a comment\nK=2\n# removido pelo Tarnvik: K=old\n", "K", "3", "K=3\n# a comment\n"},
        // The loader reads these as K too: the first is replaced in place, so the new value
        // is the one loaded, and the later ones go.
        {"indented and exported lines are the name's", " K=1\nA=1\nexport K=1\n", "K", "2",
         "K=2\nA=1\n"},
        {"blanks around = and a quote over lines", "A=1\nK = 'a\nb'\nB=2\nK\t=3\n", "K", "4",
         "A=1\nK=4\nB=2\n"},
        {"CR LF comes back as LF", "A=1\r\nK=1\r\n", "K", "2", "A=1\nK=2\n"},
        {"empty value", "", "E", "", "\n# E — gravado pelo Tarnvik (Brains/Configurações)\nE=\n"},
        {"case-sensitive and prefix-safe", "KK=1\nk=1\n", "K", "v",
         "KK=1\nk=1\n\n# K — gravado pelo Tarnvik (Brains/Configurações)\nK=v\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the file the case before it left; removing a missing file is no
        // error.
        stdfs::remove(env_path());
        if (c.before) {
            stdfs::create_directories(env_path().parent_path());
            write_file(env_path(), *c.before);
        }
        ASSERT_TRUE(set_env_value(c.name, c.value)) << c.what;
        EXPECT_EQ(read_file(env_path()), c.after);
        // One call changes both places: the file for the next start and the environment of the
        // running process.
        EXPECT_EQ(get(c.name), c.value);
        EXPECT_EQ(mode_of(env_path()), 0600u);
    }
    // create_directories made this folder with the mode the umask allows, usually wider than 0700,
    // so the narrowing comes from set_env_value.
    EXPECT_EQ(mode_of(env_path().parent_path()), 0700u);
}

TEST_F(DotenvTest, SetLogsTheNameButNeverTheValue) {
    // The test keeps its own shared pointer, so the captured records can still be read after the
    // log is uninstalled.
    auto sink = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {sink});
    // Neither the folder nor the file exists yet at this point; set_env_value creates both.
    ASSERT_TRUE(set_env_value("B", "very-private-value"));
    log::uninstall();
    EXPECT_TRUE(sink->contains("Chave B atualizada no .env (valor não logado)"));
    EXPECT_FALSE(sink->contains("very-private-value"));
}

TEST_F(DotenvTest, RefusalsLeaveFileAndEnvironmentAlone) {
    stdfs::create_directories(env_path().parent_path());
    write_file(env_path(), "A=1\nOPENAI_API_KEY=sk-old\n");
    set("A", "1");
    struct Case {
        std::string name, value, error;
    };
    // The literal "\xc3\x87" is split from "A" because a hex escape takes in every hex digit that
    // follows, and A is one. The value with a NUL is given its length, 3, since a std::string made
    // from a plain literal would end at "x". HF_TOKEN is refused although the file does not hold
    // it: credentials are recognised by name.
    const std::vector<Case> sets = {
        {"", "x", "nome de variável inválido"},
        {"1ABC", "x", "nome de variável inválido"},
        {"A-B", "x", "nome de variável inválido"},
        {"\xc3\x87"
         "A",
         "x", "nome de variável inválido"},
        {"A.B", "x", "nome de variável inválido"},
        {"A", "x\ny", "valor não pode conter quebra de linha"},
        {"A", "x\ry", "valor não pode conter quebra de linha"},
        {"A", std::string("x\0y", 3), "valor contém bytes inválidos"},
        {"A", "x\xff", "valor contém bytes inválidos"},
        {"OPENAI_API_KEY", "sk-new", "credenciais devem ser gravadas no cofre do sistema"},
        {"HF_TOKEN", "hf", "credenciais devem ser gravadas no cofre do sistema"},
    };
    for (const auto& c : sets) {
        auto r = set_env_value(c.name, c.value);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
    // Removal through this function is refused for a credential too, with its own message;
    // rewrite_env_without_key is the call that takes such a name out of the file.
    auto r = remove_env_value("OPENAI_API_KEY");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "credenciais devem ser removidas pelo cofre do sistema");
    r = remove_env_value("9X");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "nome de variável inválido");
    // Checked once after the whole series, so a single refused call that wrote to the file would
    // show here.
    EXPECT_EQ(read_file(env_path()), "A=1\nOPENAI_API_KEY=sk-old\n");
    EXPECT_EQ(get("A"), "1");
    // A leading underscore is allowed, even as the whole name, while the digit that starts "1ABC"
    // and "9X" is not.
    EXPECT_TRUE(is_valid_env_name("_abc123"));
    EXPECT_TRUE(is_valid_env_name("_"));
}

TEST_F(DotenvTest, RemoveAndRewriteDropTheNameAndUnsetIt) {
    set("K", "1");
    ASSERT_TRUE(remove_env_value("K"));  // missing file: created holding one LF
    EXPECT_EQ(read_file(env_path()), "\n");
    EXPECT_FALSE(is_set("K"));

    // The marker line goes with the entries because it carries an old value in clear. "# K note"
    // is an ordinary comment that merely mentions the name, so it stays.
    write_file(env_path(), "A=1\r\nK=2\n# removido pelo Tarnvik: K=2\nK=3\n# K note\n");
    set("K", "3");
    ASSERT_TRUE(rewrite_env_without_key("K"));
    EXPECT_EQ(read_file(env_path()), "A=1\n# K note\n");
    EXPECT_FALSE(is_set("K"));

    // A failed write still unsets the variable and reports the failure: a full 1 MiB file
    // without a final LF grows past the limit when rewritten.
    write_file(env_path(), "A=" + std::string(kEnvFileLimit - 2, 'a'));
    set("K", "4");
    auto r = rewrite_env_without_key("K");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), ".env excede o limite de 1 MiB");
    EXPECT_FALSE(is_set("K"));
    // The size is still the old one: the failed write neither truncated nor extended the file in
    // place.
    EXPECT_EQ(stdfs::file_size(env_path()), kEnvFileLimit);

    // A failed read changes nothing, not even the environment.
    stdfs::remove(env_path());
    // A folder at the file's path makes the read itself fail, so the call returns before it
    // reaches the step that unsets the variable.
    stdfs::create_directory(env_path());
    set("K", "5");
    r = rewrite_env_without_key("K");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), ".env precisa ser arquivo regular");
    EXPECT_EQ(get("K"), "5");
}

// The panels write .env from jobs on the blocking pool: changes made at once from several
// threads all land, none written back over by a file read before it.
TEST_F(DotenvTest, ChangesFromSeveralThreadsAllLand) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    // Names differ by thread and index, so no two threads write the same entry and a missing one
    // can only be a lost update.
    auto name = [](int t, int i) { return "PAR_" + std::to_string(t) + "_" + std::to_string(i); };
    std::vector<std::string> names;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) names.push_back(name(t, i));
    // Covers the 200 names (8 x 25) and is made before the threads start. They are joined before
    // it goes out of scope, so the restore does not race with a writer.
    EnvGuard restore(names);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE(set_env_value(name(t, i), "v"));
            // One removal each: it rewrites the file too.
            EXPECT_TRUE(remove_env_value(name(t, 0)));
        });
    }
    // The file is read only after the joins; before that a thread could still be replacing it.
    for (auto& w : writers) w.join();
    const std::string text = read_file(env_path());
    for (int t = 0; t < kThreads; ++t) {
        // The "=" ties the match to an assignment, so a heading comment that names the variable
        // does not count.
        EXPECT_EQ(text.find(name(t, 0) + "="), std::string::npos) << t;
        // Starts at 1 because each thread removed its entry 0, which leaves 192. The leading "\n"
        // anchors the match to the start of a line; an appended entry always has its heading above
        // it, so it is never the file's first line.
        for (int i = 1; i < kEach; ++i)
            EXPECT_NE(text.find("\n" + name(t, i) + "=v\n"), std::string::npos) << name(t, i);
    }
}

// Every line that the loader reads as an assignment of the name goes, in whatever form,
// also past a line the loader stops at; a managed key thus never stays in clear.
TEST_F(DotenvTest, RewriteDropsEveryFormTheLoaderReads) {
    EnvGuard g({"OPENAI_API_KEY", "A", "B"});
    const std::string before =
        "A=1\n"
        "export OPENAI_API_KEY=sk-exported\n"
        "  OPENAI_API_KEY=sk-indented\n"
        "OPENAI_API_KEY = sk-spaced   # note\n"
        "\texport   OPENAI_API_KEY  =  \"sk-multi\n"
        "line\"\n"
        "B=x y\n"
        "OPENAI_API_KEY=sk-after-a-bad-line\n"
        "# OPENAI_API_KEY=sk-commented stays a comment\n"
        "OPENAI_API_KEY_OLD=kept\n"
        "B=2\n";
    stdfs::create_directories(env_path().parent_path());
    write_file(env_path(), before);
    set("OPENAI_API_KEY", "sk-exported");
    ASSERT_TRUE(rewrite_env_without_key("OPENAI_API_KEY"));
    EXPECT_EQ(read_file(env_path()),
              "A=1\nB=x y\n# OPENAI_API_KEY=sk-commented stays a comment\nOPENAI_API_KEY_OLD=kept\n"
              "B=2\n");
    EXPECT_FALSE(is_set("OPENAI_API_KEY"));
    // The environment would win over the file, so A is cleared to show that the load sets it. That
    // load stops at "B=x y", now the second line, so its result is ignored; A comes before the
    // stop.
    unset("A");
    (void)load_env_file(env_path());
    EXPECT_EQ(get("A"), "1");
    EXPECT_FALSE(is_set("OPENAI_API_KEY"));
}

// What a rewrite killed between its temporary file and the rename leaves beside .env: a
// whole copy of the new file, mode 0600.
stdfs::path kill_left_copy(const stdfs::path& env, const std::string& text) {
    // For .env this gives "..env.tmp-" and a UUID: one dot is added in front of the name's own. A
    // fresh UUID for each call lets several copies lie side by side.
    const stdfs::path copy =
        env.parent_path() / ("." + env.filename().string() + ".tmp-" + tarnvik::new_uuid_v4());
    write_file(copy, text);
    ::chmod(copy.c_str(), 0600);
    return copy;
}

// Removing a key leaves it in no file: not in .env, and not in a copy of .env that a
// killed rewrite left beside it.
TEST_F(DotenvTest, RemovingAKeyLeavesNoCopyOfIt) {
    stdfs::create_directories(env_path().parent_path());
    write_file(env_path(), "A=1\nOPENAI_API_KEY=sk-live-0123456789\n");
    // The extra "B=2" makes the copy differ from .env, as a half-finished change would; cleaning
    // up must not depend on equal contents.
    const auto copy = kill_left_copy(env_path(), "A=1\nOPENAI_API_KEY=sk-live-0123456789\nB=2\n");
    ASSERT_TRUE(rewrite_env_without_key("OPENAI_API_KEY"));
    EXPECT_EQ(read_file(env_path()), "A=1\n");
    EXPECT_FALSE(stdfs::exists(copy));
    // Looks through whatever is left in the folder, so the key would also be found under a file
    // name the test does not foresee.
    for (const auto& e : stdfs::directory_iterator(env_path().parent_path()))
        EXPECT_EQ(read_file(e.path()).find("sk-live"), std::string::npos) << e.path();
}

// Only the writer's own stale temporaries go: a name of that exact form, a regular file, no
// rewrite holding it. A rewrite that is still running keeps its file, and so do links,
// folders and other names.
TEST_F(DotenvTest, StaleTemporariesGoAndOthersStay) {
    const stdfs::path dir = env_path().parent_path();
    stdfs::create_directories(dir);
    write_file(env_path(), "A=1\n");
    const std::string prefix = "..env.tmp-";
    std::string upper = tarnvik::new_uuid_v4();
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The target of the link made below. It lies outside the folder, so a clean-up that followed
    // the link would show as a change here.
    write_file(tmp / "elsewhere", "OPENAI_API_KEY=sk-not-ours-to-touch\n");

    const auto stale = kill_left_copy(env_path(), "OPENAI_API_KEY=sk-stale\n");
    const auto running = kill_left_copy(env_path(), "OPENAI_API_KEY=sk-running\n");
    // flock belongs to the open file description, so a lock taken through this descriptor also
    // conflicts with one tried through another open in the same process. That lets the test play
    // the running writer without a second process.
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as its writer holds it until the rename
    struct Kept {
        const char* what;
        std::string name;
    };
    // The order matters: entry 0 is created as a link and entry 1 as a folder, and the loop from
    // index 2 writes the rest as regular files.
    const std::vector<Kept> kept = {
        {"a link of the same form", prefix + tarnvik::new_uuid_v4()},
        {"a folder of the same form", prefix + tarnvik::new_uuid_v4()},
        {"not a uuid", prefix + "backup"},
        {"an upper-case uuid", prefix + upper},
        {"another file's temporary", ".other.tmp-" + tarnvik::new_uuid_v4()},
        {"the plain .env backup", ".env.bak"},
    };
    stdfs::create_symlink(tmp / "elsewhere", dir / kept[0].name);
    stdfs::create_directory(dir / kept[1].name);
    for (size_t i = 2; i < kept.size(); ++i) write_file(dir / kept[i].name, "X=1\n");

    // Only the unlocked copy counts: one file removed, with the locked one and the six look-alikes
    // left.
    EXPECT_EQ(remove_stale_env_temporaries(env_path()), 1u);
    EXPECT_FALSE(stdfs::exists(stale));
    EXPECT_EQ(read_file(running), "OPENAI_API_KEY=sk-running\n");
    // symlink_status looks at the link itself; exists() on the path would follow it and report on
    // the target.
    for (const auto& k : kept)
        EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(dir / k.name))) << k.what;
    EXPECT_EQ(read_file(tmp / "elsewhere"), "OPENAI_API_KEY=sk-not-ours-to-touch\n");
    EXPECT_EQ(read_file(env_path()), "A=1\n");

    // Once its writer is gone, it is stale like the other.
    ::close(held);
    // Closing the only descriptor released the lock, so the same file that was passed over above
    // is now removed.
    EXPECT_EQ(remove_stale_env_temporaries(env_path()), 1u);
    EXPECT_FALSE(stdfs::exists(running));
    // Writes go on as before, and leave nothing beside the file.
    ASSERT_TRUE(set_env_value("B", "2"));
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename());
    std::set<std::string> expected = {".env"};
    for (const auto& k : kept) expected.insert(k.name);
    // Compares the full listing, so a leftover temporary or lock file from set_env_value would
    // fail here as an extra name.
    EXPECT_EQ(names, expected);
}

// Substitutions that double or quadruple a value from line to line stop at a bound with
// the line named, instead of taking the whole memory or ending the process.
TEST(DotenvLoad, SubstitutionIsBounded) {
    auto doubling = [](const char* prefix, int copies, int lines) {
        std::string text = std::string(prefix) + "0=" + std::string(64, 'x') + "\n";
        for (int i = 1; i <= lines; ++i) {
            text += prefix + std::to_string(i) + "=";
            for (int c = 0; c < copies; ++c)
                text += "${" + std::string(prefix) + std::to_string(i - 1) + "}";
            text += "\n";
        }
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string stop;                // the start of the error text
        std::vector<std::string> set;    // assigned before the stop
        std::vector<std::string> unset;  // never assigned
    };
    // 64 bytes doubled 14 times is exactly 1 MiB; the 15th doubling passes it.
    std::string big = std::string(900 * 1024, 'b');
    std::string total = "BIG=" + big + "\n";
    for (int i = 1; i <= 9; ++i) total += "T" + std::to_string(i) + "=$BIG\n";
    const std::vector<Case> cases = {
        {"doubling",
         doubling("DV", 2, 40),
         "linha 16 do .env: o valor substituído passa de 1 MiB",
         {"DV0", "DV14"},
         {"DV15", "DV16", "DV40"}},
        {"fourfold bare names",
         [] {
             std::string t = "QX=abcd\n";
             std::string prev = "QX";
             for (int i = 1; i <= 30; ++i) {
                 std::string name = "QX" + std::string(static_cast<size_t>(i), 'q');
                 t += name + "=$" + prev + "$" + prev + "$" + prev + "$" + prev + "\n";
                 prev = name;
             }
             return t;
         }(),
         "linha 11 do .env: o valor substituído passa de 1 MiB",
         {"QX", "QXqqqqqqqqq"},
         {"QXqqqqqqqqqq"}},
        {"the whole file",
         total,
         "linha 10 do .env: as substituições do arquivo passam de 8 MiB",
         {"BIG", "T1", "T8"},
         {"T9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names = c.set;
        names.insert(names.end(), c.unset.begin(), c.unset.end());
        EnvGuard guard(names);
        // Without this a name left in the environment would be kept instead of taken from the
        // text, and its old value would enter the substitutions.
        for (const auto& n : names) unset(n);
        auto r = load_env_text(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, EnvLoadError::Kind::ExpansionLimit);
        // rfind with position 0 can match only at the start, so this is a prefix test and the rest
        // of the message may vary.
        EXPECT_EQ(r.error().text().rfind(c.stop, 0), 0u) << r.error().text();
        // A load is not undone when it stops: what was assigned before the failing line stays set.
        for (const auto& n : c.set) EXPECT_TRUE(is_set(n)) << n;
        for (const auto& n : c.unset) EXPECT_FALSE(is_set(n)) << n;
    }
    // Exactly at the bound is still fine.
    EnvGuard guard({"DV0", "DV14"});
    unset("DV0");
    unset("DV14");
    auto r = load_env_text(doubling("DV", 2, 14));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(get("DV14")->size(), kEnvValueLimit);
}

TEST_F(DotenvTest, SymbolicLinksAndSizeLimits) {
    auto target = tmp.path() / "real.env";
    write_file(target, "A=1\n");
    auto link = tmp.path() / "link.env";
    stdfs::create_symlink(target, link);
    auto rd = read_env_file_bounded(link);
    ASSERT_FALSE(rd);
    EXPECT_EQ(rd.error().text(), ".env precisa ser arquivo regular");
    // An atomic write ends in a rename, which would put a regular file in place of the link; the
    // link is refused instead, and its target keeps its text.
    auto wr = write_env_file_atomic(link, "B=2\n");
    ASSERT_FALSE(wr);
    EXPECT_EQ(wr.error().text(), ".env precisa ser arquivo regular");
    EXPECT_EQ(read_file(target), "A=1\n");

    // A missing file reads as empty text and not as an error, which is why a first set or remove
    // needs no existing .env.
    auto missing = read_env_file_bounded(tmp.path() / "none.env");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, "");

    auto big = tmp.path() / "big.env";
    // The limit is inclusive: a file of exactly kEnvFileLimit bytes is read in full, one byte more
    // is refused.
    write_file(big, std::string(kEnvFileLimit, 'a'));
    auto exact = read_env_file_bounded(big);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), kEnvFileLimit);
    write_file(big, std::string(kEnvFileLimit + 1, 'a'));
    auto over = read_env_file_bounded(big);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), ".env excede o limite de 1 MiB");
    auto too_much =
        write_env_file_atomic(tmp.path() / "w.env", std::string(kEnvFileLimit + 1, 'a'));
    ASSERT_FALSE(too_much);
    EXPECT_EQ(too_much.error().text(), ".env excede o limite de 1 MiB");
    EXPECT_FALSE(stdfs::exists(tmp.path() / "w.env"));

    ASSERT_TRUE(write_env_file_atomic(tmp.path() / "w.env", "X=1\n"));
    EXPECT_EQ(mode_of(tmp.path() / "w.env"), 0600u);
    // Checks file names only, because the temporary folder's own path may contain "tmp". The
    // refused write above is covered as well.
    for (const auto& e : stdfs::directory_iterator(tmp.path())) {
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
    }
}

// A .env that is there but cannot be taken at all is told apart from any other failure:
// start-up says it in the window.
TEST_F(DotenvTest, AFileThatIsNoRegularFileOrTooLargeIsToldApartWhenLoaded) {
    // A blocking open of a FIFO for reading waits until a writer comes, and none does here, so a
    // loader that opened it that way would hang the test.
    const auto fifo = tmp.path() / "fifo.env";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = tmp.path() / "big.env";
    // Four bytes over the limit, with a valid assignment on the first line: the last check shows
    // that an oversized file is refused whole and not loaded up to the limit.
    write_file(big, "A=1\n" + std::string(kEnvFileLimit, '#'));
    const auto folder = tmp.path() / "folder.env";
    stdfs::create_directory(folder);
    struct Case {
        stdfs::path path;
        EnvLoadError::Kind kind;
    } cases[] = {{fifo, EnvLoadError::Kind::NotRegular},
                 {folder, EnvLoadError::Kind::NotRegular},
                 {big, EnvLoadError::Kind::TooLarge}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = load_env_file(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
    }
    EXPECT_FALSE(envstore::is_set("A"));
}

TEST(DotenvMask, CountsScalarValues) {
    // Four bullets stand for the hidden part whatever its length, so the display does not give
    // away how long the secret is. The empty string and the four-character inputs show nothing
    // else. "ç漢字ü" is 10 bytes but 4 scalar values, so it stays hidden; "xç漢字üé" has 6 and shows
    // its last four, uncut.
    const std::string b = "\u2022\u2022\u2022\u2022";
    EXPECT_EQ(mask_secret_for_display(""), b);
    EXPECT_EQ(mask_secret_for_display("abcd"), b);
    EXPECT_EQ(mask_secret_for_display("sk-abcdef"), b + "cdef");
    EXPECT_EQ(mask_secret_for_display("abcdef"), b + "cdef");
    EXPECT_EQ(mask_secret_for_display("ç漢字ü"), b);
    EXPECT_EQ(mask_secret_for_display("xç漢字üé"), b + "漢字üé");
}

// What set_env_value writes, load_env_file reads back byte for byte, and the lines after
// it still load.
TEST_F(DotenvTest, WrittenValuesLoadBackExactly) {
    // Values that would change meaning if written bare: quotes, blanks, # and $, backslashes,
    // control bytes. HOME is set below so that an expanded "$HOME" would differ from the text.
    // Line breaks are absent because set_env_value refuses them.
    const std::vector<std::string> nasty = {
        "plain-value_1.2/3:4@5",
        "a b",
        "  leading and trailing  ",
        "#starts-with-hash",
        "a#b",
        "a #b",
        "$HOME",
        "${HOME}",
        "cost $5",
        "$",
        "it's",
        "'",
        "''",
        "'quoted'",
        "\"double\"",
        "\"",
        "back\\slash",
        "\\",
        "\\n",
        "\\'",
        "tab\there",
        "=starts-with-equals",
        "a=b=c",
        "export X=1",
        "ção ü 漢字 😀",
        "\u00a0nbsp\u00a0",
        "\x01\x1f\x7f",
        "}{",
        "",
    };
    set("HOME", "/home/someone");
    for (const auto& value : nasty) {
        SCOPED_TRACE(value);
        stdfs::remove(env_path());
        ASSERT_TRUE(set_env_value("NASTY", value));
        // Written after NASTY so that a quote left open there would swallow this line and show up
        // as a missing or wrong LATER.
        ASSERT_TRUE(set_env_value("LATER", "still-loaded"));
        // set_env_value has already put both names into the environment, where they would win over
        // the file; without the two unsets the comparison would pass whatever the file held.
        unset("NASTY");
        unset("LATER");
        auto loaded = load_env_file(env_path());
        ASSERT_TRUE(loaded) << loaded.error().text() << "\n" << read_file(env_path());
        // The count is of assignments, so the blank lines and headings written with the two
        // entries do not add to it.
        EXPECT_EQ(*loaded, 2u);
        EXPECT_EQ(get("NASTY"), value) << read_file(env_path());
        EXPECT_EQ(get("LATER"), "still-loaded");
    }
}

// One load of text. preset is the environment before it and expect the environment after it; ok
// says whether the load reached the end. In a failing case expect still lists the names assigned
// before the stop.
struct LoadCase {
    const char* what;
    std::string text;
    std::map<std::string, std::string> preset;
    std::map<std::string, std::optional<std::string>> expect;  // none: must stay unset
    bool ok;
};

TEST(DotenvLoad, ParsesTheFileSyntax) {
    // A few rules the table fixes: # starts a comment at the start of a value or after a blank, so
    // "I=#c" is empty while "J=a#b" keeps its text. "$K_L" with K=v gives "v_L", as a bare name
    // stops at the underscore. CR LF inside quotes becomes LF. A failing line assigns nothing and
    // ends the load, so C after it stays unset.
    const std::vector<LoadCase> cases = {
        {"environment wins",
         "A=file\nB=file\n",
         {{"A", "env"}},
         {{"A", "env"}, {"B", "file"}},
         true},
        {"blank and more text stops loading",
         "A=1\nB=x y\nC=3\n",
         {},
         {{"A", "1"}, {"B", std::nullopt}, {"C", std::nullopt}},
         false},
        {"braced substitution of an earlier line",
         "B=x\nC=${B}y\n",
         {},
         {{"B", "x"}, {"C", "xy"}},
         true},
        {"substitution prefers the environment",
         "B=x\nC=${B}y\n",
         {{"B", "e"}},
         {{"B", "e"}, {"C", "ey"}},
         true},
        {"bare name ends at an underscore", "K=v\nJ=$K_L\n", {}, {{"J", "v_L"}}, true},
        {"unknown name gives nothing", "J=a${NOPE_X}b$NOPE\n", {}, {{"J", "ab"}}, true},
        {"single quotes are literal",
         "A='lit $B \\n \"'\n",
         {{"B", "b"}},
         {{"A", "lit $B \\n \""}},
         true},
        {"double quotes take escapes and substitution",
         "A=\"a\\\"b\\$c\\nd $B\"\n",
         {{"B", "b"}},
         {{"A", "a\"b$c\nd b"}},
         true},
        {"parts follow each other", "A=a\"b c\"'d e'f\n", {}, {{"A", "ab cd ef"}}, true},
        {"unquoted escapes", "A=a\\ b\\$\\'\\\\\n", {}, {{"A", "a b$'\\"}}, true},
        {"unknown escape fails",
         "A=1\nM=\\q\nC=2\n",
         {},
         {{"A", "1"}, {"M", std::nullopt}, {"C", std::nullopt}},
         false},
        {"export, blanks around =, comments",
         "export E=5\n  F = 6   # six\n# G=7\n   \nH=\nI=#c\nJ=a#b\n",
         {},
         {{"E", "5"}, {"F", "6"}, {"G", std::nullopt}, {"H", ""}, {"I", ""}, {"J", "a#b"}},
         true},
        {"dotted names", "a.b=1\n", {}, {{"a.b", "1"}}, true},
        {"open quote takes the next lines",
         "D=\"line1\nline2\"\nE='x\r\ny'\nF=3\n",
         {},
         {{"D", "line1\nline2"}, {"E", "x\ny"}, {"F", "3"}},
         true},
        {"open quote at the end of the file",
         "A=1\nB='open\nC=2\n",
         {},
         {{"A", "1"}, {"B", std::nullopt}, {"C", std::nullopt}},
         false},
        {"open brace fails", "A=1\nB=${X\nC=2\n", {}, {{"A", "1"}, {"B", std::nullopt}}, false},
        {"CR LF lines", "A=1\r\nB=2\r\n", {}, {{"A", "1"}, {"B", "2"}}, true},
        {"invalid UTF-8 stops",
         "A=1\nB=\xff\nC=2\n",
         {},
         {{"A", "1"}, {"B", std::nullopt}, {"C", std::nullopt}},
         false},
        {"bad name stops", "A=1\n1B=2\nC=3\n", {}, {{"A", "1"}, {"C", std::nullopt}}, false},
        {"missing = stops", "A=1\nexport B\nC=3\n", {}, {{"A", "1"}, {"C", std::nullopt}}, false},
        {"dangling backslash fails", "A=x\\\nB=2\n", {}, {{"A", std::nullopt}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        for (const auto& [k, v] : c.expect) names.push_back(k);
        for (const auto& [k, v] : c.preset) names.push_back(k);
        // A name may be in both maps and so be listed twice; the guard keeps one entry for it.
        EnvGuard guard(names);
        for (const auto& n : names) unset(n);
        // The presets come after the clearing, which would otherwise wipe them, since their names
        // are in the same list.
        for (const auto& [k, v] : c.preset) set(k, v);
        auto r = load_env_text(c.text);
        EXPECT_EQ(r.ok(), c.ok);
        if (!r.ok()) {
            // Where it stopped, never what the line held.
            EXPECT_NE(r.error().text().find("linha"), std::string::npos);
        }
        // Compares optionals, so an expected nullopt fails on a variable that is set but empty.
        for (const auto& [k, v] : c.expect) EXPECT_EQ(get(k), v) << k;
    }
}

TEST_F(DotenvTest, LoadErrorNeverCarriesTheLine) {
    stdfs::create_directories(env_path().parent_path());
    write_file(env_path(), "A=1\nB=sk-secret-value trailing\n");
    EnvGuard g({"A", "B"});
    auto r = load_env_file(env_path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "linha 2 do .env não pôde ser lida");
}

TEST_F(DotenvTest, LocatesInTheConfigDirectory) {
    auto app = tmp.path() / "config" / "tarnvik-ruvuze";
    stdfs::create_directories(app);
    ::chmod(app.c_str(), 0755);
    write_file(app / ".env", "A=1\n");
    ::chmod((app / ".env").c_str(), 0644);
    auto p = locate_env_file();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, app / ".env");
    // Finding the file also narrows the modes: the folder was set to 0755 and the file to 0644
    // just before the call.
    EXPECT_EQ(mode_of(app), 0700u);
    EXPECT_EQ(mode_of(app / ".env"), 0600u);

    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    set("XDG_CONFIG_HOME", "relative/config");
    set("HOME", (tmp.path() / "home").string());
    // Neither the folder nor the file exists under this HOME. The call creates the folder and
    // returns the path of the file that is still to be written.
    p = locate_env_file();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, tmp.path() / "home" / ".config" / "tarnvik-ruvuze" / ".env");
    EXPECT_TRUE(stdfs::is_directory(tmp.path() / "home" / ".config" / "tarnvik-ruvuze"));

    // An application folder that is a symbolic link gives no location.
    auto elsewhere = tmp.path() / "elsewhere";
    stdfs::create_directories(elsewhere);
    auto cfg = tmp.path() / "cfg2";
    stdfs::create_directories(cfg);
    stdfs::create_directory_symlink(elsewhere, cfg / "tarnvik-ruvuze");
    set("XDG_CONFIG_HOME", cfg.string());
    EXPECT_FALSE(locate_env_file());
    // The missing location reaches the caller as a refusal with its own message, and nothing is
    // written through the link.
    auto r = set_env_value("A", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "não foi possível localizar o .env");
}

// The development checkout's .env (beside the checkout root) is used only when nobody else
// could have written it.
TEST_F(DotenvTest, DevelopmentCheckoutFileNeedsSafeOwnership) {
    auto root = tmp.path() / "workspace" / "tarnvik-ruvuze";
    stdfs::create_directories(root / "build" / "bin");
    write_file(root / "CMakeLists.txt", "project(x)\n");
    auto dev_env = tmp.path() / "workspace" / ".env";
    auto config_env = tmp.path() / "config" / "tarnvik-ruvuze" / ".env";
    // The two paths are the checkout root and the running program. Nothing is created at the
    // program's path: its position below the root's build folder is what counts.
    EnvFileLocator inside{root, root / "build" / "bin" / "tarnvik"};

    struct Case {
        const char* what;
        bool create;
        mode_t mode;
        bool other_owner;
        bool honoured;
    };
    // What decides is who can write the file: 0644 is readable by others but still accepted, while
    // one write bit for group (0660) or others (0606) rules it out. A missing file falls back to
    // the configuration directory as well.
    const std::vector<Case> cases = {
        {"own file, 0600", true, 0600, false, true},
        {"own file, 0644", true, 0644, false, true},
        {"group-writable", true, 0660, false, false},
        {"world-writable", true, 0606, false, false},
        {"missing file", false, 0600, false, false},
        {"another user's file", true, 0600, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case, so that the mode or owner of the previous one does not carry
        // over.
        stdfs::remove(dev_env);
        if (c.create) {
            write_file(dev_env, "A=1\n");
            // Set explicitly because the umask limits the mode a file is created with.
            ASSERT_EQ(::chmod(dev_env.c_str(), c.mode), 0);
        }
        if (c.other_owner) {
            // Only root may give a file away, so in an ordinary run this case is skipped.
            if (::geteuid() != 0) {
                SCOPED_TRACE("not root: cannot give the file to another user");
                continue;
            }
            ASSERT_EQ(::chown(dev_env.c_str(), 65534, 65534), 0);
        }
        auto p = locate_env_file(inside);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, c.honoured ? dev_env : config_env);
        if (c.honoured) {
            // An accepted file is also narrowed: the one created with 0644 comes back as 0600.
            EXPECT_EQ(mode_of(dev_env), 0600u);
        } else if (c.create) {
            EXPECT_EQ(mode_of(dev_env), c.mode) << "an unhonoured file is left alone";
        }
    }

    write_file(dev_env, "A=1\n");
    ::chmod(dev_env.c_str(), 0600);
    // When run as root, the last case left the file with another owner; it has to belong to this
    // user again to be accepted below.
    ASSERT_EQ(::chown(dev_env.c_str(), ::geteuid(), ::getegid()), 0);
    // Shows that the file itself is acceptable, so the refusals that follow can only come from the
    // paths or the missing manifest.
    EXPECT_EQ(locate_env_file(inside), dev_env);
    // A program outside the build folder, or a root without the build manifest, is no checkout.
    EXPECT_EQ(locate_env_file(EnvFileLocator{root, root / "buildx" / "tarnvik"}), config_env);
    // "buildx" above begins with the same letters as "build" but is another folder, so a plain
    // text prefix would not do; here the program lies outside the root altogether.
    EXPECT_EQ(locate_env_file(EnvFileLocator{root, tmp.path() / "tarnvik"}), config_env);
    stdfs::remove(root / "CMakeLists.txt");
    EXPECT_EQ(locate_env_file(inside), config_env);
}

}  // namespace
}  // namespace tarnvik::envstore
