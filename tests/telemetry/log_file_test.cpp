/*
 * Exercises the log file functions on real files in a temporary directory: opening them privately,
 * moving a full file aside as the older copy, and going on when that fails. The expected sizes
 * follow from the bytes of each line written. Later tests cover the settings read from the
 * environment and the whole path of a record through the installed logger to a terminal stream and
 * the file. Environment and logger belong to the whole process, so those tests undo what they set.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/log_file.hpp"
#include "telemetry/logging.hpp"

namespace fs = std::filesystem;
using namespace tarnvik;
using namespace tarnvik::telemetry;
using tarnvik::testing::mode_of;
using tarnvik::testing::read_file;
using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;

namespace {
class LogFile : public TempDirTest {};

// EXPECT is used because ASSERT needs a function that returns void; callers therefore assert the
// returned pointer before they use it.
std::shared_ptr<RotatingLogFile> open_file(const fs::path& dir, uint64_t rotate_at) {
    auto f = open_rotating_log(dir, rotate_at);
    EXPECT_TRUE(f) << dir;
    return f;
}
// A failed ASSERT leaves only this helper, not the test that called it.
void write_line(RotatingLogFile& f, const std::string& line) {
    auto n = write_rotating_log(f, line);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, line.size());
}
}  // namespace

TEST_F(LogFile, LogDirIsCreatedPrivateAndNonDirectoriesAreRefused) {
    fs::path nested = tmp / "a/b/logs";
    ASSERT_TRUE(ensure_log_dir_safely(nested));
    EXPECT_EQ(mode_of(nested), 0700u);

    fs::create_directory(tmp / "wide");
    // A folder that already exists is narrowed from 0777 to 0700 instead of being accepted as it
    // is.
    fs::permissions(tmp / "wide", fs::perms::all);
    ASSERT_TRUE(ensure_log_dir_safely(tmp / "wide"));
    EXPECT_EQ(mode_of(tmp / "wide"), 0700u);

    write_file(tmp / "file", "x");
    // The link leads to a proper directory, so its refusal shows that the link itself is judged
    // and not followed.
    fs::create_directory_symlink(tmp / "wide", tmp / "link");
    for (const char* name : {"file", "link"}) {
        auto r = ensure_log_dir_safely(tmp / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), "diretório de log inseguro");
    }
    EXPECT_EQ(mode_of(tmp / "wide"), 0700u);
}

TEST_F(LogFile, LogFileOpensOnlyRegularFilesAndEndsPrivate) {
    auto created = open_log_file_safely(tmp / "new.log");
    ASSERT_TRUE(created);
    EXPECT_EQ(mode_of(tmp / "new.log"), 0600u);

    write_file(tmp / "old.log", "kept\n");
    fs::permissions(tmp / "old.log", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
    {
        auto f = open_log_file_safely(tmp / "old.log");
        ASSERT_TRUE(f);
        ASSERT_EQ(::write(f->get(), "more\n", 5), 5);
    }
    EXPECT_EQ(read_file(tmp / "old.log"), "kept\nmore\n");  // appended, not truncated
    EXPECT_EQ(mode_of(tmp / "old.log"), 0600u);

    fs::create_symlink(tmp / "old.log", tmp / "link.log");
    fs::create_directory(tmp / "dir.log");
    // Opening a FIFO for writing normally waits for a reader, so this case also requires the
    // refusal to come back without blocking.
    ASSERT_EQ(::mkfifo((tmp / "fifo.log").c_str(), 0600), 0);
    for (const char* name : {"link.log", "dir.log", "fifo.log"}) {
        auto r = open_log_file_safely(tmp / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), "arquivo de log inseguro") << name;
    }
    EXPECT_EQ(read_file(tmp / "old.log"), "kept\nmore\n");
}

TEST_F(LogFile, RotationAtTheRealThresholdWithPrefilledFiles) {
    // Sparse files stand in for 8 MiB of earlier lines.
    write_file(tmp / "tarnvik.log", "");
    // One byte short of 8 MiB (8388608). The size is compared before a line is written and without
    // counting that line, so the first line is appended and brings the file to 8388607 + 6 =
    // 8388613.
    ASSERT_EQ(::truncate((tmp / "tarnvik.log").c_str(), 8388607), 0);
    write_file(tmp / "tarnvik.log.1", "much older\n");
    auto f = open_file(tmp.path(), kLogRotateAt);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->byte_count(), 8388607u);

    write_line(*f, "first\n");  // 8388607 bytes: still appended
    EXPECT_EQ(fs::file_size(tmp / "tarnvik.log"), 8388613u);
    EXPECT_EQ(read_file(tmp / "tarnvik.log.1"), "much older\n");

    write_line(*f, "second\n");  // now past the threshold: rotated first
    EXPECT_EQ(read_file(tmp / "tarnvik.log"), "second\n");
    EXPECT_EQ(fs::file_size(tmp / "tarnvik.log.1"), 8388613u);
    EXPECT_EQ(mode_of(tmp / "tarnvik.log"), 0600u);
    EXPECT_EQ(f->byte_count(), 7u);
}

TEST_F(LogFile, RestartCountsFromTheFileSizeAndRotatesOnTheFirstLine) {
    write_file(tmp / "tarnvik.log", "");
    ASSERT_EQ(::truncate((tmp / "tarnvik.log").c_str(), 9 * 1024 * 1024), 0);
    // The counter starts from the size found on disk; starting from 0 would let the file grow
    // another 8 MiB past its 9.
    auto f = open_file(tmp.path(), kLogRotateAt);
    ASSERT_TRUE(f);
    write_line(*f, "after restart\n");
    EXPECT_EQ(read_file(tmp / "tarnvik.log"), "after restart\n");
    EXPECT_EQ(fs::file_size(tmp / "tarnvik.log.1"), 9u * 1024 * 1024);
}

TEST_F(LogFile, OlderCopyThatIsNotARegularFileStopsRotation) {
    fs::create_directory(tmp / "tarnvik.log.1");
    auto f = open_file(tmp.path(), 8);
    ASSERT_TRUE(f);
    // Each line has 11 bytes, so from the second one on the limit of 8 is passed and rotation is
    // due. The directory blocks it, yet every write still has to succeed: 5 * 11 = 55 bytes in the
    // one file.
    for (int i = 0; i < 5; ++i) write_line(*f, "0123456789\n");
    EXPECT_EQ(fs::file_size(tmp / "tarnvik.log"), 55u);
    EXPECT_TRUE(fs::is_directory(tmp / "tarnvik.log.1"));

    // A symbolic link as the older copy is not removed either: nothing it points at changes.
    fs::remove(tmp / "tarnvik.log.1");
    write_file(tmp / "elsewhere", "precious\n");
    fs::create_symlink(tmp / "elsewhere", tmp / "tarnvik.log.1");
    // The file is still over the limit, so rotation is due again, now against the link, and the
    // line is appended: 55 + 2 = 57.
    write_line(*f, "x\n");
    EXPECT_EQ(fs::file_size(tmp / "tarnvik.log"), 57u);
    EXPECT_EQ(read_file(tmp / "elsewhere"), "precious\n");
}

TEST_F(LogFile, FailedReopenKeepsTheOlderCopyAndRetriesOnlyTheOpening) {
    auto f = open_file(tmp.path(), 8);
    ASSERT_TRUE(f);
    write_line(*f, "0123456789\n");
    // No descriptor left: the rename succeeds, opening the new file fails.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // A new descriptor needs a number below this limit. If the log had descriptor 7, the limit
    // would be 8, and the dup loop below takes whatever is still free under it.
    low.rlim_cur = static_cast<rlim_t>(f->current_fd_unlocked() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int d; (d = ::dup(2)) >= 0;) fillers.push_back(d);
    // Results are only noted here and checked after the limit is restored, because the file reads
    // in the checks need descriptors too.
    std::string first = write_rotating_log(*f, "during 1\n") ? "" : "write failed";
    std::string second = write_rotating_log(*f, "during 2\n") ? "" : "write failed";
    for (int d : fillers) ::close(d);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(first + second, "");
    // The rename took the name away and no new file could be opened; the old descriptor follows
    // the renamed file, so writing went on there.
    EXPECT_FALSE(fs::exists(tmp / "tarnvik.log"));
    // Both lines are kept in the older copy; the retry did not remove it.
    EXPECT_EQ(read_file(tmp / "tarnvik.log.1"), "0123456789\nduring 1\nduring 2\n");

    write_line(*f, "after\n");
    EXPECT_EQ(read_file(tmp / "tarnvik.log"), "after\n");
    EXPECT_EQ(read_file(tmp / "tarnvik.log.1"), "0123456789\nduring 1\nduring 2\n");
    EXPECT_EQ(mode_of(tmp / "tarnvik.log"), 0600u);
}

TEST_F(LogFile, LinesOfManyThreadsStayWholeAcrossRotations) {
    // The four threads write 93960 bytes in lines of 57 to 59, which forces more than twenty
    // rotations at this limit while the threads compete.
    auto f = open_file(tmp.path(), 4096);
    ASSERT_TRUE(f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // Each thread fills its lines with 40 copies of its own letter, a to d, so a line
                // mixed from two threads would show in the check below.
                std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                   " " + std::string(40, static_cast<char>('a' + t)) + "\n";
                (void)write_rotating_log(*f, line);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const char* name : {"tarnvik.log", "tarnvik.log.1"}) {
        std::string text = read_file(tmp / name);
        ASSERT_FALSE(text.empty()) << name;
        // The loop below depends on this: with a newline at the end, find cannot return npos.
        ASSERT_EQ(text.back(), '\n');
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
            char c = line.back();
            EXPECT_EQ(line.substr(line.size() - 40), std::string(40, c)) << line;
            start = end + 1;
        }
    }
    // The current file is always below threshold plus one line.
    EXPECT_LT(fs::file_size(tmp / "tarnvik.log"), 4096u + 64u);
}

TEST(LogsDir, BesideTheDatabaseFile) {
    EXPECT_EQ(logs_dir_beside("/d/tarnvik-ruvuze/tarnvik.sqlite"),
              fs::path("/d/tarnvik-ruvuze/logs"));
    // A bare file name gives a relative folder, while the root and an empty path name no file and
    // so give none.
    EXPECT_EQ(logs_dir_beside("tarnvik.sqlite"), fs::path("logs"));
    EXPECT_EQ(logs_dir_beside("/"), std::nullopt);
    EXPECT_EQ(logs_dir_beside(""), std::nullopt);
}

TEST(LogSettings, FilterVariableAndNoColor) {
    envstore::unset("TARNVIK_LOG");
    EXPECT_TRUE(filter_from_env().allows(log::Level::Debug, "tarnvik_ruvuze_lib::db"));
    envstore::set("TARNVIK_LOG", "warn");
    EXPECT_FALSE(filter_from_env().allows(log::Level::Info, "tarnvik_ruvuze_lib::db"));
    envstore::set("TARNVIK_LOG", "tarnvik_ruvuze=loud");  // does not parse: the default
    EXPECT_TRUE(filter_from_env().allows(log::Level::Debug, "tarnvik_ruvuze_lib::db"));
    // The default lets debug records through for the program's own target above but not for qt.
    EXPECT_FALSE(filter_from_env().allows(log::Level::Debug, "qt"));
    envstore::unset("TARNVIK_LOG");

    envstore::unset("NO_COLOR");
    EXPECT_TRUE(terminal_colour_from_env());
    envstore::set("NO_COLOR", "");
    EXPECT_TRUE(terminal_colour_from_env());
    envstore::set("NO_COLOR", "1");
    EXPECT_FALSE(terminal_colour_from_env());
    envstore::unset("NO_COLOR");
}

class LogOutputsTest : public TempDirTest {
  protected:
    // Sends three records through the installed logger and returns what reached the terminal
    // stream; the file part stays in tmp for the caller to read.
    std::string run(bool colour) {
        auto file = open_rotating_log(tmp.path());
        EXPECT_TRUE(file);
        std::FILE* term = std::tmpfile();
        {
            auto outputs = std::make_shared<LogOutputs>(colour, file, term);
            log::install(log::Filter::default_filter(), {outputs});
            log::info("tarnvik_ruvuze_lib::desktop", "Inicializando Tarnvik",
                      {log::text("artifact", "Tarnvik"), log::text("version", "1.0.8")});
            log::error("tarnvik_ruvuze_lib::ai", "falhou",
                       {log::display("error", "HTTP 401 Authorization: Bearer sk-abc123")});
            log::debug("qt", "dropped by the default filter");
            // Uninstalling comes before the stream is read and closed, since the outputs were
            // given the raw pointer and must not write to it afterwards.
            log::uninstall();
        }
        std::fflush(term);
        std::rewind(term);
        std::string out;
        char buf[512];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, term)) > 0) out.append(buf, n);
        std::fclose(term);
        return out;
    }
};

TEST_F(LogOutputsTest, TerminalColouredUnlessAskedFileNeverAndSecretsMasked) {
    std::string coloured = run(true);
    std::string file = read_file(tmp / "tarnvik.log");
    // The level is padded to five characters, hence the space before INFO, and the green code
    // wraps only the level. Text fields are written in quotes.
    EXPECT_NE(
        coloured.find("Z \033[32m INFO\033[m tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik "
                      "artifact=\"Tarnvik\" version=\"1.0.8\"\n"),
        std::string::npos)
        << coloured;
    EXPECT_NE(coloured.find("\033[31m\033[1mERROR\033[m"), std::string::npos);
    EXPECT_EQ(file.find('\033'), std::string::npos);
    EXPECT_NE(file.find(" INFO tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik"),
              std::string::npos);
    for (const std::string& s : {coloured, file}) {
        EXPECT_NE(s.find("Authorization: Bearer [REDACTED]"), std::string::npos) << s;
        EXPECT_EQ(s.find("sk-abc123"), std::string::npos);
        EXPECT_EQ(s.find("dropped"), std::string::npos);
    }
    std::string plain = run(false);
    EXPECT_EQ(plain.find('\033'), std::string::npos);
    EXPECT_NE(plain.find(" INFO tarnvik_ruvuze_lib::desktop: Inicializando Tarnvik"),
              std::string::npos);
}
