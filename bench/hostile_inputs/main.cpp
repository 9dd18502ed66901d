// Time and peak memory of the readers on the hostile inputs they must refuse or survive:
// a 4 MiB arXiv feed of bare ampersands, 45-byte PNG files whose text chunk claims 2 GiB,
// a PNG whose zTXt chunk inflates to 64 MiB, and a 16 MiB JSON text of numbers beyond the
// double range.
//
//   bench_hostile_inputs [--dir FOLDER]   (FOLDER defaults to a fresh one under /tmp)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "ai/png/png.hpp"
#include "base/json/json.hpp"
#include "scriptorium/arxiv/arxiv.hpp"

namespace {
namespace stdfs = std::filesystem;
using namespace tarnvik;

// The figure is the highest resident size of the whole process so far, so it never falls: each row
// also carries the peak left by earlier cases and by building their inputs. Linux gives ru_maxrss
// in KiB, so 65536 becomes 64.
long peak_rss_mb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Only the work inside `run` is timed, so callers build their inputs before the call. The peak is
// read once `run` has returned.
void timed(const std::string& what, const std::function<std::string()>& run) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string outcome = run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    fmt::print("{:<44} {:>10.1f} ms  peak RSS {:>5} MiB  {}\n", what, ms, peak_rss_mb(), outcome);
}

// Big-endian, as PNG stores its numbers. Each cast keeps the low eight bits, so 0x7FFFFFFF becomes
// 7F FF FF FF.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length field counts `data` alone while the CRC covers type and data, which is why `body`
// joins the two before the checksum. An empty IEND comes out as 12 bytes with length 0.
std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

// A file that cannot be opened ends the run, since the reader would otherwise be timed on a
// missing input.
void write(const stdfs::path& p, const std::string& bytes) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) {
        std::perror(p.c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    stdfs::path dir =
        stdfs::temp_directory_path() / ("bench-hostile-" + std::to_string(::getpid()));
    // The bound i + 1 < argc guarantees a value after the flag; if --dir is repeated, the last one
    // wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    stdfs::create_directories(dir);

    // The tags fit in the 200 bytes held back, so the text stays just under 4 MiB.
    const std::string feed = "<feed><entry><id>http://arxiv.org/abs/2401.00001v1</id><title>" +
                             std::string(4 * 1024 * 1024 - 200, '&') + "</title></entry></feed>";
    timed("arXiv feed, 4 MiB of '&'", [&] {
        auto sources = scriptorium::arxiv::parse_arxiv_feed(feed, 50);
        return fmt::format("{} source(s)", sources.size());
    });

    const std::string sig = "\x89PNG\r\n\x1a\n";
    // The length 5 is needed because the literal holds NUL bytes and would otherwise end after
    // \x08. With the two sizes this makes the 13 data bytes of an IHDR for a 1 x 1 image.
    const std::string ihdr = chunk("IHDR", be32(1) + be32(1) + std::string("\x08\0\0\0\0", 5));
    for (const std::string type : {"tEXt", "zTXt", "iTXt"}) {
        const stdfs::path p = dir / (type + "-claim.png");
        // 8 bytes of signature, 25 of IHDR, then 4 of length, 4 of type and 4 of data make 45. The
        // claim is 2147483647 bytes, but the file ends after "abcd", without a CRC.
        write(p, sig + ihdr + be32(0x7FFFFFFF) + type + "abcd");
        timed(fmt::format("PNG, 45 bytes, {} claims 2 GiB", type), [&] {
            auto h = ai::png::read_png_header(p, uint64_t{64} << 20);
            return h ? std::string("read") : "refused: " + h.error().text;
        });
    }
    {
        // This text and the buffer for its compressed form are both written in full, about 128 MiB
        // together, before the reader starts. The peak in this row and in the JSON row after it
        // includes them.
        std::string zeros(64u << 20, '\0');
        // compressBound gives the worst case, so the output always fits. `n` goes in as the room
        // available and comes back as the bytes used, hence the resize below.
        uLongf n = compressBound(static_cast<uLong>(zeros.size()));
        std::string packed(n, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &n,
                  reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()),
                  9);
        packed.resize(n);
        // One row of a 1 x 1 grey image: the filter byte 0, then the single sample. The explicit
        // length keeps the leading NUL.
        std::string idat_raw("\0\x42", 2);
        uLongf m = compressBound(2);
        std::string idat(m, '\0');
        compress2(reinterpret_cast<Bytef*>(idat.data()), &m,
                  reinterpret_cast<const Bytef*>(idat_raw.data()), 2, 9);
        idat.resize(m);
        const stdfs::path p = dir / "ztxt-64mib.png";
        // A zTXt body is a keyword, a NUL and a compression method byte, then the zlib stream; the
        // length 3 keeps both NULs.
        write(p, sig + ihdr + chunk("zTXt", std::string("k\0\0", 3) + packed) +
                     chunk("IDAT", idat) + chunk("IEND", ""));
        timed(fmt::format("PNG, zTXt of {} KiB inflating to 64 MiB", packed.size() / 1024), [&] {
            auto h = ai::png::read_png_header(p, uint64_t{64} << 20);
            return h ? std::string("read") : "refused: " + h.error().text;
        });
    }

    // 1e400 is well-formed JSON, but a double ends near 1.8e308, so the range is what is tested
    // and not the syntax. Each turn leaves a trailing comma, which the closing "1]" makes valid.
    std::string numbers = "[";
    while (numbers.size() < (16u << 20)) numbers += "1e400,";
    numbers += "1]";
    timed("JSON, 16 MiB of 1e400", [&] {
        auto v = parse_json(numbers);
        return v ? std::string("read") : "refused: " + v.error().text();
    });
    stdfs::remove_all(dir);
    return 0;
}
