// The PNG decoder on arbitrary files, with the limits the image code uses: 64 MiB for any
// allocation and for the decoded pixels, 4096 pixels a side.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ai/png/png.hpp"

namespace {
constexpr uint64_t kLimit = uint64_t{64} << 20;

const std::string& scratch() {
    static const std::string path = "/tmp/tarnvik-fuzz-png-" + std::to_string(::getpid()) + ".png";
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(scratch().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    (void)tarnvik::ai::png::read_png_header(scratch(), kLimit);
    auto gate = [](const tarnvik::ai::png::PngHeader& h) -> tarnvik::Result<void, std::string> {
        if (h.width < 1 || h.height < 1 || h.width > 4096 || h.height > 4096 ||
            h.row_bytes * h.height > kLimit) {
            return tarnvik::Err(std::string("refused"));
        }
        return {};
    };
    (void)tarnvik::ai::png::decode_png(scratch(), kLimit, gate);
    return 0;
}
