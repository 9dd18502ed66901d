/*
 * Turns a scanned PDF held in memory into text. ocr_file_text sets the OpenMP mode and hands over
 * to run_ocr, which opens the document, loads the pinned models, builds one Tesseract engine and
 * then takes the pages in order: size, render to RGB, recognise, append to a PageTextAssembler.
 * The engine is shared by the pages of a run, so its image and resolution are set anew for each. A
 * page that fails ends the run with an error, and text from earlier pages is dropped.
 */
#include "ai/ocr/ocr.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "ai/ocr/ocr_steps.hpp"
#include "ai/ocr/pdf_messages.hpp"
#include "ai/ocr/tesseract_init.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::ai::ocr {
namespace {

void warn(std::string_view message, std::string_view error) {
    log::warn(log::targets::kAiOcr, message, {log::text("error", error)});
}

// One rendered page as 8-bit RGB.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // width * height * 3
};

// Renders a page on white at the raster's scale and size and composites it over white.
std::optional<RgbImage> render_page_rgb(const poppler::page& page, const PageRaster& raster) {
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    // PDF sizes are in points, 72 to the inch, so a scale of 2.0 pixels per point is 144 dpi.
    const double dpi = raster.scale * 72.0;
    poppler::image img = renderer.render_page(&page, dpi, dpi, 0, 0, raster.width, raster.height);
    // The loop below reads four bytes per pixel, so another pixel format must not get past this
    // check.
    if (!img.is_valid() || img.format() != poppler::image::format_argb32 || img.width() <= 0 ||
        img.height() <= 0) {
        return std::nullopt;
    }
    RgbImage out;
    out.width = img.width();
    out.height = img.height();
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
    const char* data = img.const_data();
    // Rows may be padded, so each one is found by the reported stride, not by width times 4.
    const int stride = img.bytes_per_row();
    size_t o = 0;
    for (int y = 0; y < out.height; ++y) {
        const char* row = data + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            uint32_t argb = 0;
            std::memcpy(&argb, row + static_cast<ptrdiff_t>(x) * 4, 4);
            const uint32_t a = argb >> 24;
            for (int shift : {16, 8, 0}) {
                const uint32_t c = (argb >> shift) & 0xffu;
                // Blends the channel with white by its alpha: c = 100 at a = 128 gives (12800 +
                // 32385) / 255 = 177, a = 0 gives 255 and a = 255 leaves c as it is. The result
                // stays within 0 to 255, so the cast loses nothing.
                out.pixels[o++] = static_cast<unsigned char>((c * a + 255u * (255u - a)) / 255u);
            }
        }
    }
    return out;
}

// Recognises one page. Each failure is logged with its own warning.
Result<std::string, OcrError> recognise_page(tesseract::TessBaseAPI& api, const RgbImage& img,
                                             double scale) {
    // SetImage gets a bare pointer and relies on the sizes beside it, so a buffer shorter than
    // width * height * 3 would be read past its end.
    if (img.width <= 0 || img.height <= 0 ||
        img.pixels.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 3) {
        warn("imagem rasterizada invalida para OCR",
             fmt::format("{}x{} com {} bytes", img.width, img.height, img.pixels.size()));
        return Err(OcrError::AnalysisFailed);
    }
    try {
        api.SetImage(img.pixels.data(), img.width, img.height, 3, img.width * 3);
    } catch (const std::exception& e) {
        warn("imagem rasterizada invalida para OCR", e.what());
        return Err(OcrError::AnalysisFailed);
    }
    // Must follow SetImage, which sets up the image this resolution belongs to. Adding 0.5 rounds
    // to the nearest dpi: scale 2.613 gives 188.136, passed on as 188.
    api.SetSourceResolution(std::max(1, static_cast<int>(scale * 72.0 + 0.5)));
    try {
        // The binary image is thrown away at once: asking for it here makes a binarisation failure
        // show up under its own warning, before recognition starts. The caller owns the Pix, hence
        // pixDestroy.
        Pix* binary = api.GetThresholdedImage();
        if (binary == nullptr) {
            warn("pre-processamento OCR falhou", "a binarização da página não produziu imagem");
            return Err(OcrError::AnalysisFailed);
        }
        pixDestroy(&binary);
    } catch (const std::exception& e) {
        warn("pre-processamento OCR falhou", e.what());
        return Err(OcrError::AnalysisFailed);
    }
    try {
        if (int rc = api.Recognize(nullptr); rc != 0) {
            warn("reconhecimento OCR falhou", fmt::format("Recognize devolveu {}", rc));
            return Err(OcrError::AnalysisFailed);
        }
        std::unique_ptr<char[]> text(api.GetUTF8Text());
        if (!text) {
            warn("reconhecimento OCR falhou", "GetUTF8Text não devolveu texto");
            return Err(OcrError::AnalysisFailed);
        }
        return std::string(text.get());
    } catch (const std::exception& e) {
        warn("reconhecimento OCR falhou", e.what());
        return Err(OcrError::AnalysisFailed);
    }
}

Result<std::string, OcrError> run_ocr(std::string_view pdf_bytes) {
    // Must be alive before the document is loaded, or the warning below could not give the
    // parser's own messages.
    PdfMessageCapture pdf_messages;
    // The document keeps this buffer for its whole life.
    poppler::byte_array buffer(pdf_bytes.begin(), pdf_bytes.end());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&buffer));
    if (!doc) {
        warn("PDF invalido para OCR",
             pdf_messages.text().empty() ? "o documento não abriu" : pdf_messages.text());
        return Err(OcrError::RasterizeFailed);
    }
    if (doc->is_locked()) {
        warn("PDF invalido para OCR", "documento protegido por senha");
        return Err(OcrError::RasterizeFailed);
    }
    const int page_count = doc->pages();
    if (page_count <= 0) return Err(OcrError::RasterizeFailed);

    // The models are loaded only after the PDF has opened, so an unusable document costs no model
    // work.
    const std::filesystem::path dir = find_ocr_model_dir(system_ocr_search_inputs());
    std::vector<PinnedModel> models;
    // A single refused file ends the run; there is no fallback to fewer languages. The order of
    // the list is kept, as the first language is the primary one for the engine.
    for (const auto& file : kPinnedModelFiles) {
        auto m = load_pinned_model(dir / std::string(file.file_name), file.max_bytes, file.sha256);
        if (!m) return Err(OcrError::ModelsUnavailable);
        models.push_back(std::move(*m));
    }
    tesseract::TessBaseAPI api;
    std::string why;
    std::string loaded;
    if (detail::init_from_models(api, models, why) != 0) {
        warn("modelos OCR incompativeis", why);
        return Err(OcrError::ModelsUnavailable);
    }
    if (!detail::loaded_languages_match(api, models, loaded)) {
        warn("modelos OCR incompativeis", fmt::format("idiomas carregados: {}", loaded));
        return Err(OcrError::ModelsUnavailable);
    }
    // Full layout analysis finds the text regions; the LSTM lines read them.
    api.SetPageSegMode(tesseract::PSM_AUTO);

    PageTextAssembler pages;
    // A 12-page document gives 8 here, while finish below gets the full 12 so that it can add the
    // page limit note.
    const int to_read = std::min(page_count, static_cast<int>(kMaxPages));
    for (int i = 0; i < to_read; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) return Err(OcrError::RasterizeFailed);
        // The box is taken unturned, so a page of 595 x 842 points with landscape or seascape
        // orientation is rendered as 842 x 595.
        const poppler::rectf box = page->page_rect(poppler::crop_box);
        const auto turn = page->orientation();
        const bool quarter = turn == poppler::page::landscape || turn == poppler::page::seascape;
        const PageSize size = visible_page_size(box.width(), box.height(), quarter);
        auto raster = page_raster(size.width, size.height);
        if (!raster) return Err(OcrError::RasterizeFailed);
        auto rgb = render_page_rgb(*page, *raster);
        if (!rgb) return Err(OcrError::RasterizeFailed);
        auto text = recognise_page(api, *rgb, raster->scale);
        if (!text) return Err(text.error());
        if (!pages.add_page(*text)) break;
    }
    auto result = pages.finish(static_cast<size_t>(page_count));
    if (!result) return Err(OcrError::NoText);
    return std::move(*result);
}

// Tesseract spreads a page over OpenMP threads. On a busy machine a full team of spinning
// threads is much slower than fewer, so this thread's regions may shrink with the load for
// the run; the setting is restored for whatever the pool thread runs next.
class LoadAdaptiveThreads {
  public:
    LoadAdaptiveThreads() : saved_(omp_get_dynamic()) { omp_set_dynamic(1); }
    ~LoadAdaptiveThreads() { omp_set_dynamic(saved_); }
    LoadAdaptiveThreads(const LoadAdaptiveThreads&) = delete;
    LoadAdaptiveThreads& operator=(const LoadAdaptiveThreads&) = delete;

  private:
    int saved_;
};

}  // namespace

Result<std::string, OcrError> ocr_file_text(std::string_view pdf_bytes) {
    LoadAdaptiveThreads threads;
    try {
        return run_ocr(pdf_bytes);
    } catch (const std::exception& e) {
        // Allocation failures and the like inside the libraries: nothing escapes this module.
        warn("reconhecimento OCR falhou", e.what());
        return Err(OcrError::AnalysisFailed);
    }
}

}  // namespace tarnvik::ai::ocr
