#pragma once
// The steps of local OCR that hold decisions of their own, apart from the engines: which
// tessdata files are accepted, where they are looked for, how large a page is rendered and
// how page texts are put together.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"

namespace tarnvik::ai::ocr {

// The OCR models folder: Tesseract's own name for a folder of language data.
inline constexpr std::string_view kOcrModelsFolder = "tessdata";

// Tesseract finds text regions with its built-in layout analysis, driven by the primary
// language's data, so the primary language file takes the detection limit and marks a
// usable models folder; the other languages take the recognition limit.
inline constexpr uint64_t kDetectionModelLimit = 8388608;     // 8 MiB
inline constexpr uint64_t kRecognitionModelLimit = 25165824;  // 24 MiB

struct PinnedModelFile {
    std::string_view language;   // Tesseract language code
    std::string_view file_name;  // inside the models folder
    uint64_t max_bytes;          // a file of exactly this size is accepted
    std::string_view sha256;     // of the Debian tessdata file (tesseract-ocr-* 1:4.1.0-2)
};

// In engine order: the first is the primary language.
inline constexpr std::array<PinnedModelFile, 3> kPinnedModelFiles{{
    {"por", "por.traineddata", kDetectionModelLimit,
     "c4932b937207a9514b7514d518b931a99938c02a28a5a5a553f8599ed58b7deb"},
    {"eng", "eng.traineddata", kRecognitionModelLimit,
     "7d4322bd2a7749724879683fc3912cb542f19906c83bcc1a52132556427170b2"},
    {"chi_sim", "chi_sim.traineddata", kRecognitionModelLimit,
     "a5fcb6f0db1e1d6d8522f39db4e848f05984669172e584e8d76b6b3141e1f730"},
}};

// A model file that passed its checks and that Tesseract loaded: its language (the file
// name's stem) and the verified bytes, which the engine is later built from so the file
// is never read twice.
struct PinnedModel {
    std::string language;
    std::shared_ptr<const std::string> bytes;
};

// Refuses a path that is not a regular file of its own (a symbolic link is refused),
// larger than `max_bytes`, unreadable, with another SHA-256 than `expected_sha256`
// (64 lower-case hex digits), or that Tesseract does not load (logged).
std::optional<PinnedModel> load_pinned_model(const std::filesystem::path& path, uint64_t max_bytes,
                                             std::string_view expected_sha256);

// The warning for a file whose bytes passed the digest check but did not load.
void log_invalid_ocr_model(std::string_view error);

// Lower-case hex SHA-256 of `bytes` (base/digest).
using tarnvik::sha256_hex;

// What the models folder search looks at. The process values come from
// system_ocr_search_inputs(); tests pass their own.
struct OcrSearchInputs {
    std::optional<std::string> env_dir;                // TARNVIK_OCR_DIR, when set
    std::optional<std::filesystem::path> current_dir;  // none when it cannot be read
    std::optional<std::filesystem::path> data_dir;     // the user data directory
    std::optional<std::filesystem::path> executable;   // the running program
    std::filesystem::path system_models_root = "/usr/share/tarnvik-ruvuze/models";
    // Where Debian's tesseract-ocr-* packages put their language data.
    std::filesystem::path shipped_tessdata = "/usr/share/tesseract-ocr/5/tessdata";
};

OcrSearchInputs system_ocr_search_inputs();

// TARNVIK_OCR_DIR as it stands when set (empty: the current directory); else the first of
// <workspace>/.audit/models/tessdata, <data>/tarnvik-ruvuze/models/tessdata,
// /usr/share/tarnvik-ruvuze/models/tessdata, <exe dir>/models/tessdata and Debian's
// tessdata folder that holds the primary model file; else the workspace candidate.
std::filesystem::path find_ocr_model_dir(const OcrSearchInputs& in);

// The current directory when it holds the source tree ("tarnvik-ruvuze/CMakeLists.txt"),
// else its parent (itself when it has none); the empty path when it cannot be read.
std::filesystem::path ocr_workspace_dir(const std::optional<std::filesystem::path>& current_dir);

// Render size of one page: fit 1600 x 2200 pixels at 0.1 to 4.0 pixels per point.
struct PageRaster {
    double scale = 1.0;  // pixels per point
    int width = 1;
    int height = 1;
};
inline constexpr int kMaxPixelWidth = 1600;
inline constexpr int kMaxPixelHeight = 2200;
inline constexpr double kMinScale = 0.1;
inline constexpr double kMaxScale = 4.0;

// None when a side is not finite or not positive.
std::optional<PageRaster> page_raster(double width_pt, double height_pt);

// The page size in points as the renderer reports it: a side within 1/4096 point of zero
// makes the page A4 portrait; each side is at least 1 point; a page turned by 90 or 270
// degrees has its sides swapped. Not finite sides stay as they are (page_raster refuses them).
struct PageSize {
    double width = 0;
    double height = 0;
};
PageSize visible_page_size(double box_width, double box_height, bool quarter_turned);

// Puts page texts together as they are read.
class PageTextAssembler {
  public:
    // Adds the next page's recognised text (pages count from 1, blank ones too). Returns
    // false once the assembled text holds kTextCharLimit characters or more: stop reading.
    bool add_page(std::string_view page_text);

    // The whole result for a document of `document_pages` pages, or none when no page
    // held text.
    std::optional<std::string> finish(size_t document_pages) const;

  private:
    std::string out_;
    size_t pages_ = 0;
    bool capped_ = false;  // the character limit stopped the reading
};

// Recognised text that looks like one of the markers this module writes ("[Pagina",
// "[OCR limitado", "[Texto reconhecido por OCR", in any letter case) gets its "[" turned
// into "(", so a scanned page cannot forge a page boundary or the OCR notice.
void neutralise_ocr_markers(std::string& text);

}  // namespace tarnvik::ai::ocr
