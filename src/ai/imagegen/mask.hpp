#pragma once
// Inpainting masks: brush strokes in image-relative coordinates become one byte per pixel
// (255 repaint, 0 keep, a soft edge between), written as a greyscale PNG.
#include <cstdint>
#include <string>
#include <vector>

#include "ai/imagegen/job.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

struct MaskPoint {
    float x = 0.0f;  // 0 … 1 across the width
    float y = 0.0f;  // 0 … 1 down the height
};
using MaskStroke = std::vector<MaskPoint>;

// `size` is the brush radius as a share of the shorter side (held within 0.02 … 0.2).
std::vector<uint8_t> rasterize_mask(const std::vector<MaskStroke>& strokes, uint32_t width,
                                    uint32_t height, float size);

// Greyscale, 8 bits, fastest compression, Sub filter, only IHDR, IDAT and IEND.
Result<void, std::string> write_mask_png(const Path& path, uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& mask);

}  // namespace tarnvik::ai::imagegen
