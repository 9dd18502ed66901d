// The mount tables: the mountinfo line of one mount, its options, the upper layer of an
// overlay, and whether stamps may be written on the file system a path lies on.
#include "ai/download/mounts.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ai/download/stamp.hpp"
#include "support/temp_dir.hpp"

namespace dl = tarnvik::ai::download;
namespace stdfs = std::filesystem;

namespace {

// A live session's root: an overlay over a squashfs, its upper layer on a tmpfs.
constexpr const char* kTable =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 0:30 / / rw,noatime shared:1 - overlay overlay "
    "rw,lowerdir=/run/live/rootfs/filesystem.squashfs,upperdir=/run/live/overlay/rw,"
    "workdir=/run/live/overlay/work,uuid=on\n"
    "280 28 0:31 / /home/op/big\\040disk rw,relatime shared:5 master:2 - ext4 /dev/sdc1 rw\n"
    "281 28 0:32 / /var/lib/ct rw - overlay overlay "
    "rw,lowerdir=/l\\054upperdir\\075/fake:/l2,upperdir=/srv/up\\040per\\134x,workdir=/srv/w\n"
    "282 28 0:33 / /opt/ro ro - overlay overlay ro,lowerdir=/a:/b\n"
    "283 28 0:34 / /opt/odd rw - overlay overlay rw,upperdir=,workdir=/w\n"
    "284 28 0:35 / /bad rw no separator here at all ever\n"
    "285 28 0:36 / /short rw - ext4\n";

struct Case {
    const char* what;
    uint64_t id;
    const char* mount_point;  // null: no line
    const char* fs_type;
    const char* upper;  // null: no upper layer
};

}  // namespace

TEST(MountInfo, TheLineOfAMountAndTheUpperLayerOfAnOverlay) {
    const Case cases[] = {
        {"a live session's root", 28, "/", "overlay", "/run/live/overlay/rw"},
        {"not an overlay", 22, "/proc", "proc", nullptr},
        {"optional fields and an escaped mount point", 280, "/home/op/big disk", "ext4", nullptr},
        // An escaped comma and equals sign in a lower layer's name split no option.
        {"escapes in the options", 281, "/var/lib/ct", "overlay", "/srv/up per\\x"},
        {"a read-only overlay has no upper layer", 282, "/opt/ro", "overlay", nullptr},
        {"an empty upper layer", 283, "/opt/odd", "overlay", nullptr},
        {"a line without the separator", 284, nullptr, nullptr, nullptr},
        {"a line without its super options", 285, nullptr, nullptr, nullptr},
        {"an id no line has (a prefix of others)", 2, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto line = dl::mount_info_line(kTable, c.id);
        ASSERT_EQ(line.has_value(), c.mount_point != nullptr);
        if (!line) continue;
        EXPECT_EQ(line->id, c.id);
        EXPECT_EQ(line->mount_point, c.mount_point);
        EXPECT_EQ(line->fs_type, c.fs_type);
        const auto upper = dl::overlay_upper_dir(*line);
        ASSERT_EQ(upper.has_value(), c.upper != nullptr);
        if (upper) {
            EXPECT_EQ(*upper, stdfs::path(c.upper));
        }
    }
    EXPECT_EQ(dl::mount_option("rw,a=1,ab=2,b", "ab"), std::optional<std::string>("2"));
    EXPECT_EQ(dl::mount_option("rw,a=1,b", "b"), std::nullopt);
    EXPECT_EQ(dl::mount_option("", "a"), std::nullopt);
    EXPECT_EQ(dl::decode_mount_field("a\\040b\\0"), "a b\\0");
}

namespace {

// The type mountinfo names for a file system magic this check knows; empty for others.
std::string type_name_of(const stdfs::path& p) {
    struct statfs fs {};
    EXPECT_EQ(::statfs(p.c_str(), &fs), 0) << p;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:
            return "ext4";
        case TMPFS_MAGIC:
            return "tmpfs";
        case OVERLAYFS_SUPER_MAGIC:
            return "overlay";
        case BTRFS_SUPER_MAGIC:
            return "btrfs";
        case XFS_SUPER_MAGIC:
            return "xfs";
        default:
            return {};
    }
}

bool holds(const stdfs::path& mount_point, const stdfs::path& path) {
    auto p = path.begin();
    for (const auto& part : mount_point) {
        if (part.empty() || part == "/") continue;
        while (p != path.end() && (p->empty() || *p == "/")) ++p;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

}  // namespace

// On this machine: the mount a path lies on is found in the real table, holds the path and
// is of the type statfs says; a tmpfs writes nothing back.
class MountOfPathTest : public tarnvik::testing::TempDirTest {};

TEST_F(MountOfPathTest, ThePathsOwnMountIsFoundInTheRealTable) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string table{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(table.empty());
    for (const stdfs::path& p : {stdfs::canonical(tmp.path()), stdfs::path("/dev/shm"),
                                 stdfs::path("/proc/sys/vm"), stdfs::path("/")}) {
        SCOPED_TRACE(p.string());
        const auto id = dl::mount_id_of(p);
        ASSERT_TRUE(id.has_value());
        const auto line = dl::mount_info_line(table, *id);
        ASSERT_TRUE(line.has_value());
        EXPECT_TRUE(holds(line->mount_point, p)) << line->mount_point;
        if (const std::string type = type_name_of(p); !type.empty()) {
            EXPECT_EQ(line->fs_type, type);
        }
        if (line->fs_type == "tmpfs" || line->fs_type == "ext4") {
            EXPECT_EQ(dl::file_system_writes_back(p), line->fs_type == "ext4");
        }
    }
    EXPECT_FALSE(dl::mount_id_of(tmp / "missing").has_value());
}
