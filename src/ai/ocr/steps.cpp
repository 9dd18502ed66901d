/*
 * Holds the decisions of local OCR that need no engine: the models folder, the render size of a
 * page and the joining of page texts. system_ocr_search_inputs gathers the process values and
 * find_ocr_model_dir picks a folder from them. A page box goes through visible_page_size and then
 * page_raster. PageTextAssembler takes the texts in page order through add_page until that returns
 * false, and finish then adds the header and the limit notes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ai/ocr/ocr.hpp"
#include "ai/ocr/ocr_steps.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "envstore/user_dirs.hpp"

namespace tarnvik::ai::ocr {
namespace stdfs = std::filesystem;

std::string_view ocr_error_name(OcrError e) {
    switch (e) {
        case OcrError::ModelsUnavailable:
            return "ModelsUnavailable";
        case OcrError::RasterizeFailed:
            return "RasterizeFailed";
        case OcrError::NoText:
            return "NoText";
        case OcrError::AnalysisFailed:
            return "AnalysisFailed";
    }
    return "?";
}

// ---- models folder ----

namespace {

// Present as a directory entry of any kind: a symbolic link still selects the folder, and
// the loader then refuses it rather than the search moving on to another folder.
bool entry_exists(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

OcrSearchInputs system_ocr_search_inputs() {
    OcrSearchInputs in;
    in.env_dir = envstore::get("TARNVIK_OCR_DIR");
    std::error_code ec;
    stdfs::path cwd = stdfs::current_path(ec);
    if (!ec) in.current_dir = cwd;
    in.data_dir = envstore::user_data_dir();
    stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) in.executable = exe;
    return in;
}

stdfs::path ocr_workspace_dir(const std::optional<stdfs::path>& current_dir) {
    if (!current_dir) return {};
    struct stat st {};
    stdfs::path manifest = *current_dir / "tarnvik-ruvuze" / "CMakeLists.txt";
    if (::stat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *current_dir;
    // From /a/b without the source tree the result is /a, while the root has no relative part and
    // stands for itself.
    if (current_dir->has_relative_path()) {
        stdfs::path parent = current_dir->parent_path();
        if (!parent.empty()) return parent;
    }
    return *current_dir;
}

stdfs::path find_ocr_model_dir(const OcrSearchInputs& in) {
    if (in.env_dir) return stdfs::path(*in.env_dir);
    const std::string folder(kOcrModelsFolder);
    stdfs::path workspace = ocr_workspace_dir(in.current_dir) / ".audit" / "models" / folder;
    std::vector<stdfs::path> candidates{workspace};
    if (in.data_dir) candidates.push_back(*in.data_dir / "tarnvik-ruvuze" / "models" / folder);
    candidates.push_back(in.system_models_root / folder);
    if (in.executable) candidates.push_back(in.executable->parent_path() / "models" / folder);
    candidates.push_back(in.shipped_tessdata);
    const std::string marker(kPinnedModelFiles[0].file_name);
    for (const auto& dir : candidates) {
        // Only the primary file decides. A folder that has it but lacks another model is still
        // chosen, and the loader then refuses the missing file.
        if (entry_exists(dir / marker)) return dir;
    }
    return workspace;
}

// ---- page geometry ----

PageSize visible_page_size(double box_width, double box_height, bool quarter_turned) {
    constexpr double kA4Width = 595.2756;
    constexpr double kA4Height = 841.8898;
    constexpr double kZero = 1.0 / 4096.0;
    double w = std::fabs(box_width);
    double h = std::fabs(box_height);
    if (std::isfinite(w) && std::isfinite(h)) {
        if (w <= kZero || h <= kZero) {
            w = kA4Width;
            h = kA4Height;
        } else {
            w = std::max(w, 1.0);
            h = std::max(h, 1.0);
        }
    }
    // Done last so that the A4 replacement is turned as well: a quarter-turned empty box becomes
    // 841.8898 x 595.2756.
    if (quarter_turned) std::swap(w, h);
    return {w, h};
}

std::optional<PageRaster> page_raster(double width_pt, double height_pt) {
    if (!std::isfinite(width_pt) || !std::isfinite(height_pt) || width_pt <= 0 || height_pt <= 0) {
        return std::nullopt;
    }
    // The tighter side sets the scale: A4 at 595.2756 x 841.8898 gets min(2.688, 2.613) = 2.613
    // and becomes 1556 x 2200 pixels. A page of 50 x 50 points would get 32 and is held at 4.0, so
    // 200 x 200.
    double scale = std::min(kMaxPixelWidth / width_pt, kMaxPixelHeight / height_pt);
    scale = std::clamp(scale, kMinScale, kMaxScale);
    auto side = [scale](double pt, int max) {
        double px = std::ceil(pt * scale);
        if (!(px >= 1.0)) return 1;
        // Compared as a double before the cast, so a huge side cannot overflow int and one rounded
        // up past the limit is cut to it.
        return px >= max ? max : static_cast<int>(px);
    };
    return PageRaster{scale, side(width_pt, kMaxPixelWidth), side(height_pt, kMaxPixelHeight)};
}

// ---- page text assembly ----

namespace {

// Scalar values of UTF-8 text: every byte that does not continue a sequence.
size_t count_chars(std::string_view s) {
    return static_cast<size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_folded(std::string_view text, size_t pos, std::string_view lower_pattern) {
    // Needs pos within the text, or the subtraction would wrap.
    if (text.size() - pos < lower_pattern.size()) return false;
    for (size_t i = 0; i < lower_pattern.size(); ++i) {
        if (ascii_lower(text[pos + i]) != lower_pattern[i]) return false;
    }
    return true;
}

}  // namespace

void neutralise_ocr_markers(std::string& text) {
    static constexpr std::string_view kMarkers[] = {"[pagina", "[ocr limitado",
                                                    "[texto reconhecido por ocr"};
    // The replacement keeps the length, so positions stay valid, and the search goes on one
    // character later: in "[[Pagina 2" the first bracket stays and the second becomes "(".
    for (size_t pos = text.find('['); pos != std::string::npos; pos = text.find('[', pos + 1)) {
        for (auto m : kMarkers) {
            if (starts_with_folded(text, pos, m)) {
                text[pos] = '(';
                break;
            }
        }
    }
}

bool PageTextAssembler::add_page(std::string_view page_text) {
    // Counted before the blank test, so a blank first page makes the next heading [Pagina 2].
    ++pages_;
    std::string text(text::trim_white_space(page_text));
    if (!text.empty()) {
        neutralise_ocr_markers(text);
        if (!out_.empty()) out_ += "\n\n";
        out_ += fmt::format("[Pagina {}]\n{}", pages_, text);
    }
    // The count covers headings and separators too, not just recognised text.
    capped_ = count_chars(out_) >= kTextCharLimit;
    return !capped_;
}

std::optional<std::string> PageTextAssembler::finish(size_t document_pages) const {
    if (text::trim_white_space(out_).empty()) return std::nullopt;
    std::string result(kOcrHeader);
    result += out_;
    // With 12 pages and the limit reached on page 3, both notes are added; reached on page 8, only
    // the page note, as no page within the first 8 was left unread.
    if (capped_ && pages_ < std::min(document_pages, kMaxPages)) result += kTextLimitNote;
    if (document_pages > kMaxPages) result += kPageLimitNote;
    return result;
}

}  // namespace tarnvik::ai::ocr
