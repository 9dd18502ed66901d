/*
 * Turns the bytes of one picked file into an image or a bounded, normalised text, or into a
 * refusal in the interface language. read_attachment_file reads and classifies the file, sends a
 * PDF to the reader process and hands the rest to prepare_image_attachments, which classifies
 * again by the same rule. Text files are decoded strictly and refused if they hold control
 * characters, while PDFs give their text layer or, when that is blank, OCR text. Both kinds of
 * text end in normalise_to_text, which cuts them and disarms frame markers. The functions share
 * constants only, and size limits are checked before the decoding or parsing they bound.
 */
#include "ai/attachments/attachments.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include <poppler-document.h>
#include <poppler-page.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "ai/attachments/reader.hpp"
#include "ai/attachments/texts.hpp"
#include "ai/ocr/pdf_messages.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai {
namespace {

using attachment_texts::kFileTooLarge;
using attachment_texts::kReaderFailed;
using attachment_texts::pick;
using attachment_texts::Tr;

// Each entry lists its texts in the order Portuguese, English, Chinese, which differs from the
// numbering of the language byte.
constexpr Tr kEmptyFile{"O arquivo selecionado está vazio.", "The selected file is empty.",
                        "所选文件为空。"};
constexpr Tr kEmptyImage{"A imagem selecionada está vazia.", "The selected image is empty.",
                         "所选图像为空。"};
// The limit is written out in the text, so a change to kImageAttachmentLimit must be carried into
// all three languages; the same holds for the PDF, text file and truncation texts below.
constexpr Tr kImageTooLarge{"A imagem excede o limite local de 20 MB.",
                            "The image exceeds the local 20 MB limit.",
                            "图像超出本地 20 MB 限制。"};
constexpr Tr kPdfTooLarge{"O PDF excede o limite local de 20 MB.",
                          "The PDF exceeds the local 20 MB limit.", "PDF 超出本地 20 MB 限制。"};
constexpr Tr kPdfUnreadable{
    "Não foi possível extrair texto do PDF. Ele pode estar protegido ou corrompido.",
    "Could not extract text from the PDF. It may be protected or corrupted.",
    "无法从 PDF 提取文本；文件可能受保护或已损坏。"};
constexpr Tr kTextTooLarge{"O arquivo de texto excede 2 MB. Divida-o antes de anexar.",
                           "The text file exceeds 2 MB. Split it before attaching.",
                           "文本文件超过 2 MB，请拆分后再附加。"};
constexpr Tr kBinaryFormat{
    "Formato binário sem suporte no chat. Use PDF com texto, TXT/Markdown/código ou uma imagem "
    "compatível.",
    "Unsupported binary format. Use a text PDF, TXT/Markdown/code, or a compatible image.",
    "聊天不支持此二进制格式。请使用含文本的 PDF、TXT/Markdown/代码或兼容图像。"};
constexpr Tr kNoReadableText{"O arquivo não contém texto legível.",
                             "The file contains no readable text.", "文件中没有可读文本。"};
constexpr Tr kTruncated{"\n[… arquivo truncado em 32 mil caracteres]",
                        "\n[… file truncated at 32 thousand characters]",
                        "\n[… 文件已截断至 3.2 万字符]"};

// Lower case and without the dot, because they are compared with the result of
// file_extension_lower.
constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg", "bmp", "webp", "gif"};
// Counted in code points, not bytes: a name of 160 Chinese characters is kept whole.
constexpr size_t kDisplayNameChars = 160;

// Covers the C0 range, DEL and the C1 range, tab and line ends included; callers that allow those
// must exempt them themselves.
bool is_control(UChar32 c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The unsafe macro checks neither the code point nor the room in the buffer, so `c` must be a
// Unicode scalar value. The lenient loop and the surrogate checks in decode_text see to that.
void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
    out.append(buf, static_cast<size_t>(len));
}

// Calls f(code point) for each scalar value; ill-formed bytes come as U+FFFD.
template <class F>
void for_each_char_lenient(std::string_view s, F&& f) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        // U8_NEXT moves `i` past the sequence itself and gives a negative value for ill-formed
        // bytes. The loop ends early once f returns false.
        U8_NEXT(p, i, n, c);
        if (!f(c < 0 ? 0xFFFD : c)) return;
    }
}

// An empty text counts as blank. Ill-formed bytes do not, since U+FFFD is not white space.
bool is_blank(std::string_view s) {
    bool blank = true;
    for_each_char_lenient(s, [&](UChar32 c) {
        if (!u_isUWhiteSpace(c)) blank = false;
        return blank;
    });
    return blank;
}

// Works on code points so that multi-byte white space such as U+3000 is removed whole. Ill-formed
// bytes come out as U+FFFD.
std::string trim_white(std::string_view s) {
    std::vector<UChar32> cps;
    for_each_char_lenient(s, [&](UChar32 c) {
        cps.push_back(c);
        return true;
    });
    size_t b = 0;
    size_t e = cps.size();
    while (b < e && u_isUWhiteSpace(cps[b])) ++b;
    while (e > b && u_isUWhiteSpace(cps[e - 1])) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) append_utf8(out, cps[i]);
    return out;
}

// A path that ends in a separator has an empty last component: "docs/" gives "", which
// attachment_name_or_default later replaces.
std::string last_component(std::string_view file_name) {
    return std::filesystem::path(std::string(file_name)).filename().string();
}

bool looks_like_pdf(std::string_view content) {
    if (content.size() <= 4) return false;
    // The whole signature must lie within the first 1024 bytes, so it can start at offset 1019 at
    // the latest.
    return content.substr(0, std::min<size_t>(content.size(), 1024)).find("%PDF-") !=
           std::string_view::npos;
}

// Strict decoding: BOM-marked UTF-8 or UTF-16, else UTF-8. None when the bytes are not
// well-formed text in that encoding.
std::optional<std::string> decode_text(std::string_view content) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(content[i]); };
    if (content.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        // The mark is dropped so that it does not become the first character of the text.
        content.remove_prefix(3);
    } else if (content.size() >= 2 &&
               ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        // UTF-16 units take two bytes each; an odd length means a cut unit, and unit() would read
        // past the end.
        if (content.size() % 2 != 0) return std::nullopt;
        const bool little = byte(0) == 0xFF;
        std::string out;
        out.reserve(content.size());
        auto unit = [&](size_t i) -> uint16_t {
            return little ? static_cast<uint16_t>(byte(i) | (byte(i + 1) << 8))
                          : static_cast<uint16_t>((byte(i) << 8) | byte(i + 1));
        };
        // Starts behind the two-byte mark. For example, FF FE 3D D8 00 DE is little-endian: the
        // units D83D and DE00 form a surrogate pair and give U+1F600.
        for (size_t i = 2; i < content.size(); i += 2) {
            uint16_t u = unit(i);
            UChar32 c = u;
            if (U16_IS_LEAD(u)) {
                // A lead surrogate in the last unit has no partner, and reading one would run past
                // the content.
                if (i + 2 >= content.size()) return std::nullopt;
                uint16_t t = unit(i + 2);
                if (!U16_IS_TRAIL(t)) return std::nullopt;
                c = U16_GET_SUPPLEMENTARY(u, t);
                // Skips the trail unit just used; the loop's own step then moves past the lead.
                i += 2;
            } else if (U16_IS_TRAIL(u)) {
                return std::nullopt;
            }
            append_utf8(out, c);
        }
        return out;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(content.data());
    // The narrowing holds because both callers check kTextAttachmentLimit before they decode.
    const auto n = static_cast<int32_t>(content.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return std::nullopt;
    }
    return std::string(content);
}

// Form feeds count as disallowed here, so a text file containing one is refused; the form feeds
// that normalise_to_text converts come from the page breaks of PDFs.
bool has_disallowed_control(std::string_view text) {
    bool found = false;
    for_each_char_lenient(text, [&](UChar32 c) {
        if (is_control(c) && c != '\t' && c != '\n' && c != '\r') found = true;
        return !found;
    });
    return found;
}

// The PDF's text layer, pages separated by form feeds; none when the document does not
// open, is locked or a page cannot be read (never a partial text).
std::optional<std::string> extract_pdf_text(std::string_view content) {
    try {
        // Declared before the document and its pages, so it is destroyed after them and stays in
        // place for the whole extraction.
        ocr::PdfMessageCapture quiet;
        // Poppler takes the data through a pointer to a mutable array, so it gets a copy and the
        // caller's bytes stay available for OCR.
        poppler::byte_array buffer(content.begin(), content.end());
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&buffer));
        if (!doc || doc->is_locked()) return std::nullopt;
        std::string out;
        const int pages = doc->pages();
        for (int i = 0; i < pages; ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            if (!page) return std::nullopt;
            poppler::byte_array utf8 = page->text().to_utf8();
            // Separators go between pages only. Form feeds are white space, so a scan whose pages
            // have no text still yields a blank result, which is what sends it to OCR.
            if (i > 0) out += '\f';
            out.append(utf8.begin(), utf8.end());
        }
        return out;
    } catch (const std::bad_alloc&) {
        // Out of memory is no verdict on the file: the reader process reports it as such.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first 32000 characters with form feeds as line feeds and other control characters
// (but tab, line feed, carriage return) as spaces, the frame markers neutralised, and the
// truncation marker when more followed.
Result<PreparedAttachment, std::string> normalise_to_text(std::string name, std::string_view text,
                                                          uint8_t lang) {
    std::string out;
    // Four bytes is the longest UTF-8 sequence, so this covers the longest kept text while a short
    // one reserves only its own size.
    out.reserve(std::min<size_t>(text.size(), kAttachmentTextChars * 4));
    size_t count = 0;
    bool truncated = false;
    for_each_char_lenient(text, [&](UChar32 c) {
        // Tested before the character is added: a text of exactly 32000 characters is not marked
        // as truncated, one of 32001 is.
        if (count == kAttachmentTextChars) {
            truncated = true;
            return false;
        }
        if (c == 0x0C) {
            c = '\n';
        } else if (is_control(c) && c != '\t' && c != '\n' && c != '\r') {
            c = ' ';
        }
        append_utf8(out, c);
        ++count;
        return true;
    });
    // A file of nothing but white space has nothing to read, however long it is.
    if (is_blank(out)) return Err(pick(kNoReadableText, lang));
    // Must come after the control characters were replaced: a marker with a control byte in place
    // of a space would not match before, yet becomes a live marker once that byte is a space.
    neutralise_attachment_markers(out);
    // Added on top of the character limit, so a truncated content is slightly longer than
    // kAttachmentTextChars.
    if (truncated) out += pick(kTruncated, lang);
    return PreparedAttachment{TextAttachment{std::move(name), std::move(out)}};
}

// Leaves bytes outside A to Z alone, so the parts of multi-byte characters are never altered and
// the result does not depend on the locale.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches a lower-case ASCII pattern at `pos`, ignoring ASCII case; '#' in the pattern
// stands for i, I, í or Í.
bool marker_at(std::string_view text, size_t pos, std::string_view pattern) {
    // Text and pattern advance separately, because one '#' can take up one or two bytes of the
    // text.
    size_t i = pos;
    for (char pc : pattern) {
        if (i >= text.size()) return false;
        if (pc == '#') {
            if (ascii_lower(text[i]) == 'i') {
                ++i;
                continue;
            }
            // The accented letters are two bytes each in UTF-8, which ascii_lower cannot fold, so
            // both cases are compared. At the end of the text substr gives a shorter piece that
            // simply does not match.
            if (text.substr(i, 2) == "í" || text.substr(i, 2) == "Í") {
                i += 2;
                continue;
            }
            return false;
        }
        if (ascii_lower(text[i]) != pc) return false;
        ++i;
    }
    return true;
}

}  // namespace

void neutralise_attachment_markers(std::string& text) {
    // Only the beginnings of the markers are listed, so a frame line matches whatever follows
    // these words, such as a file name.
    static constexpr std::string_view kMarkers[] = {"[in#cio do arquivo anexado",
                                                    "[fim do arquivo anexado"};
    for (size_t pos = text.find('['); pos != std::string::npos; pos = text.find('[', pos + 1)) {
        for (auto m : kMarkers) {
            if (marker_at(text, pos, m)) {
                // One byte replaces one byte, so the length and the later positions stay valid and
                // the search can go on from the next byte.
                text[pos] = '(';
                break;
            }
        }
    }
}

std::string attachment_display_name(std::string_view file_name) {
    std::string out;
    size_t count = 0;
    // Replacement and the cut come before trimming: "[a].txt" first becomes " a .txt" and then "a
    // .txt". Without "[" a name cannot contain a frame marker.
    for_each_char_lenient(last_component(file_name), [&](UChar32 c) {
        if (count == kDisplayNameChars) return false;
        if (is_control(c) || c == '[' || c == ']' || c == 0x2028 || c == 0x2029) c = ' ';
        append_utf8(out, c);
        ++count;
        return true;
    });
    return trim_white(out);
}

std::optional<std::string> file_extension_lower(std::string_view file_name) {
    std::string last = last_component(file_name);
    // Needs its own case: the last dot of ".." is at position 1, so the test below would let it
    // through with an empty extension.
    if (last == "..") return std::nullopt;
    size_t dot = last.rfind('.');
    // ".bashrc" has no extension, ".tar.gz" has "gz", and "notes." has an empty one, which is not
    // the same as none.
    if (dot == std::string::npos || (dot == 0 && last.find('.') == 0)) return std::nullopt;
    std::string ext = last.substr(dot + 1);
    for (char& c : ext) c = ascii_lower(c);
    return ext;
}

std::string ocr_failure_text(ocr::OcrError kind, uint8_t ui_language) {
    static constexpr Tr kTexts[] = {
        {"Os modelos OCR locais estão ausentes ou corrompidos. Reinstale o pacote Tarnvik.",
         "The local OCR models are missing or corrupted. Reinstall the Tarnvik package.",
         "本地 OCR 模型缺失或损坏。请重新安装 Tarnvik 软件包。"},
        {"Não foi possível rasterizar o PDF escaneado. Ele pode estar protegido ou corrompido.",
         "Could not rasterize the scanned PDF. It may be protected or corrupted.",
         "无法栅格化扫描版 PDF；文件可能受保护或已损坏。"},
        {"O OCR local não reconheceu texto nas primeiras oito páginas.",
         "Local OCR found no text in the first eight pages.", "本地 OCR 在前八页中未识别到文本。"},
        {"O OCR local falhou ao analisar o PDF.", "Local OCR failed while analyzing the PDF.",
         "本地 OCR 分析 PDF 时失败。"},
    };
    auto i = static_cast<size_t>(kind);
    // The kind is used as an index, so the texts must stay in the order of the OcrError
    // enumerators. A value beyond the table gets the last text, the general OCR failure.
    return pick(kTexts[i < std::size(kTexts) ? i : 3], ui_language);
}

AttachmentKind attachment_kind(std::string_view display_name, std::string_view content) {
    const std::optional<std::string> ext = file_extension_lower(display_name);
    // An image extension decides before the content is looked at, so an image name wins even over
    // a PDF signature.
    if (ext && std::find(std::begin(kImageExtensions), std::end(kImageExtensions), *ext) !=
                   std::end(kImageExtensions)) {
        return AttachmentKind::Image;
    }
    if (ext == "pdf") return AttachmentKind::Pdf;
    if (!looks_like_pdf(content)) return AttachmentKind::Text;
    // A name that says what the file is (notes.md) is believed when the bytes are a text the
    // chat takes: such a text may well mention the signature. Without an extension, or for
    // bytes that are no such text, the signature decides.
    if (ext && content.size() <= kTextAttachmentLimit) {
        const std::optional<std::string> text = decode_text(content);
        if (text && !has_disallowed_control(*text)) return AttachmentKind::Text;
    }
    return AttachmentKind::Pdf;
}

std::string attachment_name_or_default(std::string_view file_name) {
    std::string name = attachment_display_name(file_name);
    if (name.empty()) name = "arquivo";
    return name;
}

Result<PreparedAttachment, std::string> prepare_pdf_attachment(std::string name,
                                                               std::string_view content,
                                                               uint8_t ui_language) {
    // Both checks come before the parser sees any bytes. An empty PDF arrives here even from
    // read_attachment_file, which keeps it out of the reader process.
    if (content.empty()) return Err(pick(kEmptyFile, ui_language));
    if (content.size() > kPdfAttachmentLimit) return Err(pick(kPdfTooLarge, ui_language));
    std::optional<std::string> text = extract_pdf_text(content);
    if (!text) return Err(pick(kPdfUnreadable, ui_language));
    // OCR works on the original file bytes, not on the blank text, and its result then passes
    // through the same normalisation as a text layer.
    if (is_blank(*text)) {
        auto ocr_text = ocr::ocr_file_text(content);
        if (!ocr_text) return Err(ocr_failure_text(ocr_text.error(), ui_language));
        text = std::move(ocr_text).value();
    }
    return normalise_to_text(std::move(name), *text, ui_language);
}

Result<PreparedAttachment, std::string> prepare_image_attachments(std::string_view file_name,
                                                                  std::string content,
                                                                  uint8_t ui_language) {
    std::string name = attachment_name_or_default(file_name);
    // Classifies by the cleaned name, as read_attachment_file does, so both reach the same kind
    // for the same file.
    switch (attachment_kind(name, content)) {
        case AttachmentKind::Image:
            if (content.empty()) return Err(pick(kEmptyImage, ui_language));
            if (content.size() > kImageAttachmentLimit) {
                return Err(pick(kImageTooLarge, ui_language));
            }
            // The buffer moves into the shared image; its bytes are not copied.
            return PreparedAttachment{CompletionImage{
                std::move(name), std::make_shared<const std::string>(std::move(content))}};
        case AttachmentKind::Pdf:
            return prepare_pdf_attachment(std::move(name), content, ui_language);
        case AttachmentKind::Text:
            break;
    }
    if (content.empty()) return Err(pick(kEmptyFile, ui_language));
    // Checked before decoding, which relies on this bound for its 32-bit index.
    if (content.size() > kTextAttachmentLimit) return Err(pick(kTextTooLarge, ui_language));
    std::optional<std::string> decoded = decode_text(content);
    // Undecodable bytes and forbidden control characters get the same refusal: either way the file
    // is taken for a binary format.
    if (!decoded || has_disallowed_control(*decoded)) return Err(pick(kBinaryFormat, ui_language));
    return normalise_to_text(std::move(name), *decoded, ui_language);
}

bool is_clean_outside_text(std::string_view text) {
    // Must be tested on its own: the lenient walk used by the next check turns ill-formed bytes
    // into U+FFFD, which is no control character and would pass.
    if (!text::is_valid_utf8(text)) return false;
    if (has_disallowed_control(text)) return false;
    std::string neutral(text);
    neutralise_attachment_markers(neutral);
    // Neutralising changes a text only where it finds a marker, so a copy that differs from the
    // original proves there was one.
    return neutral == text;
}

Result<PreparedAttachment, std::string> read_attachment_file(const std::filesystem::path& path,
                                                             uint8_t ui_language) {
    auto bytes = fs::read_regular_file_bounded(path, kAttachmentReadLimit);
    if (!bytes) {
        // Only an oversized file gets its own text; the other read failures share one general
        // message.
        if (bytes.error().kind == fs::ReadFailure::TooLarge) {
            return Err(pick(kFileTooLarge, ui_language));
        }
        return Err(pick(kReaderFailed, ui_language));
    }
    const std::string file_name = path.filename().string();
    std::string name = attachment_name_or_default(file_name);
    // A PDF is parsed (and maybe OCR'd) only in the bounded reader process: a compression
    // bomb must not grow this one. Images and text files are not parsed and stay here.
    if (attachment_kind(name, *bytes) == AttachmentKind::Pdf && !bytes->empty() &&
        bytes->size() <= kPdfAttachmentLimit) {
        // The reader gets the path and the display name, not the bytes already read here.
        return read_pdf_in_reader_process(path, std::move(name), ui_language);
    }
    // A PDF gets here only when it is empty or over its limit, and is then refused before any
    // parsing. The buffer is moved so that an image can keep it without a copy.
    return prepare_image_attachments(file_name, std::move(bytes).value(), ui_language);
}

}  // namespace tarnvik::ai
