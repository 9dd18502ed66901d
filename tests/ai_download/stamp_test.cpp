// The verified stamp: a file whose stamp still names its bytes is accepted without being read
// again; any change to it, even one that keeps its size and modification time, is hashed anew.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/download/stamp.hpp"
#include "ai/download/verify.hpp"
#include "base/digest.hpp"
#include "support/temp_dir.hpp"

namespace dl = tarnvik::ai::download;
namespace stdfs = std::filesystem;
using tarnvik::testing::read_file;
using tarnvik::testing::write_file;

namespace {

constexpr size_t kModelBytes = 4u << 20;

std::string gguf_bytes(size_t size) {
    std::string out = "GGUF";
    out.push_back('\x03');
    out.append(3, '\0');
    for (size_t i = out.size(); i < size; ++i) out.push_back(static_cast<char>(i * 7 % 251));
    return out;
}

// Bytes this process has asked the kernel to read so far.
uint64_t bytes_read_by_process() {
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

struct Checked {
    std::optional<dl::VerifiedDigest> result;
    uint64_t read = 0;
};

Checked check(const stdfs::path& model) {
    const uint64_t before = bytes_read_by_process();
    Checked c;
    c.result = dl::previously_verified_file(model, dl::FileKind::Gguf);
    c.read = bytes_read_by_process() - before;
    return c;
}

struct timespec ctime_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ctim;
}

std::chrono::nanoseconds since_epoch(const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct timespec timespec_of(std::chrono::nanoseconds t) {
    struct timespec out {};
    out.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(t).count());
    out.tv_nsec = static_cast<long>((t - std::chrono::seconds(out.tv_sec)).count());
    return out;
}

// A writeback setting of the kernel in centiseconds, read as a plain stream (not the way the
// stamps read it).
std::optional<int64_t> vm_centisecs(const char* name) {
    std::ifstream in(std::string("/proc/sys/vm/") + name);
    int64_t value = -1;
    if (!(in >> value) || value < 0) return std::nullopt;
    return value;
}

// How long after a change its stamp must wait: the kernel's dirty page expiry and writeback
// interval, then 2 s, the coarsest file time unit. None without periodic writeback.
std::optional<std::chrono::nanoseconds> kernel_settle_time() {
    const auto expire = vm_centisecs("dirty_expire_centisecs");
    const auto interval = vm_centisecs("dirty_writeback_centisecs");
    EXPECT_TRUE(expire && interval) << "no writeback settings in /proc/sys/vm";
    if (!expire || !interval || *interval == 0) return std::nullopt;
    return std::chrono::milliseconds(10 * (*expire + *interval)) + std::chrono::seconds(2);
}

std::chrono::nanoseconds settle_time() {
    const auto settle = kernel_settle_time();
    EXPECT_TRUE(settle.has_value()) << "periodic writeback is off in /proc/sys/vm";
    return settle.value_or(std::chrono::seconds(37));
}

// Sets the stamp clock to `offset` after the file's change time plus the settle time, as
// the clock will read once the kernel's writeback has had its time.
void clock_after_settling(const stdfs::path& p,
                          std::chrono::nanoseconds offset = std::chrono::milliseconds(1)) {
    const auto at = timespec_of(since_epoch(ctime_of(p)) + settle_time() + offset);
    dl::set_stamp_clock([at] { return at; });
}

// Waits until the coarse real clock has passed the file's change time (at most one tick).
void wait_past_change_time(const stdfs::path& p) {
    const struct timespec changed = ctime_of(p);
    for (;;) {
        struct timespec now {};
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
        if (since_epoch(now) > since_epoch(changed)) return;
        ::sched_yield();
    }
}

// Puts the modification and access times back, as a tool that hides its writes would.
void restore_times(const stdfs::path& p, const struct stat& old) {
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A model with its sidecar in `dir`, checked once so that its stamp is recorded.
struct Stamped {
    stdfs::path dir;
    stdfs::path model;
    std::string body;
    std::string digest;
};

Stamped stamped_model(const stdfs::path& dir) {
    Stamped s{dir, dir / "m.gguf", gguf_bytes(kModelBytes), {}};
    write_file(s.model, s.body);
    s.digest = tarnvik::sha256_hex(s.body);
    EXPECT_TRUE(dl::write_checksum_sidecar(s.model, s.digest, true).ok());
    clock_after_settling(s.model);
    auto first = check(s.model);
    EXPECT_EQ(first.result, dl::VerifiedDigest(s.digest, true));
    EXPECT_GE(first.read, kModelBytes);
    EXPECT_TRUE(stdfs::exists(dl::verified_stamp_path(s.model)));
    return s;
}

void write_byte_keeping_times(const stdfs::path& p, size_t offset, char byte) {
    struct stat old {};
    ASSERT_EQ(::stat(p.c_str(), &old), 0);
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
    restore_times(p, old);
}

// The stamp clock is the real one again after every test.
class StampTest : public tarnvik::testing::TempDirTest {
  protected:
    void TearDown() override { dl::set_stamp_clock({}); }
};

}  // namespace

TEST_F(StampTest, AStampedFileIsAcceptedWithoutReadingItAgain) {
    const auto s = stamped_model(tmp.path());
    for (int round = 0; round < 2; ++round) {
        auto again = check(s.model);
        EXPECT_EQ(again.result, dl::VerifiedDigest(s.digest, true)) << round;
        EXPECT_LT(again.read, 64u * 1024) << round;
    }
    EXPECT_EQ(tarnvik::testing::mode_of(dl::verified_stamp_path(s.model)), 0600u);
}

TEST_F(StampTest, AnyChangeSinceTheStampIsHashedAgain) {
    struct Case {
        const char* what;
        std::function<void(const Stamped&)> change;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"one byte in the middle changed, size and times kept",
         [](const Stamped& s) {
             write_byte_keeping_times(s.model, kModelBytes / 2,
                                      static_cast<char>(s.body[kModelBytes / 2] ^ 0x5a));
         },
         false},
        {"the same byte written back, times kept",
         [](const Stamped& s) {
             write_byte_keeping_times(s.model, kModelBytes / 2, s.body[kModelBytes / 2]);
         },
         true},
        {"replaced by a copy of itself with its times",
         [](const Stamped& s) {
             struct stat old {};
             ASSERT_EQ(::stat(s.model.c_str(), &old), 0);
             const auto copy = s.dir / "copy.gguf";
             write_file(copy, s.body);
             restore_times(copy, old);
             stdfs::rename(copy, s.model);
         },
         true},
        {"the sidecar names another digest",
         [](const Stamped& s) {
             ASSERT_TRUE(dl::write_checksum_sidecar(s.model, std::string(64, 'b'), true).ok());
         },
         false},
        {"the stamp was edited",
         [](const Stamped& s) {
             auto path = dl::verified_stamp_path(s.model);
             auto text = read_file(path);
             text[text.size() - 2] = text[text.size() - 2] == '1' ? '2' : '1';
             write_file(path, text);
         },
         true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = stamped_model(tmp / ("case" + std::to_string(i++)));
        c.change(s);
        clock_after_settling(s.model);
        auto after = check(s.model);
        EXPECT_GE(after.read, kModelBytes);
        if (!c.accepted) {
            EXPECT_FALSE(after.result.has_value());
            EXPECT_EQ(read_file(s.model).size(), kModelBytes);  // refused, not removed
            EXPECT_FALSE(
                stdfs::exists(dl::verified_stamp_path(s.model)));  // it vouched for nothing
            continue;
        }
        EXPECT_EQ(after.result, dl::VerifiedDigest(s.digest, true));
        // The fresh hash recorded a new stamp: the next check reads nothing again.
        auto next = check(s.model);
        EXPECT_EQ(next.result, dl::VerifiedDigest(s.digest, true));
        EXPECT_LT(next.read, 64u * 1024);
    }
}

TEST_F(StampTest, ThePresentCopyCheckRecordsAndDropsTheStamp) {
    const auto s = stamped_model(tmp.path());
    stdfs::remove(dl::verified_stamp_path(s.model));
    auto accepted = dl::verify_existing_file(s.model, dl::FileKind::Gguf);
    ASSERT_EQ(accepted.kind, dl::ExistingCheck::Kind::Accepted) << accepted.text;
    EXPECT_TRUE(stdfs::exists(dl::verified_stamp_path(s.model)));
    EXPECT_LT(check(s.model).read, 64u * 1024);

    // A content fault removes the stamp with the file and its sidecar.
    ASSERT_TRUE(dl::write_checksum_sidecar(s.model, std::string(64, 'c'), false).ok());
    auto removed = dl::verify_existing_file(s.model, dl::FileKind::Gguf);
    EXPECT_EQ(removed.kind, dl::ExistingCheck::Kind::Removed);
    EXPECT_FALSE(stdfs::exists(s.model));
    EXPECT_FALSE(stdfs::exists(dl::verified_stamp_path(s.model)));
}

// A change time vouches only once any later write must move it: past the kernel's
// writeback of the pages dirtied until then and the coarsest file time unit. A change time
// the clock has only just passed, or one in the same whole second, is not enough.
TEST_F(StampTest, OnlyAChangeTimePastWritebackIsStamped) {
    // The kernel's files report size 0; the whole of each value counts (60000 is not 6).
    EXPECT_EQ(dl::stamp_settle_time(), kernel_settle_time());
    const auto settle = settle_time();
    EXPECT_GE(settle, std::chrono::seconds(2));
    struct Case {
        const char* what;
        std::chrono::nanoseconds clock_after_change;
        bool stamped;
    };
    using std::chrono::milliseconds;
    const std::vector<Case> cases = {
        {"one clock tick later", milliseconds(4), false},
        {"later in the same second", milliseconds(999), false},
        {"a second before writeback is done", settle - std::chrono::seconds(1), false},
        {"the very end of writeback", settle, false},
        {"past writeback", settle + milliseconds(1), true},
        {"long after", settle + std::chrono::hours(24), true},
        {"a clock behind the change", -std::chrono::hours(1), false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = tmp / ("case" + std::to_string(i++));
        const auto model = dir / "m.gguf";
        const std::string body = gguf_bytes(64 * 1024);
        write_file(model, body);
        ASSERT_TRUE(dl::write_checksum_sidecar(model, tarnvik::sha256_hex(body), false).ok());
        const auto at = timespec_of(since_epoch(ctime_of(model)) + c.clock_after_change);
        dl::set_stamp_clock([at] { return at; });
        ASSERT_TRUE(dl::previously_verified_file(model, dl::FileKind::Gguf).has_value());
        EXPECT_EQ(stdfs::exists(dl::verified_stamp_path(model)), c.stamped);
    }
}

// A store through a shared mapping into a page that is already dirty moves neither the
// modification nor the change time. Hashed while the page was dirty, the file is not
// stamped, so the changed bytes are hashed again and refused.
TEST_F(StampTest, AWriteThatMovesNoTimeIsHashedAgain) {
    const auto dir = tmp.path();
    const auto model = dir / "m.gguf";
    const std::string body = gguf_bytes(kModelBytes);
    write_file(model, body);
    ASSERT_TRUE(dl::write_checksum_sidecar(model, tarnvik::sha256_hex(body), true).ok());

    const int fd = ::open(model.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, kModelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<char*>(mapped);
    const size_t at = kModelBytes / 2;
    bytes[at] = body[at];  // dirties the page; the bytes stay those of the sidecar
    wait_past_change_time(model);
    const struct stat before = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(model.c_str(), &st), 0);
        return st;
    }();

    auto first = check(model);
    EXPECT_EQ(first.result, dl::VerifiedDigest(tarnvik::sha256_hex(body), true));
    EXPECT_GE(first.read, kModelBytes);
    EXPECT_FALSE(stdfs::exists(dl::verified_stamp_path(model)));

    bytes[at] = static_cast<char>(body[at] ^ 0x5a);  // the same dirty page: no time moves
    struct stat after {};
    ASSERT_EQ(::stat(model.c_str(), &after), 0);
    EXPECT_EQ(dl::identity_of(after), dl::identity_of(before));

    auto second = check(model);
    EXPECT_FALSE(second.result.has_value());
    EXPECT_GE(second.read, kModelBytes);
    ::munmap(mapped, kModelBytes);
    ::close(fd);
}

// A private folder on a file system whose pages are never written back (tmpfs), removed
// afterwards. /dev/shm is one on every Linux system the suite runs on.
class TmpfsDir {
  public:
    TmpfsDir() {
        for (const char* root : {"/dev/shm", "/run/shm"}) {
            struct statfs fs {};
            if (::statfs(root, &fs) != 0 || fs.f_type != TMPFS_MAGIC) continue;
            std::string pattern = std::string(root) + "/tarnvik-stamp-test-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) continue;
            path_ = pattern;
            return;
        }
        ADD_FAILURE() << "no writable tmpfs at /dev/shm";
    }
    ~TmpfsDir() {
        std::error_code ec;
        if (!path_.empty()) stdfs::remove_all(path_, ec);
    }
    const stdfs::path& path() const { return path_; }

  private:
    stdfs::path path_;
};

// On tmpfs a page mapped writable through a shared mapping (read first) takes later stores
// without a fault, so no time ever moves, however long ago the change lies. Nothing there
// is stamped, and the changed bytes are hashed again and refused.
TEST_F(StampTest, OnTmpfsAWriteIntoAPageReadFirstIsHashedAgain) {
    TmpfsDir dir;
    ASSERT_FALSE(dir.path().empty());
    EXPECT_FALSE(dl::file_system_writes_back(dir.path()));
    const auto model = dir.path() / "m.gguf";
    const size_t size = 256 * 1024;
    const std::string body = gguf_bytes(size);
    write_file(model, body);
    ASSERT_TRUE(dl::write_checksum_sidecar(model, tarnvik::sha256_hex(body), true).ok());

    const int fd = ::open(model.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<volatile char*>(mapped);
    const size_t at = size / 2;
    EXPECT_EQ(bytes[at], body[at]);  // the page is mapped by a read
    clock_after_settling(model, std::chrono::hours(24));
    struct stat before {};
    ASSERT_EQ(::stat(model.c_str(), &before), 0);

    auto first = check(model);
    EXPECT_EQ(first.result, dl::VerifiedDigest(tarnvik::sha256_hex(body), true));
    EXPECT_FALSE(stdfs::exists(dl::verified_stamp_path(model)));

    bytes[at] = static_cast<char>(body[at] ^ 0x5a);
    struct stat after {};
    ASSERT_EQ(::stat(model.c_str(), &after), 0);
    EXPECT_EQ(dl::identity_of(after), dl::identity_of(before));

    auto second = check(model);
    EXPECT_FALSE(second.result.has_value());
    EXPECT_GE(second.read, size);
    ::munmap(mapped, size);
    ::close(fd);
}

// A stamp that another user or program could have written vouches for nothing: one of
// another mode, or a link to a stamp. The file is hashed again and stamped anew, 0600.
TEST_F(StampTest, AStampThatIsNotPrivateVouchesForNothing) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path& stamp)> change;
    };
    const std::vector<Case> cases = {
        {"readable by others", [](const stdfs::path& p) { ::chmod(p.c_str(), 0644); }},
        {"writable by the group", [](const stdfs::path& p) { ::chmod(p.c_str(), 0620); }},
        {"read-only", [](const stdfs::path& p) { ::chmod(p.c_str(), 0400); }},
        {"a link to the stamp",
         [](const stdfs::path& p) {
             const auto real = p.parent_path() / "elsewhere";
             stdfs::rename(p, real);
             stdfs::create_symlink(real, p);
         }},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = stamped_model(tmp / ("case" + std::to_string(i++)));
        const auto stamp = dl::verified_stamp_path(s.model);
        c.change(stamp);
        auto after = check(s.model);
        EXPECT_EQ(after.result, dl::VerifiedDigest(s.digest, true));
        EXPECT_GE(after.read, kModelBytes);
        EXPECT_FALSE(stdfs::is_symlink(stamp));
        EXPECT_EQ(tarnvik::testing::mode_of(stamp), 0600u);
        EXPECT_LT(check(s.model).read, 64u * 1024);
    }
}
