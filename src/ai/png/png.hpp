#pragma once
// PNG reading and writing through libpng. Reads go through an 8 KiB buffer with the
// decoder's own allocation limit; writes produce exactly the signature, IHDR, IDAT and IEND
// chunks. Error texts are the library's own wording (English); callers put them into the
// operator's sentence.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::ai::png {

// libpng's colour type codes.
enum class ColorType : uint8_t {
    Grey = 0,
    Rgb = 2,
    Palette = 3,
    GreyAlpha = 4,
    Rgba = 6,
};

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t color_type = 0;  // one of ColorType, as the file says
    uint64_t row_bytes = 0;  // bytes of one decoded row in the file's own form
};

// Where a read failed: the file could not be opened (the system's text), or the decoder
// refused it.
struct ReadError {
    enum class Stage : uint8_t { Open, Decode } stage = Stage::Decode;
    std::string text;
};

// The header and information chunks only, no pixel data. `alloc_limit` bounds every
// allocation of the decoder.
Result<PngHeader, ReadError> read_png_header(const std::filesystem::path& path,
                                             uint64_t alloc_limit);

struct DecodedPng {
    PngHeader header;
    std::string pixels;  // height × row_bytes, top row first, the file's own channel layout
};

// The header, then the whole first frame (interlacing undone), without any transformation.
// `gate` runs between the two with the header; its error stops the decode before any pixel
// memory is taken.
using DecodeGate = std::function<Result<void, std::string>(const PngHeader&)>;
struct DecodeError {
    enum class Stage : uint8_t { Open, Header, Gate, Pixels } stage = Stage::Pixels;
    std::string text;
};
Result<DecodedPng, DecodeError> decode_png(const std::filesystem::path& path, uint64_t alloc_limit,
                                           const DecodeGate& gate);

// Writing. `level` is zlib's 0..9; every row uses the Sub filter.
enum class WriteColor : uint8_t { Grey, Rgb };
struct WriteError {
    enum class Stage : uint8_t { Open, Header, Data } stage = Stage::Data;
    std::string text;
};

// Encodes width × height pixels (1 byte per pixel for Grey, 3 for Rgb) into a PNG file in
// memory. A width or height of 0 fails at the header; a wrong byte count at the data.
Result<std::string, WriteError> encode_png(uint32_t width, uint32_t height, WriteColor color,
                                           std::string_view pixels, int level);

// The same, written straight to `path` (created or truncated) through an 8 KiB buffer.
Result<void, WriteError> write_png_file(const std::filesystem::path& path, uint32_t width,
                                        uint32_t height, WriteColor color, std::string_view pixels,
                                        int level);

}  // namespace tarnvik::ai::png
