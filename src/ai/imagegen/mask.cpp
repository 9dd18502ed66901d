/*
 * Turns brush strokes into a one-byte-per-pixel mask and writes that mask as a PNG.
 * `rasterize_mask` works out one brush in pixels from the image size, then passes each pair of
 * neighbouring stroke points to `paint_segment`. That function visits the pixels near the segment
 * and sets each by its distance from the line. All segments share one buffer, where the strongest
 * value wins. `write_mask_png` then needs the same width and height that the buffer was made with.
 */
#include "ai/imagegen/mask.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ai/png/png.hpp"

namespace tarnvik::ai::imagegen {
namespace {

// Radii in pixels: full 255 up to `core`, then a linear fall-off over `soft`, and nothing beyond
// `r`.
struct Brush {
    float r = 1.0f;
    float core = 0.65f;
    float soft = 1.0f;
};

float length(float x, float y) {
    return std::sqrt(x * x + y * y);
}

void paint_segment(std::vector<uint8_t>& mask, uint32_t width, uint32_t height, MaskPoint a,
                   MaskPoint b, const Brush& brush) {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    const float ax = a.x * fw, ay = a.y * fh, bx = b.x * fw, by = b.y * fh;
    // The box in floats first: coordinates far outside the image must not overflow.
    float x0 = std::floor(std::min(ax, bx) - brush.r), x1 = std::ceil(std::max(ax, bx) + brush.r);
    float y0 = std::floor(std::min(ay, by) - brush.r), y1 = std::ceil(std::max(ay, by) + brush.r);
    if (!(x0 <= x1) || !(y0 <= y1)) return;  // NaN points paint nothing
    x0 = std::max(x0, 0.0f);
    y0 = std::max(y0, 0.0f);
    // The last valid index is width − 1. Cutting the box to the image before the casts keeps the
    // values within `uint32_t` and the writes within the buffer.
    x1 = std::min(x1, fw - 1.0f);
    y1 = std::min(y1, fh - 1.0f);
    // The stroke's box lies wholly outside the image.
    if (x0 > x1 || y0 > y1) return;
    const auto cx0 = static_cast<uint32_t>(x0), cx1 = static_cast<uint32_t>(x1);
    const auto cy0 = static_cast<uint32_t>(y0), cy1 = static_cast<uint32_t>(y1);
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    for (uint32_t y = cy0; y <= cy1; ++y) {
        for (uint32_t x = cx0; x <= cx1; ++x) {
            // Distances are measured from the pixel's centre, not its corner.
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            float dist = 0.0f;
            // Points that coincide, as in a single dot, have no direction; this branch avoids
            // dividing by a zero `len2`.
            if (len2 <= std::numeric_limits<float>::epsilon()) {
                dist = length(px - ax, py - ay);
            } else {
                // Projects the pixel onto the segment. Holding `t` within 0 … 1 gives round ends:
                // for a line from x = 10 to 20, a pixel level with it at x = 25 gets t = 1.5, held
                // to 1, and a distance of 5.
                const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0f, 1.0f);
                dist = length(px - (ax + t * dx), py - (ay + t * dy));
            }
            if (dist > brush.r) continue;
            uint8_t value = 255;
            if (dist > brush.core) {
                // With r = 25.6, core is 16.64 and soft 8.96; at distance 21.12 half the fall-off
                // is used up and the value is 127.
                const float v = (1.0f - (dist - brush.core) / brush.soft) * 255.0f;
                value = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            uint8_t& cell = mask[static_cast<size_t>(y) * width + x];
            // Taking the maximum keeps a soft edge from weakening paint already there, so the
            // order of strokes does not matter.
            cell = std::max(cell, value);
        }
    }
}

}  // namespace

std::vector<uint8_t> rasterize_mask(const std::vector<MaskStroke>& strokes, uint32_t width,
                                    uint32_t height, float size) {
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
    if (width == 0 || height == 0) return mask;
    Brush brush;
    const float clamped = std::clamp(size, 0.02f, 0.2f);
    brush.r = std::max(static_cast<float>(std::min(width, height)) * clamped, 1.0f);
    brush.core = 0.65f * brush.r;
    // At least one pixel, so the division in `paint_segment` never meets zero.
    brush.soft = std::max(brush.r - brush.core, 1.0f);
    for (const auto& stroke : strokes) {
        // A lone point has no neighbour, so it is painted as a segment of no length. An empty
        // stroke passes through the loop below and paints nothing.
        if (stroke.size() == 1) {
            paint_segment(mask, width, height, stroke[0], stroke[0], brush);
            continue;
        }
        for (size_t i = 1; i < stroke.size(); ++i) {
            paint_segment(mask, width, height, stroke[i - 1], stroke[i], brush);
        }
    }
    return mask;
}

Result<void, std::string> write_mask_png(const Path& path, uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& mask) {
    // A view on the mask's own bytes, not a copy.
    const std::string_view bytes(reinterpret_cast<const char*>(mask.data()), mask.size());
    auto ok = png::write_png_file(path, width, height, png::WriteColor::Grey, bytes, 1);
    if (ok) return {};
    const auto& e = ok.error();
    switch (e.stage) {
        case png::WriteError::Stage::Open:
            return Err(fmt::format("gravar máscara: {}", e.text));
        case png::WriteError::Stage::Header:
            return Err(fmt::format("cabeçalho da máscara: {}", e.text));
        case png::WriteError::Stage::Data:
            break;
    }
    return Err(fmt::format("dados da máscara: {}", e.text));
}

}  // namespace tarnvik::ai::imagegen
