/*
 * Reads PNG files and writes 8-bit grey or RGB ones through libpng, turning its errors into Result
 * values tagged with the stage that failed. Reading goes from read_info, which checks chunk
 * lengths and sets limits, to read_pixels; writing goes from create_writer through an output
 * target to encode_into. The step functions set their own setjmp point: on_error stores the
 * message in the ErrorSlot of the Reader or Writer and jumps back there, and the step returns
 * false. A Reader or Writer must stay in place while in use, because libpng holds a pointer to its
 * slot.
 */
#include "ai/png/png.hpp"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace tarnvik::ai::png {
namespace {

constexpr size_t kIoBuffer = 8192;
// A 1560 × 1560 grey page is 1560 × 1561 = 2,435,160 bytes with one filter byte per row, so it
// fits in these 4 MiB even if it hardly compresses.
constexpr size_t kMemoryZBuffer = size_t{4} << 20;

// What libpng's error hook leaves for the caller: the last message. The functions that
// hold a setjmp point keep only plain locals, so the jump skips no destructor.
struct ErrorSlot {
    // A fixed array, so recording an error allocates nothing; longer messages are cut to 255
    // characters.
    char text[256] = {};
};

// libpng does not expect its error hook to return, so this must end in the jump. The message is
// copied first, for the caller to read afterwards.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* slot = static_cast<ErrorSlot*>(png_get_error_ptr(png));
    if (slot != nullptr) {
        std::snprintf(slot->text, sizeof slot->text, "%s", message != nullptr ? message : "");
    }
    png_longjmp(png, 1);
}

// Warnings are dropped, and libpng carries on after them.
void on_warning(png_structp, png_const_charp) {}

std::string os_text(int err) {
    return fs::os_error_text(err);
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ErrorSlot error;
    // Works after a partial setup as well: libpng accepts a null `png`, and a missing `info` is
    // passed as null. Callers declare the Reader after the stream, so it is destroyed before the
    // stream closes.
    ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Chunk lengths checked against the file before libpng sees them: libpng takes a text
// chunk's claimed length at its word and allocates it (2 GiB for a 45-byte file). Walks the
// chunk headers up to IEND with seeks, so the cost follows the number of chunks, not their
// size. A file that is not a PNG, or ends early, is left for libpng to refuse in its words.
bool chunk_lengths_fit(std::FILE* file, ErrorSlot& error) {
    struct stat st {};
    // Only a regular file has a size to compare with; anything else passes without being read or
    // moved.
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const auto size = static_cast<uint64_t>(st.st_size);
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    bool fits = true;
    if (std::fread(head, 1, 8, file) == 8 && std::memcmp(head, kSignature, 8) == 0) {
        uint64_t pos = 8;
        while (pos + 8 <= size) {
            if (::fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0 ||
                std::fread(head, 1, 8, file) != 8) {
                break;
            }
            // PNG lengths are big-endian: the bytes 0, 0, 1, 0 mean 256.
            const uint32_t length = static_cast<uint32_t>(head[0]) << 24 |
                                    static_cast<uint32_t>(head[1]) << 16 |
                                    static_cast<uint32_t>(head[2]) << 8 | head[3];
            // The type is kept only for the message, with non-letters shown as '?' so that the
            // text stays printable.
            char name[5] = {};
            for (int i = 0; i < 4; ++i) {
                const unsigned char c = head[4 + i];
                name[i] =
                    (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '?';
            }
            // The 12 bytes are length, type and checksum. The loop keeps pos at or below size, so
            // the subtraction cannot wrap. With 12 bytes left, a chunk of length 0 fits and one of
            // length 1 is refused.
            if (length > 0x7FFFFFFFu || uint64_t{length} + 12 > size - pos) {
                std::snprintf(error.text, sizeof error.text,
                              "%s: chunk length %u runs past the end of the file", name,
                              static_cast<unsigned>(length));
                fits = false;
                break;
            }
            if (std::memcmp(head + 4, "IEND", 4) == 0) break;
            pos += uint64_t{length} + 12;
        }
    }
    // libpng reads the signature itself and needs the stream back at the start.
    std::rewind(file);
    return fits;
}

// Chunks this reader never uses, skipped unread: text (plain or compressed, which inflates
// without bound) and the compressed colour profile. Only IDAT is ever inflated, and only as
// far as the image's rows reach.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP";
// Ancillary chunks kept at most (libpng's own default is far larger).
constexpr png_uint_32 kChunkCacheMax = 128;

// Open, buffer and read the information chunks. False with the slot's text on failure.
bool read_info(Reader& r, std::FILE* file, std::vector<char>& io_buffer, uint64_t alloc_limit,
               PngHeader& out) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.error, on_error, on_warning);
    if (r.png == nullptr) {
        std::snprintf(r.error.text, sizeof r.error.text, "%s", "cannot create the PNG decoder");
        return false;
    }
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        std::snprintf(r.error.text, sizeof r.error.text, "%s", "cannot create the PNG decoder");
        return false;
    }
    // Has to come before the first read of the stream, which chunk_lengths_fit makes.
    std::setvbuf(file, io_buffer.data(), _IOFBF, io_buffer.size());
    if (!chunk_lengths_fit(file, r.error)) return false;
    // Must precede the libpng calls below: an error in one of them returns here a second time with
    // a nonzero value.
    if (setjmp(png_jmpbuf(r.png))) return false;
    // Limits what libpng allocates for a chunk, not the pixel buffer, which decode_png allocates
    // itself.
    png_set_chunk_malloc_max(r.png, static_cast<png_alloc_size_t>(alloc_limit));
    png_set_chunk_cache_max(r.png, kChunkCacheMax);
    // The 4 is the number of names in kSkippedChunks and has to change with that list.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 4);
    png_init_io(r.png, file);
    png_read_info(r.png, r.info);
    out.width = png_get_image_width(r.png, r.info);
    out.height = png_get_image_height(r.png, r.info);
    out.bit_depth = png_get_bit_depth(r.png, r.info);
    out.color_type = png_get_color_type(r.png, r.info);
    // The row size in the file's own format. It still holds in read_pixels because no format
    // conversion is requested there; adding one could make rows longer than the buffer decode_png
    // sized from this value.
    out.row_bytes = png_get_rowbytes(r.png, r.info);
    return true;
}

bool read_pixels(Reader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    // Needed before png_read_update_info, so that png_read_image can make the several passes of an
    // interlaced file. Chunks after the image data are not read.
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    png_read_image(r.png, rows);
    return true;
}

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ErrorSlot error;
    ~Writer() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

struct MemorySink {
    std::string bytes;
    bool failed = false;
};

// An exception must not travel through libpng's C frames, and a jump out of the catch block would
// leave the exception unfinished. So the handler only sets a flag, and png_error is raised after
// it.
void memory_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
    try {
        sink->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        sink->failed = true;
    }
    if (sink->failed) png_error(png, "out of memory");
}

// Present although there is nothing to flush: given a null hook, libpng falls back to its stdio
// flush, which would treat the sink as a FILE.
void memory_flush(png_structp) {}

bool create_writer(Writer& w) {
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.error, on_error, on_warning);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    // If only the second creation failed, the Writer's destructor still frees the first.
    if (w.png == nullptr || w.info == nullptr) {
        std::snprintf(w.error.text, sizeof w.error.text, "%s", "cannot create the PNG encoder");
        return false;
    }
    return true;
}

bool write_header(Writer& w, uint32_t width, uint32_t height, WriteColor color, int level) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_IHDR(w.png, w.info, width, height, 8,
                 color == WriteColor::Grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w.png, level);
    // Fixes the Sub filter for all rows, which stores each byte as its difference from the pixel
    // to the left.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(w.png, w.info);
    return true;
}

bool write_rows(Writer& w, png_bytepp rows) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_image(w.png, rows);
    // Writes the closing IEND chunk, without which the PNG is incomplete.
    png_write_end(w.png, nullptr);
    return true;
}

size_t channels_of(WriteColor color) {
    return color == WriteColor::Grey ? 1 : 3;
}

// Header and data into an encoder whose output is already set up.
Result<void, WriteError> encode_into(Writer& w, uint32_t width, uint32_t height, WriteColor color,
                                     std::string_view pixels, int level) {
    if (!write_header(w, width, height, color, level)) {
        return Err(WriteError{WriteError::Stage::Header, w.error.text});
    }
    // Checked before row pointers are made, so none can run past `pixels`: a grey page of side
    // 1560 needs 2,433,600 bytes, an RGB one three times that. The header is already out by then,
    // so after an error the target may hold part of a PNG.
    const size_t stride = static_cast<size_t>(width) * channels_of(color);
    const size_t expected = stride * height;
    if (pixels.size() != expected) {
        return Err(
            WriteError{WriteError::Stage::Data,
                       fmt::format("{} pixel bytes given, {} expected", pixels.size(), expected)});
    }
    std::vector<png_bytep> rows(height);
    // The cast only satisfies libpng's signature; writing does not change the caller's rows.
    auto* base = reinterpret_cast<png_bytep>(const_cast<char*>(pixels.data()));
    for (size_t y = 0; y < height; ++y) rows[y] = base + y * stride;
    if (!write_rows(w, rows.data())) {
        return Err(WriteError{WriteError::Stage::Data, w.error.text});
    }
    return {};
}

}  // namespace

Result<PngHeader, ReadError> read_png_header(const std::filesystem::path& path,
                                             uint64_t alloc_limit) {
    std::vector<char> buffer(kIoBuffer);  // outlives the stream that uses it
    FilePtr file(std::fopen(path.c_str(), "rb"));
    // errno is read at once, before another call can overwrite it.
    if (!file) return Err(ReadError{ReadError::Stage::Open, os_text(errno)});
    Reader r;
    PngHeader header;
    if (!read_info(r, file.get(), buffer, alloc_limit, header)) {
        return Err(ReadError{ReadError::Stage::Decode, r.error.text});
    }
    return header;
}

Result<DecodedPng, DecodeError> decode_png(const std::filesystem::path& path, uint64_t alloc_limit,
                                           const DecodeGate& gate) {
    std::vector<char> buffer(kIoBuffer);  // outlives the stream that uses it
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return Err(DecodeError{DecodeError::Stage::Open, os_text(errno)});
    Reader r;
    DecodedPng out;
    if (!read_info(r, file.get(), buffer, alloc_limit, out.header)) {
        return Err(DecodeError{DecodeError::Stage::Header, r.error.text});
    }
    // Runs between header and pixels, so the caller can refuse an image by its dimensions before
    // memory for it is allocated.
    if (auto ok = gate(out.header); !ok) {
        return Err(DecodeError{DecodeError::Stage::Gate, std::move(ok).error()});
    }
    const size_t stride = static_cast<size_t>(out.header.row_bytes);
    // Rows keep the file's packing: a 1-bit grey image 10 pixels wide takes 2 bytes per row.
    out.pixels.assign(stride * out.header.height, '\0');
    std::vector<png_bytep> rows(out.header.height);
    auto* base = reinterpret_cast<png_bytep>(out.pixels.data());
    for (size_t y = 0; y < out.header.height; ++y) rows[y] = base + y * stride;
    if (!read_pixels(r, rows.data())) {
        return Err(DecodeError{DecodeError::Stage::Pixels, r.error.text});
    }
    return out;
}

Result<std::string, WriteError> encode_png(uint32_t width, uint32_t height, WriteColor color,
                                           std::string_view pixels, int level) {
    Writer w;
    if (!create_writer(w)) return Err(WriteError{WriteError::Stage::Header, w.error.text});
    MemorySink sink;
    png_set_write_fn(w.png, &sink, memory_write, memory_flush);
    // Large enough that an encoded page leaves the deflater as a single IDAT chunk.
    png_set_compression_buffer_size(w.png, kMemoryZBuffer);
    if (auto ok = encode_into(w, width, height, color, pixels, level); !ok) {
        return Err(std::move(ok).error());
    }
    return std::move(sink.bytes);
}

Result<void, WriteError> write_png_file(const std::filesystem::path& path, uint32_t width,
                                        uint32_t height, WriteColor color, std::string_view pixels,
                                        int level) {
    std::vector<char> buffer(kIoBuffer);  // outlives the stream that uses it
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return Err(WriteError{WriteError::Stage::Open, os_text(errno)});
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    {
        // The inner scope ends the encoder while the stream is still open, before the flush and
        // close below.
        Writer w;
        if (!create_writer(w)) return Err(WriteError{WriteError::Stage::Header, w.error.text});
        png_init_io(w.png, file.get());
        if (auto ok = encode_into(w, width, height, color, pixels, level); !ok) {
            return Err(std::move(ok).error());
        }
    }
    // libpng's output may still sit in the stdio buffer, so an error such as a full disk can first
    // show up here.
    if (std::fflush(file.get()) != 0) {
        return Err(WriteError{WriteError::Stage::Data, os_text(errno)});
    }
    // Released so that the deleter does not close the stream a second time; closing by hand makes
    // its result visible.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return Err(WriteError{WriteError::Stage::Data, os_text(errno)});
    return {};
}

}  // namespace tarnvik::ai::png
