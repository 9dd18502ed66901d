/*
 * Builds PDF files as byte strings. A small writer hands out object numbers, notes the byte offset
 * where each object begins and closes the file with a table of those offsets, so objects can refer
 * to others written later. One path lays out text lines and page images, another draws words into
 * grey images with Qt and feeds them to the first as scans, and a third splices together a zlib
 * stream that inflates to a great size.
 */
#include "support/pdf/pdf_fixture.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "envstore/envstore.hpp"

namespace tarnvik::testing::pdf {
namespace {

// Parentheses delimit a PDF string and a backslash escapes, so all three get a backslash in front:
// f(x) becomes f\(x\).
std::string escape_pdf_string(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// zlib stream for /FlateDecode: qCompress adds a 4-byte length in front of it.
std::string deflate(const std::string& raw) {
    QByteArray z = qCompress(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())), 9);
    return std::string(z.constData() + 4, static_cast<size_t>(z.size() - 4));
}

// Numbers start at 1, and object n keeps its offset in offsets_[n - 1]. Bodies may come in any
// order once their numbers are reserved; a number that never gets a body would stand in the table
// with offset 0.
class Writer {
  public:
    // Reserves an object number; its body comes later.
    int reserve() {
        offsets_.push_back(0);
        return static_cast<int>(offsets_.size());
    }
    void object(int num, const std::string& body) {
        offsets_[static_cast<size_t>(num - 1)] = out_.size();
        out_ += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
    }
    void stream(int num, const std::string& dict_entries, const std::string& data) {
        // /Length counts the data alone, not the line breaks around it.
        object(num, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict_entries,
                                data.size(), data));
    }
    std::string finish(int root) {
        size_t xref = out_.size();
        // Entry 0 is the head of the free list, hence the extra one in the count. An entry must
        // take exactly 20 bytes, which is why the space before the line break matters.
        out_ += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
        for (size_t off : offsets_) out_ += fmt::format("{:010} 00000 n \n", off);
        out_ += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                            offsets_.size() + 1, root, xref);
        return std::move(out_);
    }

  private:
    std::string out_ = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets_;
};

// Qt draws text only inside a GUI application. It is created once and deliberately never
// destroyed: tearing it down among other static destructors at exit crashes.
void ensure_gui_application() {
    if (QGuiApplication::instance() != nullptr) return;
    envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    // Static because Qt keeps referring to argc and argv for as long as the application lives.
    static int argc = 1;
    static char arg0[] = "tarnvik-test";
    static char* argv[] = {arg0, nullptr};
    new QGuiApplication(argc, argv);  // NOLINT: lives until the process ends
}

// One MiB chunk through the compressor, ended by a full flush, so the next chunk refers to
// nothing before it.
std::string deflate_chunk(z_stream& z, std::string& chunk) {
    // Room for the whole chunk plus the flush marker, so a single call can take all the input.
    std::string out(deflateBound(&z, chunk.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) {
        throw std::runtime_error("deflate failed");
    }
    out.resize(out.size() - z.avail_out);
    return out;
}

}  // namespace

std::string flate_bomb_pdf(const std::string& prefix, uint64_t inflated_bytes) {
    constexpr size_t kChunk = size_t{1} << 20;
    const uint64_t chunks = std::max<uint64_t>(1, inflated_bytes / kChunk);
    if (prefix.size() > kChunk) throw std::invalid_argument("prefix longer than a chunk");
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string first_raw = prefix + std::string(kChunk - prefix.size(), '\0');
    std::string zeros(kChunk, '\0');
    // The first call also emits the zlib header, so the prefix chunk has to go first; the zero
    // chunk after it comes out without a header and can be repeated.
    std::string data = deflate_chunk(z, first_raw);
    const std::string repeated = deflate_chunk(z, zeros);
    // The compressor starts afresh after a full flush: the same input gives the same bytes.
    if (chunks > 2 && deflate_chunk(z, zeros) != repeated) {
        deflateEnd(&z);
        throw std::runtime_error("chunks do not repeat");
    }
    deflateEnd(&z);
    data.reserve(data.size() + repeated.size() * (chunks - 1) + 6);
    uLong adler = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(first_raw.data()),
                          static_cast<uInt>(first_raw.size()));
    const uLong zeros_adler =
        adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(zeros.data()),
                static_cast<uInt>(zeros.size()));
    for (uint64_t i = 1; i < chunks; ++i) {
        data += repeated;
        // Works out the checksum of the joined data from the two checksums and the second part's
        // length, without going over the zeros again.
        adler = adler32_combine(adler, zeros_adler, static_cast<z_off_t>(kChunk));
    }
    // An empty final block (fixed codes, end of block at once), then the zlib checksum.
    data += std::string("\x03\x00", 2);
    for (int shift = 24; shift >= 0; shift -= 8) {
        data += static_cast<char>((adler >> shift) & 0xff);
    }

    Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int font = w.reserve();
    const int page = w.reserve();
    const int content = w.reserve();
    w.object(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
    w.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    w.object(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
    w.stream(content, "/Filter /FlateDecode", data);
    w.object(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] "
                               "/Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 R >>",
                               tree, font, content));
    return w.finish(catalog);
}

// The page tree is written last because its /Kids list is known only once the pages have numbers.
// Pages start at object 4: a scan takes 4, 5 and 6 for page, content and image, so the next page
// is 7.
std::string write_pdf(const std::vector<PdfPage>& pages) {
    Writer w;
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int font = w.reserve();
    w.object(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
    w.object(font,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (const auto& p : pages) {
        const int page = w.reserve();
        const int content = w.reserve();
        kids += fmt::format("{} 0 R ", page);
        std::string ops;
        std::string xobjects;
        if (p.image) {
            const int img = w.reserve();
            w.stream(img,
                     fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                 p.image->width, p.image->height),
                     deflate(p.image->pixels));
            xobjects = fmt::format("/XObject << /Im0 {} 0 R >>", img);
            // cm stretches the image's unit square over the page. q and Q confine that scaling to
            // the image; without them the text after it would be scaled as well.
            ops += fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q\n", p.width_pt, p.height_pt);
        }
        // The first baseline sits a 36 pt margin and one font size below the top: 842 - 36 - 24 =
        // 782 on a default page, with the next 33.6 lower at 748.4. Lines are neither wrapped nor
        // moved to another page.
        double y = p.height_pt - 36 - p.font_size;
        for (const auto& line : p.text_lines) {
            ops += fmt::format("BT /F1 {} Tf 1 0 0 1 36 {} Tm ({}) Tj ET\n", p.font_size, y,
                               escape_pdf_string(line));
            y -= p.font_size * 1.4;
        }
        w.stream(content, "", ops);
        w.object(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} {}] "
                                   "/Resources << /Font << /F1 {} 0 R >> {} >> /Contents {} 0 R >>",
                                   tree, p.width_pt, p.height_pt, font, xobjects, content));
    }
    w.object(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    return w.finish(catalog);
}

GrayImage render_text_image(const std::vector<std::string>& lines, int width, int height,
                            int pixel_size) {
    ensure_gui_application();
    QImage img(width, height, QImage::Format_Grayscale8);
    img.fill(Qt::white);
    {
        QPainter painter(&img);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        QFont font("DejaVu Sans");
        font.setPixelSize(pixel_size);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Rows are one and a half times the font's pixel size: at 88 pixels they start at 44, 176,
        // 308 and so on, so five fit in an image 720 pixels high.
        int y = pixel_size / 2;
        for (const auto& line : lines) {
            painter.drawText(QRect(pixel_size / 2, y, width - pixel_size, pixel_size * 3 / 2),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(line));
            y += pixel_size * 3 / 2;
        }
    }
    GrayImage out{width, height, {}};
    out.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    // QImage pads each scan line to a multiple of 4 bytes, so rows are copied one at a time, width
    // bytes each; copying the whole buffer would carry the padding along at other widths.
    for (int row = 0; row < height; ++row) {
        const uchar* line = img.constScanLine(row);
        out.pixels.append(reinterpret_cast<const char*>(line), static_cast<size_t>(width));
    }
    return out;
}

GrayImage blank_image(int width, int height) {
    return GrayImage{width, height,
                     std::string(static_cast<size_t>(width) * static_cast<size_t>(height), '\xff')};
}

std::string scanned_pdf(const std::vector<std::vector<std::string>>& pages_lines) {
    std::vector<PdfPage> pages;
    for (const auto& lines : pages_lines) {
        PdfPage p;
        p.width_pt = 360;
        p.height_pt = 180;
        // 1440 x 720 pixels over 360 x 180 pt is 4 pixels per point in both directions, so the
        // words are not distorted.
        p.image = lines.empty() ? blank_image(1440, 720) : render_text_image(lines, 1440, 720, 88);
        pages.push_back(std::move(p));
    }
    return write_pdf(pages);
}

}  // namespace tarnvik::testing::pdf
