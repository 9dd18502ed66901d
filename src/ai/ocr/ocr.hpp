#pragma once
// Local OCR of scanned PDFs: the first pages are rendered with poppler and read by
// Tesseract's LSTM engine from pinned tessdata files, entirely on this machine. The
// attachment reader calls it for a PDF whose text layer is blank.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::ai::ocr {

// Why a run gave no text. The values are stable: the attachment reader maps each to its
// operator text.
enum class OcrError : uint8_t {
    ModelsUnavailable = 0,  // a model file missing, not regular, too large, altered or unloadable
    RasterizeFailed = 1,    // not a PDF, no pages, or a page without a usable size
    NoText = 2,             // recognition ran, the pages held no text
    AnalysisFailed = 3,     // the engine refused a page or recognition failed
};

std::string_view ocr_error_name(OcrError e);

inline constexpr size_t kMaxPages = 8;
// Reading stops once the assembled page blocks hold this many characters (scalar values).
inline constexpr size_t kTextCharLimit = 40000;

inline constexpr std::string_view kOcrHeader =
    "[Texto reconhecido por OCR local; pode conter erros]\n";
inline constexpr std::string_view kPageLimitNote = "\n\n[OCR limitado as primeiras 8 paginas]";
// Reading stopped at the character limit while pages it would have read were left.
inline constexpr std::string_view kTextLimitNote =
    "\n\n[OCR limitado a 40000 caracteres; paginas seguintes nao lidas]";

// Recognises the text of the first pages of a PDF held in memory (the caller bounds its
// size). Blocks the calling thread for the whole run; models are read, checked and loaded
// anew on every call and nothing is kept afterwards. The text begins with kOcrHeader and
// holds one "[Pagina N]\n..." block per page with text.
Result<std::string, OcrError> ocr_file_text(std::string_view pdf_bytes);

}  // namespace tarnvik::ai::ocr
