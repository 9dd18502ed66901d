// The verified stamp: a file whose stamp still names its bytes is accepted without being read
// again; any change to it, even one that keeps its size and modification time, is hashed anew.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// Waits for the event a stamp needs: the coarse clock that dates file changes has moved
// past this file's change time (at most one clock tick).
void wait_until_settled(const stdfs::path& p) {
    const struct timespec changed = ctime_of(p);
    for (;;) {
        struct timespec now {};
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
        if (now.tv_sec > changed.tv_sec ||
            (now.tv_sec == changed.tv_sec && now.tv_nsec > changed.tv_nsec))
            return;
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
    wait_until_settled(s.model);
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

using StampTest = tarnvik::testing::TempDirTest;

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
        wait_until_settled(s.model);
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

TEST(StampSettled, OnlyAChangeTimeTheClockHasPassedIsRecorded) {
    struct timespec now {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
    struct Case {
        int64_t sec;
        int64_t nsec;
        bool settled;
    };
    const std::vector<Case> cases = {
        {0, 0, true},
        {now.tv_sec - 1, 999'999'999, true},
        {now.tv_sec + 3600, 0, false},
    };
    for (const auto& c : cases) {
        dl::FileIdentity id;
        id.ctime_sec = c.sec;
        id.ctime_nsec = c.nsec;
        EXPECT_EQ(dl::identity_settled(id), c.settled) << c.sec;
    }
}
