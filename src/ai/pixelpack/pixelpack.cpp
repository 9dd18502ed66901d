/*
 * Turns long prose into greyscale page images and works out what that saves, or declines with
 * nothing. pixelpack_context runs its gates from cheap to costly (switch, prose length, font,
 * column count, estimated saving) and draws only after the last one. Each page then goes from
 * wrapped lines through draw_canvas, draw_glyph and paint_glyph_coverage into one byte per pixel,
 * and through encode_page into a PNG. The Font opened for a call supplies both the column count
 * used for wrapping and the glyphs, so the two agree.
 */
#include "ai/pixelpack/pixelpack.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "ai/pixelpack/pixelpack_steps.hpp"
#include "ai/png/png.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::pixelpack {

extern const unsigned char kEmbeddedFont[];
extern const std::size_t kEmbeddedFontSize;

namespace {

// A cheap early exit, not the real threshold: 6000 characters are about 1666 tokens, less than one
// page costs. One page pays off from 4326 text tokens, where 1 − 3244 / 4326 just passes 0.25.
constexpr size_t kMinProseChars = 6000;
constexpr double kCharsPerToken = 3.6;
constexpr uint64_t kTokensPerPage = 3244;
constexpr double kMinSaving = 0.25;
constexpr float kMargin = 12.0f;
constexpr float kGlyphScale = 13.0f;
constexpr float kLinePitch = 15.0f;
// The page side of 1560 less the 12 px margin on both sides.
constexpr float kLineWidth = 1536.0f;
constexpr size_t kMinColumns = 40;
// Baselines run from 12 + 13 = 25 for the first line to 25 + 101 × 15 = 1540 for the last, which
// leaves 20 px for descenders. A larger count or pitch must still end inside 1560.
constexpr size_t kLinesPerPage = 102;
constexpr size_t kMaxPages = 4;
constexpr size_t kPageBytes = size_t{kPageSide} * kPageSide;

struct LibraryDone {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDone {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDone>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDone>;

// The parsed embedded font: a library of its own per call, so calls on several threads
// never share FreeType state. The bytes are read in place, not copied.
struct Font {
    // Declared before face because members are destroyed in reverse order: the face has to go
    // before the library that owns it.
    Library library;
    Face face;
    FontMetrics metrics;
};

std::optional<Font> open_font() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
    Font font{Library(lib), nullptr, {}};
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, kEmbeddedFont, static_cast<FT_Long>(kEmbeddedFontSize), 0, &face) !=
        0) {
        // The library already belongs to font, so this return releases it.
        return std::nullopt;
    }
    font.face.reset(face);
    FontMetrics& m = font.metrics;
    m.ascender = face->ascender;
    m.descender = face->descender;
    const FT_UInt m_glyph = FT_Get_Char_Index(face, 'M');
    // If M cannot be loaded, advance_m stays 0 and the 1 px minimum below keeps the column
    // division finite.
    if (FT_Load_Glyph(face, m_glyph, FT_LOAD_NO_SCALE) == 0) {
        m.advance_m = face->glyph->metrics.horiAdvance;
    }
    const long height = m.ascender - m.descender;
    if (height <= 0) return std::nullopt;
    // Scales the M advance from font units to pixels. For example, a height of 1000 and an advance
    // of 600 give 13 / 1000 × 600 = 7.8 px, and 1536 / 7.8 gives 196 whole columns.
    m.cell_width =
        std::max(kGlyphScale / static_cast<float>(height) * static_cast<float>(m.advance_m), 1.0f);
    const float cols = std::floor(kLineWidth / m.cell_width);
    m.columns = cols >= static_cast<float>(std::numeric_limits<uint64_t>::max())
                    ? std::numeric_limits<size_t>::max()
                    : static_cast<size_t>(cols);
    return font;
}

// Rasterises one glyph at scale 13 px per (ascender − descender) with its origin at
// (pen_x, baseline) and paints it.
void draw_glyph(const Font& font, std::vector<uint8_t>& page, FT_UInt glyph, float pen_x,
                float baseline) {
    FT_Face face = font.face.get();
    // Loading refills the face's glyph slot with an outline in font units, so the in-place changes
    // below do not pile up from one glyph to the next.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return;
    FT_GlyphSlot slot = face->glyph;
    // A space has no outline points and needs no ink; the caller moves the pen regardless.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
    FT_Outline& outline = slot->outline;

    // Font units to 26.6 pixels, then the fractional part of the pen position.
    const double per_unit = static_cast<double>(kGlyphScale) /
                            static_cast<double>(font.metrics.ascender - font.metrics.descender) *
                            64.0;
    // FT_Matrix takes 16.16 fixed point, hence the factor 65536. At a height of 1000, one font
    // unit is 0.832 of 1/64 pixel, stored as 54526.
    const auto fixed = static_cast<FT_Fixed>(std::lround(per_unit * 65536.0));
    FT_Matrix scale{fixed, 0, 0, fixed};
    FT_Outline_Transform(&outline, &scale);
    // Whole pixels choose the place on the page, and the remainder shifts the outline before
    // rasterising: a pen at 19.8 splits into 19 and 51/64.
    const float whole_x = std::floor(pen_x), whole_y = std::floor(baseline);
    // y grows upward in the outline: the baseline's fraction moves the glyph down.
    FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround((pen_x - whole_x) * 64.0f)),
                         -static_cast<FT_Pos>(std::lround((baseline - whole_y) * 64.0f)));
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    // The shift rounds down for negative values too: xMin −10 and xMax 130 give −1 and 3, a box 4
    // pixels wide.
    const FT_Pos left = box.xMin >> 6;          // floor
    const FT_Pos right = (box.xMax + 63) >> 6;  // ceiling
    const FT_Pos bottom = box.yMin >> 6;
    const FT_Pos top = (box.yMax + 63) >> 6;
    if (right <= left || top <= bottom) return;
    // The bitmap starts at (0, 0), so the box's lower left corner is moved there; left and top
    // later put the glyph back in its place.
    FT_Outline_Translate(&outline, -left * 64, -bottom * 64);

    GlyphCoverage cov;
    cov.width = static_cast<uint32_t>(right - left);
    cov.rows = static_cast<uint32_t>(top - bottom);
    // Must start at zero, since FreeType draws into this buffer without clearing it.
    cov.values.assign(size_t{cov.width} * cov.rows, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = cov.rows;
    bitmap.width = cov.width;
    bitmap.pitch = static_cast<int>(cov.width);
    bitmap.buffer = cov.values.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(font.library.get(), &outline, &bitmap) != 0) return;
    // The bitmap's first row is the box's top; on the page y grows downward.
    paint_glyph_coverage(page, static_cast<int64_t>(whole_x) + left,
                         static_cast<int64_t>(whole_y) - top, cov);
}

// Draws `count` lines from `first` on, a range the caller must keep inside the vector.
// rendered_chars is added to, not reset, so one counter runs over several pages.
std::vector<uint8_t> draw_canvas(const Font& font, const std::vector<WrappedLine>& lines,
                                 size_t first, size_t count, uint64_t& rendered_chars) {
    std::vector<uint8_t> page(kPageBytes, 255);
    for (size_t k = 0; k < count; ++k) {
        const std::string& line = lines[first + k].text;
        const float baseline = kMargin + kGlyphScale + kLinePitch * static_cast<float>(k);
        float pen_x = kMargin;
        size_t i = 0;
        while (i < line.size()) {
            const int32_t c = text::next_scalar(line, i);
            ++rendered_chars;
            const FT_UInt glyph = FT_Get_Char_Index(font.face.get(), static_cast<FT_ULong>(c));
            draw_glyph(font, page, glyph, pen_x, baseline);
            // A character takes one cell whether or not it left ink, which is what makes a number
            // of columns a valid wrap width.
            pen_x += font.metrics.cell_width;
        }
    }
    return page;
}

std::optional<std::string> encode_page(const std::vector<uint8_t>& page) {
    const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
    auto png = png::encode_png(kPageSide, kPageSide, png::WriteColor::Grey, bytes, 9);
    if (!png) return std::nullopt;
    return std::move(*png);
}

bool enabled() {
    auto v = envstore::get("TARNVIK_PIXELPACK");
    return v && text::is_valid_utf8(*v) && *v == "true";
}

int64_t estimate_tokens(uint64_t chars) {
    const double t = std::trunc(static_cast<double>(chars) / kCharsPerToken);
    if (t >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(t);
}

// Counts the break that join_lines adds to each line, so the result can be set against the length
// of joined text.
uint64_t chars_with_breaks(const std::vector<std::string>& lines) {
    uint64_t n = 0;
    for (const auto& l : lines) n += text::count_scalars(l) + 1;
    return n;
}

}  // namespace

// Draws without wrapping: lines after the 102nd are dropped, and one that is too wide is clipped
// at the page edge. The source positions are zero because drawing does not read them.
std::optional<std::vector<uint8_t>> render_page_canvas(const std::vector<std::string>& lines) {
    auto font = open_font();
    if (!font) return std::nullopt;
    std::vector<WrappedLine> wrapped;
    for (const auto& l : lines) wrapped.push_back({l, 0, 0});
    uint64_t chars = 0;
    return draw_canvas(*font, wrapped, 0, std::min(wrapped.size(), kLinesPerPage), chars);
}

std::optional<FontMetrics> embedded_font_metrics() {
    auto font = open_font();
    if (!font) return std::nullopt;
    return font->metrics;
}

void paint_glyph_coverage(std::vector<uint8_t>& page, int64_t left, int64_t top,
                          const GlyphCoverage& coverage) {
    for (uint32_t row = 0; row < coverage.rows; ++row) {
        const int64_t y = top + row;
        if (y < 0 || y >= kPageSide) continue;
        for (uint32_t col = 0; col < coverage.width; ++col) {
            const int64_t x = left + col;
            if (x < 0 || x >= kPageSide) continue;
            const uint8_t ink = coverage.values[size_t{row} * coverage.width + col];
            uint8_t& cell = page[static_cast<size_t>(y) * kPageSide + static_cast<size_t>(x)];
            // The comparison keeps the unsigned byte from wrapping: 255 less 200 is 55, and a
            // further 100 gives 0 rather than 211.
            cell = cell > ink ? static_cast<uint8_t>(cell - ink) : 0;
        }
    }
}

std::optional<PixelpackResult> pixelpack_context(std::string_view input) {
    if (!enabled()) return std::nullopt;
    SplitLines split = split_lines(input);
    if (chars_with_breaks(split.prose) < kMinProseChars) return std::nullopt;
    auto font = open_font();
    if (!font) return std::nullopt;
    if (font->metrics.columns < kMinColumns) return std::nullopt;
    const std::vector<WrappedLine> wrapped = wrap_prose_lines(split.prose, font->metrics.columns);
    if (wrapped.empty()) return std::nullopt;

    // Prose that does not fit on the pages travels as literal text after the exact lines,
    // from the first character that was not drawn; only the drawn prose is counted.
    const size_t drawn = std::min(wrapped.size(), kLinesPerPage * kMaxPages);
    std::string overflow;
    if (drawn < wrapped.size()) {
        // The first wrapped line left out. It may start in the middle of a prose line, and then
        // only the rest of that line becomes literal text.
        const WrappedLine& cut = wrapped[drawn];
        std::vector<std::string> rest;
        rest.push_back(split.prose[cut.source_line].substr(cut.source_offset));
        for (size_t i = cut.source_line + 1; i < split.prose.size(); ++i) {
            rest.push_back(split.prose[i]);
        }
        overflow = join_lines(rest);
    }
    // overflow is a tail of the joined prose, breaks included, so this does not go below zero.
    const uint64_t prose_chars = chars_with_breaks(split.prose) - text::count_scalars(overflow);
    const int64_t text_tokens = estimate_tokens(prose_chars);

    // The page count is known before anything is drawn: decline before the costly part.
    const size_t page_count = (drawn + kLinesPerPage - 1) / kLinesPerPage;
    PixelpackResult result;
    result.image_tokens = kTokensPerPage * page_count;
    // For example, 40000 characters are 11111 tokens. On two pages (6488) the saving is 0.42 and
    // the work goes on; on three (9732) it is 0.12 and the call declines.
    const double saving = 1.0 - static_cast<double>(result.image_tokens) /
                                    static_cast<double>(std::max<int64_t>(text_tokens, 1));
    if (saving < kMinSaving) return std::nullopt;
    for (size_t first = 0; first < drawn; first += kLinesPerPage) {
        const size_t count = std::min(kLinesPerPage, drawn - first);
        // One canvas at a time: made for its page and released once encoded.
        auto page = encode_page(draw_canvas(*font, wrapped, first, count, result.rendered_chars));
        if (!page) return std::nullopt;
        result.pages.push_back(std::move(*page));
    }
    // Built after the loop because the note quotes the pages and characters actually drawn.
    result.text = fmt::format(
        "[PIXELPACK: as {} imagens anexas contêm {} caracteres de contexto em texto renderizado "
        "(leia-as como texto normal). Trechos exatos — código, chaves, números — permanecem "
        "abaixo em texto literal.]\n",
        result.pages.size(), result.rendered_chars);
    result.text += "\n";
    result.text += join_lines(split.exact);
    result.text += overflow;
    // Positive here, since the saving test has passed; the cost of the note itself is not
    // deducted.
    result.tokens_saved = text_tokens - static_cast<int64_t>(result.image_tokens);
    return result;
}

}  // namespace tarnvik::ai::pixelpack
