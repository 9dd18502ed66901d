#pragma once
// Pixelpack lowers the token cost of a long text for a vision-capable model: the running
// prose is drawn as monospace lines on at most four greyscale page images, while the lines
// that must stay exact (code, commands, keys, paths, numbers) travel as literal text. It
// runs only while TARNVIK_PIXELPACK holds exactly "true" and declines (nothing) whenever
// the pages would not save a quarter of the estimated text tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::ai::pixelpack {

inline constexpr uint32_t kPageSide = 1560;

struct PixelpackResult {
    std::string text;                // the note, a line break, then the literal text
    std::vector<std::string> pages;  // one complete PNG file per page, 1 to 4
    uint64_t rendered_chars = 0;     // characters on the drawn lines
    int64_t tokens_saved = 0;
    uint64_t image_tokens = 0;
};

// Reads TARNVIK_PIXELPACK once. Nothing: send `text` unchanged.
std::optional<PixelpackResult> pixelpack_context(std::string_view text);

// (prose, exact): every line of `text` in exactly one of them, as it stood, plus "\n".
std::pair<std::string, std::string> split_pixelpack_text(std::string_view text);

// One wrapped line and where it starts in its prose line (byte offset of its first
// character), so prose that does not fit on the pages can travel as literal text.
struct WrappedLine {
    std::string text;
    size_t source_line = 0;
    size_t source_offset = 0;
};
// Greedy word wrap at `columns` characters; long words are cut; blank lines stay as empty
// lines.
std::vector<WrappedLine> wrap_prose_lines(const std::vector<std::string>& prose_lines,
                                          size_t columns);

// One rasterised glyph: `width` × `rows` coverage bytes (0 none … 255 full), top row first.
struct GlyphCoverage {
    uint32_t width = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> values;
};
// Darkens `page` (kPageSide² bytes) by the coverage placed with its top-left pixel at
// (left, top); ink adds up and stops at 0; pixels off the page are skipped.
void paint_glyph_coverage(std::vector<uint8_t>& page, int64_t left, int64_t top,
                          const GlyphCoverage& coverage);

}  // namespace tarnvik::ai::pixelpack
