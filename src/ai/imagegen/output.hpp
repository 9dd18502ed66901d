#pragma once
// Bounded reads of the images the engine writes and the operator hands in, and the
// composition of an inpainting result over its source through the mask.
#include <cstdint>
#include <string>

#include "ai/imagegen/job.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

inline constexpr uint64_t kMaxEncodedImageBytes = 268'435'456;
inline constexpr uint32_t kMaxImageSide = 4096;
inline constexpr uint64_t kMaxImagePixels = 16'777'216;
inline constexpr uint64_t kMaxDecodedBytes = 67'108'864;

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string pixels;  // width × height × 3
};

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string pixels;  // width × height × 4
};

// A regular file (no symbolic link) of at most 256 MiB.
Result<void, std::string> check_image_file(const Path& path);

// The file check; for image jobs also the PNG header and the dimension limits.
Result<void, std::string> check_engine_output(const GenerationMode& mode, const Path& path);

// 8 bits per channel, greyscale (with or without alpha), RGB or RGBA; alpha is dropped.
Result<RgbImage, std::string> decode_png_rgb(const Path& path);
Result<RgbaImage, std::string> load_rgba_image(const Path& path);

// Rewrites the engine's output as output × m + source × (255 − m), per channel. The new file
// replaces the output only once it is complete: on any failure the output stays as it was.
Result<void, std::string> compose_with_mask(const Path& output, const Path& source,
                                            const Path& mask);

}  // namespace tarnvik::ai::imagegen
