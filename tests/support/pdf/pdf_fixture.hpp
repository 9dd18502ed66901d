#pragma once
// Test PDFs written by hand: pages with a real text layer (Helvetica, no embedded font)
// and scanned-looking pages whose only content is a grey image of rendered words. The words
// are drawn with Qt (offscreen), independently of the poppler and Tesseract code under test.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::testing::pdf {

// Where Debian's tesseract-ocr-por, -eng and -chi-sim put the models that read the scanned
// pages; `make deps` installs them.
inline const std::filesystem::path kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// 8-bit grey pixels, rows top to bottom, no padding.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::string pixels;
};

struct PdfPage {
    double width_pt = 595;
    double height_pt = 842;
    // Text-layer lines, drawn from the top left in Helvetica at font_size points.
    std::vector<std::string> text_lines;
    double font_size = 24;
    // An image stretched over the whole page (a scan).
    std::optional<GrayImage> image;
};

// A complete PDF 1.4 file of these pages (zero pages gives an empty page tree).
std::string write_pdf(const std::vector<PdfPage>& pages);

// Black words on white, one line per entry, in DejaVu Sans at `pixel_size` pixels.
GrayImage render_text_image(const std::vector<std::string>& lines, int width, int height,
                            int pixel_size);

// A white image.
GrayImage blank_image(int width, int height);

// One page per entry: each a scan of its lines (an empty list gives a blank scan), on a
// 360 x 180 pt page, which the OCR renders at its largest scale.
std::string scanned_pdf(const std::vector<std::vector<std::string>>& pages_lines);

// A compression bomb: one page whose content stream, once inflated, is `prefix` followed by
// zeros, `inflated_bytes` in all (rounded down to whole MiB, at least one). The /FlateDecode
// stream is about a thousandth of that (4 GiB take about 4 MB) and is built in moments: each
// MiB is compressed on its own (a full flush between them), so one compressed MiB of zeros
// is repeated instead of deflating gigabytes.
std::string flate_bomb_pdf(const std::string& prefix, uint64_t inflated_bytes);

}  // namespace tarnvik::testing::pdf
