#pragma once
// The steps of pixelpack that its tests reach one by one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ai::pixelpack {

struct SplitLines {
    std::vector<std::string> prose;
    std::vector<std::string> exact;
};
SplitLines split_lines(std::string_view text);

// Each line followed by "\n".
std::string join_lines(const std::vector<std::string>& lines);

// The font's figures as the pages use them.
struct FontMetrics {
    long ascender = 0;
    long descender = 0;
    long advance_m = 0;
    float cell_width = 0.0f;
    size_t columns = 0;
};
// None when the embedded font does not parse.
std::optional<FontMetrics> embedded_font_metrics();

// The canvas (kPageSide² bytes) of one page holding `lines` as they are (at most 102).
std::optional<std::vector<uint8_t>> render_page_canvas(const std::vector<std::string>& lines);

}  // namespace tarnvik::ai::pixelpack
