// Bytes read by the start-up check of verified models (`previously_verified_file`, what the
// panels run on every catalog file at start) with N verified files present: the first pass
// (no stamps yet: every file is hashed and stamped), the second (every stamp still names its
// file: nothing is hashed), then a pass after one byte in the middle of one file changed with
// its size and modification time kept (that file alone is hashed again, and refused).
//
//   bench_verified_start [FILES] [MIB]      (default 4 files of 256 MiB)
//
// The stamp clock stands past the writeback settle time of the files, as at a start long
// after they were written. Figures come from this process's /proc/self/io rchar. The last lines are
// key=value: files, bytes_present, first_pass_read, second_pass_read, changed_pass_read,
// changed_accepted, first_pass_ms, second_pass_ms.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/download/stamp.hpp"
#include "ai/download/verify.hpp"

using Clock = std::chrono::steady_clock;
namespace dl = tarnvik::ai::download;
namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_verified_start: %s\n", what.c_str());
    std::exit(1);
}

uint64_t rchar() {
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") return value;
    }
    die("no rchar in /proc/self/io");
}

// A GGUF-headed file of `bytes` bytes, written in 1 MiB blocks.
void write_model(const stdfs::path& p, uint64_t bytes, unsigned seed) {
    std::vector<char> block(1u << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + seed) % 251);
    std::memcpy(block.data(), "GGUF\x03\0\0\0", 8);
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) die("cannot write " + p.string());
    for (uint64_t left = bytes; left > 0;) {
        const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
        if (std::fwrite(block.data(), 1, n, f) != n) die("short write");
        left -= n;
        block[8] = static_cast<char>(block[8] + 1);
    }
    std::fclose(f);
}

// Moves the stamp clock to where real time stands once the kernel's writeback has had its
// time since the file's last change (this and every earlier file may then be stamped),
// rather than waiting for it.
void wait_until_settled(const stdfs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) die("stat");
    const auto settle = dl::stamp_settle_time();
    if (!settle) die("no writeback settings in /proc/sys/vm");
    const auto at = std::chrono::seconds(st.st_ctim.tv_sec) +
                    std::chrono::nanoseconds(st.st_ctim.tv_nsec) + *settle +
                    std::chrono::milliseconds(1);
    struct timespec now {};
    now.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(at).count());
    now.tv_nsec = static_cast<long>((at - std::chrono::seconds(now.tv_sec)).count());
    dl::set_stamp_clock([now] { return now; });
}

struct Pass {
    uint64_t read = 0;
    int accepted = 0;
    double ms = 0;
};

Pass run_pass(const std::vector<stdfs::path>& models) {
    Pass p;
    const uint64_t before = rchar();
    const auto t = Clock::now();
    for (const auto& m : models) {
        if (dl::previously_verified_file(m, dl::FileKind::Gguf)) ++p.accepted;
    }
    p.ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    p.read = rchar() - before;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 4;
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    if (files < 1 || mib < 1) die("usage: bench_verified_start [FILES] [MIB]");
    const uint64_t bytes = mib << 20;

    char tmpl[] = "/tmp/bench_verified_start.XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    const stdfs::path dir(tmpl);
    std::vector<stdfs::path> models;
    for (int i = 0; i < files; ++i) {
        const auto p = dir / fmt::format("model-{}.gguf", i);
        write_model(p, bytes, static_cast<unsigned>(i));
        auto digest = dl::file_sha256_hex(p);
        if (!digest.ok()) die(digest.error());
        if (!dl::write_checksum_sidecar(p, digest.value(), true).ok()) die("sidecar");
        models.push_back(p);
    }
    wait_until_settled(models.back());

    const Pass first = run_pass(models);
    const Pass second = run_pass(models);

    // One byte in the middle of the first file, its times put back as a hiding tool would.
    struct stat old {};
    if (::stat(models[0].c_str(), &old) != 0) die("stat");
    int fd = ::open(models[0].c_str(), O_WRONLY | O_CLOEXEC);
    const char byte = 0x7f;
    if (fd < 0 || ::pwrite(fd, &byte, 1, static_cast<off_t>(bytes / 2)) != 1) die("pwrite");
    ::close(fd);
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    if (::utimensat(AT_FDCWD, models[0].c_str(), times, 0) != 0) die("utimensat");
    wait_until_settled(models[0]);
    const Pass changed = run_pass(models);

    std::error_code ec;
    stdfs::remove_all(dir, ec);

    std::printf("first pass:   %d/%d accepted, %.1f MiB read, %.0f ms\n", first.accepted, files,
                static_cast<double>(first.read) / (1 << 20), first.ms);
    std::printf("second pass:  %d/%d accepted, %.3f MiB read, %.1f ms\n", second.accepted, files,
                static_cast<double>(second.read) / (1 << 20), second.ms);
    std::printf("changed pass: %d/%d accepted, %.1f MiB read\n", changed.accepted, files,
                static_cast<double>(changed.read) / (1 << 20));
    std::printf(
        "files=%d\nbytes_present=%llu\nfirst_pass_read=%llu\nsecond_pass_read=%llu\n"
        "changed_pass_read=%llu\nchanged_accepted=%d\nfirst_pass_ms=%.0f\n"
        "second_pass_ms=%.1f\n",
        files, static_cast<unsigned long long>(bytes * static_cast<uint64_t>(files)),
        static_cast<unsigned long long>(first.read), static_cast<unsigned long long>(second.read),
        static_cast<unsigned long long>(changed.read), changed.accepted, first.ms, second.ms);
    return first.accepted == files && second.accepted == files && changed.accepted == files - 1 ? 0
                                                                                                : 1;
}
