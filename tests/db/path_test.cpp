// Where the database lives and how its folder and files are protected.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "db/path.hpp"
#include "db_fixture.hpp"

using namespace tarnvik;
using namespace tarnvik::db;
using namespace tarnvik::db::testing;
using tarnvik::testing::mode_of;
using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;
namespace stdfs = std::filesystem;

namespace {

class DbPathTest : public TempDirTest {
  protected:
    // Every variable change in these tests goes through this member. The environment belongs to
    // the whole process, so a plain setenv would still be in force for tests that run later in it.
    ScopedEnv env;
};

// Turns an error into an exception carrying the whole chain of causes, so an unexpected failure
// ends the test with its reason. A test that expects failure calls resolve_db_path() itself.
stdfs::path resolved() {
    auto r = resolve_db_path();
    if (!r) throw std::runtime_error(r.error().display_chain());
    return *r;
}

}  // namespace

TEST_F(DbPathTest, DataDirectoryChoosesTheApplicationFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg;  // relative to tmp when it does not start with '/'
        // True joins the value to tmp, which makes it absolute; false passes the text as it
        // stands, so "rel/data" reaches the resolver relative.
        bool xdg_absolute;
        stdfs::path want_dir;  // relative to tmp
    } cases[] = {
        {"absolute XDG_DATA_HOME", "xdg", true, "xdg/tarnvik-ruvuze"},
        {"relative XDG_DATA_HOME is ignored", "rel/data", false,
         "home/.local/share/tarnvik-ruvuze"},
        {"empty XDG_DATA_HOME is ignored", "", false, "home/.local/share/tarnvik-ruvuze"},
        {"no XDG_DATA_HOME", std::nullopt, false, "home/.local/share/tarnvik-ruvuze"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees go before each case, or the home folder made by the second case would satisfy
        // the mode check of the third.
        stdfs::remove_all(tmp / "home");
        stdfs::remove_all(tmp / "xdg");
        // This variable overrides the data directory, so a value left set would hide what the case
        // is about.
        env.unset("TARNVIK_DB_PATH");
        env.set("HOME", (tmp / "home").string());
        if (!c.xdg) {
            env.unset("XDG_DATA_HOME");
        } else {
            env.set("XDG_DATA_HOME", c.xdg_absolute ? (tmp / *c.xdg).string() : *c.xdg);
        }
        EXPECT_EQ(resolved(), tmp / c.want_dir / "tarnvik.sqlite");
        EXPECT_EQ(mode_of(tmp / c.want_dir), 0700u);
        EXPECT_FALSE(stdfs::exists(tmp / c.want_dir / "tarnvik.sqlite"));
        // A relative value, if it were used, would create this folder under the working directory,
        // outside tmp.
        EXPECT_FALSE(stdfs::exists("rel"));
    }
}

TEST_F(DbPathTest, ExistingApplicationFolderIsNarrowedOnEveryCall) {
    env.unset("TARNVIK_DB_PATH");
    env.set("XDG_DATA_HOME", "relative-is-ignored");
    env.set("HOME", (tmp / "home").string());
    stdfs::path app = tmp / "home/.local/share/tarnvik-ruvuze";
    stdfs::create_directories(app);
    ::chmod(app.c_str(), 0755);
    EXPECT_EQ(resolved(), app / "tarnvik.sqlite");
    EXPECT_EQ(mode_of(app), 0700u);
    ::chmod(app.c_str(), 0777);
    // The second call in the same process must narrow the folder again, so the work cannot be done
    // once and remembered.
    resolved();
    EXPECT_EQ(mode_of(app), 0700u);
}

TEST_F(DbPathTest, VariableWinsAndItsMissingFoldersArePrivate) {
    // An absolute value that would be used if TARNVIK_DB_PATH did not win, which gives the later
    // check for a missing xdg folder its meaning.
    env.set("XDG_DATA_HOME", (tmp / "xdg").string());
    stdfs::path wanted = tmp / "new/sub/x.sqlite";
    env.set("TARNVIK_DB_PATH", wanted.string());
    EXPECT_EQ(resolved(), wanted);
    // Folders made for the database are private, whatever the umask.
    EXPECT_EQ(mode_of(tmp / "new"), 0700u);
    EXPECT_EQ(mode_of(tmp / "new/sub"), 0700u);
    EXPECT_FALSE(stdfs::exists(wanted));
    // The data directory is not touched when the variable decides.
    EXPECT_FALSE(stdfs::exists(tmp / "xdg"));

    // An existing folder keeps its mode.
    stdfs::create_directories(tmp / "shared");
    ::chmod((tmp / "shared").c_str(), 0755);
    env.set("TARNVIK_DB_PATH", (tmp / "shared/db.sqlite").string());
    EXPECT_EQ(resolved(), tmp / "shared/db.sqlite");
    // The application folder is narrowed from 0755 to 0700, but a folder chosen through the
    // variable may serve other uses and stays at 0755.
    EXPECT_EQ(mode_of(tmp / "shared"), 0755u);
}

TEST_F(DbPathTest, EmptyOrBareVariableMakesNoFolderAndEmptyFailsProtection) {
    env.set("XDG_DATA_HOME", (tmp / "xdg").string());
    env.set("TARNVIK_DB_PATH", "");
    EXPECT_EQ(resolved(), stdfs::path());
    env.set("TARNVIK_DB_PATH", "bare.sqlite");
    // A bare name has no parent folder to create, and it comes back still relative.
    EXPECT_EQ(resolved(), stdfs::path("bare.sqlite"));
    EXPECT_FALSE(stdfs::exists(tmp / "xdg"));

    auto st = protect_database_file(stdfs::path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "cannot protect database : No such file or directory (os error 2)");
}

TEST_F(DbPathTest, ParentThatIsAFileIsAnIoError) {
    write_file(tmp / "plain", "x");
    env.set("TARNVIK_DB_PATH", (tmp / "plain/db.sqlite").string());
    // The parent is a regular file, so no folder can be made there; the failure must come back as
    // a value.
    auto r = resolve_db_path();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("not a directory"), std::string::npos) << r.error().text();
}

TEST_F(DbPathTest, ProtectionNarrowsTheFileAndItsSideFiles) {
    stdfs::path db = tmp / "tarnvik.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        write_file(db.string() + suffix, "x");
        ::chmod((db.string() + suffix).c_str(), 0644);
    }
    ASSERT_TRUE(protect_database_file(db).ok());
    EXPECT_EQ(mode_of(db), 0600u);
    EXPECT_EQ(mode_of(db.string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(db.string() + "-shm"), 0600u);
    // A side file that does not exist is neither created nor treated as an error.
    EXPECT_FALSE(stdfs::exists(db.string() + "-journal"));

    // A side file that is a symbolic link is refused, and its target keeps its mode.
    stdfs::remove(db.string() + "-wal");
    write_file(tmp / "elsewhere", "y");
    ::chmod((tmp / "elsewhere").c_str(), 0644);
    stdfs::create_symlink(tmp / "elsewhere", db.string() + "-wal");
    auto st = protect_database_file(db);
    ASSERT_FALSE(st);
    // rfind with position 0 can match only at the start, so this is a prefix test; the message
    // must name the side file, not the database.
    EXPECT_EQ(st.error().text().rfind("cannot protect database " + db.string() + "-wal: ", 0), 0u)
        << st.error().text();
    // A chmod that followed the link would have changed this mode.
    EXPECT_EQ(mode_of(tmp / "elsewhere"), 0644u);
}
