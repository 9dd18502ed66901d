/*
 * Runs the model scan over real files, links and special files made in a temporary folder.
 * scan_gguf_folder adds to a vector the caller owns, so rows found in one folder count towards the
 * limit in the next. scan_local_models_in puts the rows from the workspace's student folders
 * before those from the given roots, and scan_local_models takes both places from the environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai/local_catalog/scan/scan.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

namespace scan = tarnvik::ai::local_catalog::scan;
using scan::LocalModel;
using tarnvik::testing::write_file;
namespace stdfs = std::filesystem;

namespace {

class ScanTest : public tarnvik::testing::TempDirTest {
  protected:
    std::vector<std::string> names(const std::vector<LocalModel>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.name);
        // Directory order is not defined, so names are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A stand-in for the shell's reader: folders with "student.json", keyed by its mtime.
std::optional<std::pair<int64_t, LocalModel>> read_student(const stdfs::directory_entry& e) {
    struct stat st {};
    auto json = e.path() / "student.json";
    // A folder without "student.json" yields nothing and is left out of the scan.
    if (::stat(json.c_str(), &st) != 0) return std::nullopt;
    LocalModel m;
    m.name = e.path().filename().string();
    m.path = e.path().string();
    m.kind = scan::LocalModelKind::NimbrelArtifact;
    return std::make_pair(static_cast<int64_t>(st.st_mtime), m);
}

}  // namespace

TEST_F(ScanTest, WalksThreeLevelsAndSkipsHiddenFoldersProjectorsAndPartials) {
    auto root = tmp / "models";
    // Folder c is the third level and is still read; d is the fourth.
    write_file(root / "a/b/c/x.gguf", "x");
    write_file(root / "a/b/c/d/too-deep.gguf", "x");
    write_file(root / ".cache/hidden.gguf", "x");
    // Hidden folders are skipped but hidden files are not, and the leading dot stays in the name.
    write_file(root / ".dotted.gguf", "x");
    write_file(root / "UPPER.GGUF", "x");
    write_file(root / "half.gguf.part", "x");
    write_file(root / "other.ggufx", "x");
    write_file(root / "mmproj-F16.gguf", "x");
    write_file(root / "MTP-draft.gguf", "x");
    // One byte below 1 MiB, so the size rounds down to 0.
    write_file(root / "exact.gguf", std::string(1048575, 'a'));
    std::vector<LocalModel> rows;
    scan::scan_gguf_folder(root, 0, rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{".dotted", "UPPER", "exact", "x"}));
    for (const auto& r : rows) {
        EXPECT_EQ(r.kind, scan::LocalModelKind::GgufFile);
        if (r.name == "exact") {
            EXPECT_EQ(r.size_mb, 0u);
        }
    }
}

TEST_F(ScanTest, ShardSetsCountOnceAndOnlyWhenComplete) {
    auto root = tmp / "models";
    const std::string mib(1048576, 's');
    write_file(root / "m-00001-of-00003.gguf", mib);
    write_file(root / "m-00002-of-00003.gguf", mib);
    write_file(root / "m-00003-of-00003.gguf", mib);
    // This set lacks its third part, so its first shard gives no row. The complete set gives one
    // row, under its first shard, with the sizes added: 3 × 1 MiB.
    write_file(root / "broken/k-00001-of-00003.gguf", mib);
    write_file(root / "broken/k-00002-of-00003.gguf", mib);
    std::vector<LocalModel> rows;
    scan::scan_gguf_folder(root, 0, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "m-00001-of-00003");
    EXPECT_EQ(rows[0].path, (root / "m-00001-of-00003.gguf").string());
    EXPECT_EQ(rows[0].size_mb, 3u);
}

TEST_F(ScanTest, RowLimitHoldsWithinAFolderAndAcrossFolders) {
    auto root = tmp / "models";
    for (int i = 0; i < 45; ++i) write_file(root / ("f" + std::to_string(i) + ".gguf"), "x");
    std::vector<LocalModel> rows;
    scan::scan_gguf_folder(root, 0, rows);
    // The scan stops one row past kScanRowLimit, and a full vector takes nothing from a second
    // folder. The 45 files made above must outnumber that for the test to work.
    EXPECT_EQ(rows.size(), scan::kScanRowLimit + 1);
    write_file(tmp / "second/late.gguf", "x");
    scan::scan_gguf_folder(tmp / "second", 0, rows);
    EXPECT_EQ(rows.size(), scan::kScanRowLimit + 1);
}

TEST_F(ScanTest, OnlyRegularFilesAndEachFolderOnce) {
    auto root = tmp / "models";
    write_file(root / "real.gguf", std::string(2 * 1048576, 'r'));
    write_file(root / "sub/inner.gguf", "x");
    // A loop back to the root, and a second link to the same folder.
    stdfs::create_directory_symlink(root, root / "sub/loop");
    stdfs::create_directory_symlink(root / "sub", root / "again");
    // Things named like models that are not files.
    ASSERT_EQ(::mkfifo((root / "fifo.gguf").c_str(), 0600), 0);
    // A device like this has no end to read, and opening a FIFO can block, so both have to be
    // ruled out by their file type.
    stdfs::create_symlink("/dev/zero", root / "zero.gguf");
    stdfs::create_symlink(root / "nowhere.gguf", root / "dangling.gguf");
    // A link to a regular file gets a row of its own; it is folders, not files, that are counted
    // once.
    stdfs::create_symlink(root / "real.gguf", root / "alias.gguf");
    std::vector<LocalModel> rows;
    scan::scan_gguf_folder(root, 0, rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"alias", "inner", "real"}));
    for (const auto& r : rows) {
        if (r.name == "alias") {
            EXPECT_EQ(r.size_mb, 2u);  // the file's size, not the link's
        }
    }
    // A second root that links into the first adds nothing.
    stdfs::create_directory_symlink(root / "sub", tmp / "other");
    auto all = scan::scan_local_models_in(std::nullopt, {root, tmp / "other"}, nullptr);
    EXPECT_EQ(names(all), (std::vector<std::string>{"alias", "inner", "real"}));
}

TEST_F(ScanTest, WorkspaceRootAndTheSixNewestStudents) {
    // The checkout itself: its parent is the workspace.
    write_file(tmp / "ws/tarnvik-ruvuze/CMakeLists.txt", "");
    // The first argument is an explicit choice and is returned even if that folder does not exist.
    // Without it, the start folder is the workspace when it holds the checkout, its parent is when
    // it is the checkout itself, and otherwise there is none.
    EXPECT_EQ(scan::workspace_root(std::nullopt, tmp / "ws/tarnvik-ruvuze"), tmp / "ws");
    EXPECT_EQ(scan::workspace_root(std::nullopt, tmp / "ws"), tmp / "ws");
    EXPECT_EQ(scan::workspace_root(std::nullopt, tmp.path()), std::nullopt);
    EXPECT_EQ(scan::workspace_root(std::string("/no/such"), tmp.path()), stdfs::path("/no/such"));

    auto students = tmp / "ws/.audit/universal-formula";
    for (int i = 0; i < 8; ++i) {
        auto json = students / ("s" + std::to_string(i)) / "student.json";
        write_file(json, "{}");
        // Set by hand, ten seconds apart, because files written within one second would share the
        // same key. s7 is the newest, so s0 and s1 fall outside the six.
        struct utimbuf t {
            1000000 + i * 10, 1000000 + i * 10
        };
        ASSERT_EQ(::utime(json.c_str(), &t), 0);
    }
    write_file(students / "no-json/student.bin", "x");
    write_file(tmp / "models/m.gguf", "x");

    // Six students and one model file make seven rows; the root that does not exist adds nothing.
    auto rows =
        scan::scan_local_models_in(tmp / "ws", {tmp / "models", tmp / "none"}, read_student);
    ASSERT_EQ(rows.size(), 7u);
    std::vector<std::string> first;
    for (size_t i = 0; i < 6; ++i) first.push_back(rows[i].name);
    EXPECT_EQ(first, (std::vector<std::string>{"s7", "s6", "s5", "s4", "s3", "s2"}));
    EXPECT_EQ(rows[6].name, "m");
    EXPECT_EQ(rows[6].kind, scan::LocalModelKind::GgufFile);
}

TEST_F(ScanTest, SearchRootsFollowTheHomeFolder) {
    tarnvik::envstore::set("XDG_DATA_HOME", (tmp / "data").string());
    tarnvik::envstore::set("HOME", (tmp / "home").string());
    auto roots = scan::model_search_roots();
    ASSERT_EQ(roots.size(), 5u);
    EXPECT_EQ(roots[0], tmp / "data/tarnvik-ruvuze/models");
    EXPECT_EQ(roots[1], tmp / "home/models");
    // The last root hangs on HOME even though XDG_DATA_HOME is set.
    EXPECT_EQ(roots[4], tmp / "home/.local/share/models");

    write_file(tmp / "home/models/mine.gguf", "x");
    // Points the workspace at a folder that does not exist, so that no student folder adds to the
    // one row expected.
    tarnvik::envstore::set("TARNVIK_WORKSPACE_DIR", (tmp / "nowhere").string());
    auto rows = scan::scan_local_models(read_student);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, (tmp / "home/models/mine.gguf").string());
}
