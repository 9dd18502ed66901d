/*
 * Checks image files against size limits, decodes PNGs to plain RGB or RGBA, and blends an
 * inpainting result with its source. A file passes `check_image_file` before its contents are
 * read, and the header's dimensions are tested as well, so that a small file cannot ask for a huge
 * buffer. `decode_png_rgb` is the common entry: `load_rgba_image` and `compose_with_mask` both
 * build on its tightly packed, three-byte pixels. Failures come back as sentences for the
 * operator.
 */
#include "ai/imagegen/output.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "ai/imagegen/command_line.hpp"
#include "ai/png/png.hpp"
#include "base/fs.hpp"

namespace tarnvik::ai::imagegen {
namespace {

using Check = Result<void, std::string>;

// One side is widened to 64 bits before multiplying so the product cannot wrap. 4096x4096 gives
// exactly 16,777,216 pixels and still passes.
Check check_dimensions(uint32_t w, uint32_t h) {
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
        static_cast<uint64_t>(w) * h > kMaxImagePixels) {
        return Err(fmt::format("dimensões de imagem recusadas: {}x{}", w, h));
    }
    return {};
}

}  // namespace

Check check_image_file(const Path& path) {
    // `lstat` describes a symbolic link itself, so a link fails the regular-file test below even
    // if its target is a good image.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return Err(
            fmt::format("metadados de {}: {}", display_path(path), fs::os_error_text(errno)));
    }
    if (!S_ISREG(st.st_mode)) return Err(std::string("imagem precisa ser um arquivo regular"));
    if (static_cast<uint64_t>(st.st_size) > kMaxEncodedImageBytes) {
        return Err(std::string("imagem codificada excede o limite local"));
    }
    return {};
}

Check check_engine_output(const GenerationMode& mode, const Path& path) {
    // This early test exists for its message, which tells the operator where the large video is.
    // When `lstat` fails or the file is not regular, control falls through to `check_image_file`,
    // which reports it.
    if (is_video(mode)) {
        // A video past the limit is not read, but it stays where the engine wrote it.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) > kMaxEncodedImageBytes) {
            return Err(fmt::format("vídeo excede o limite local de 256 MB; o arquivo ficou em {}",
                                   display_path(path)));
        }
    }
    if (auto ok = check_image_file(path); !ok) return ok;
    // A video has no PNG header to read, so the file check is all it gets.
    if (is_video(mode)) return {};
    // Only the header is asked for here; the pixels are not decoded.
    auto header = png::read_png_header(path, kMaxDecodedBytes);
    if (!header) {
        if (header.error().stage == png::ReadError::Stage::Open) return Err(header.error().text);
        return Err(fmt::format("PNG gerado inválido: {}", header.error().text));
    }
    return check_dimensions(header->width, header->height);
}

Result<RgbImage, std::string> decode_png_rgb(const Path& path) {
    if (auto ok = check_image_file(path); !ok) return Err(std::move(ok).error());
    // Passed to the decoder to judge the header. 8-bit RGBA at 4096x4096 takes 67,108,864 bytes
    // and just fits; 16 bits per channel at that size would take twice as much and be refused.
    auto gate = [](const png::PngHeader& h) -> Check {
        if (auto ok = check_dimensions(h.width, h.height); !ok) return ok;
        if (h.row_bytes * h.height > kMaxDecodedBytes) {
            return Err(std::string("imagem excede o limite de memória decodificada"));
        }
        return {};
    };
    auto decoded = png::decode_png(path, kMaxDecodedBytes, gate);
    const std::string shown = display_path(path);
    if (!decoded) {
        auto& e = decoded.error();
        switch (e.stage) {
            case png::DecodeError::Stage::Open:
                return Err(fmt::format("abrir {}: {}", shown, e.text));
            case png::DecodeError::Stage::Header:
                return Err(fmt::format("ler {}: {}", shown, e.text));
            // The gate's text is already a whole sentence, so it gets no path in front.
            case png::DecodeError::Stage::Gate:
                return Err(std::move(e.text));
            case png::DecodeError::Stage::Pixels:
                return Err(fmt::format("decodificar {}: {}", shown, e.text));
        }
    }
    const png::PngHeader& h = decoded->header;
    // Palette pixels hold indexes into a colour table, not colours, so copying them as channels
    // would give wrong output.
    if (h.color_type == static_cast<uint8_t>(png::ColorType::Palette)) {
        return Err(fmt::format("{} usa paleta; formato não suportado", shown));
    }
    // The copy loop below takes one byte per channel, which holds only at this depth.
    if (h.bit_depth != 8) return Err(fmt::format("{} não é 8 bits por canal", shown));
    // Zero stands for a colour type with no known layout and is refused after the switch.
    size_t channels = 0;
    switch (static_cast<png::ColorType>(h.color_type)) {
        case png::ColorType::Grey:
            channels = 1;
            break;
        case png::ColorType::GreyAlpha:
            channels = 2;
            break;
        case png::ColorType::Rgb:
            channels = 3;
            break;
        case png::ColorType::Rgba:
            channels = 4;
            break;
        case png::ColorType::Palette:
            break;
    }
    if (channels == 0) return Err(fmt::format("{} usa paleta; formato não suportado", shown));
    const uint64_t count = static_cast<uint64_t>(h.width) * h.height;
    // Matters where `size_t` is 32 bits: `count * 3` could wrap there and the buffer would come
    // out too small for the loop.
    if (count > std::numeric_limits<size_t>::max() / 3) {
        return Err(std::string("imagem RGB excede size_t"));
    }
    RgbImage out{h.width, h.height, std::string(static_cast<size_t>(count) * 3, '\0')};
    const std::string& in = decoded->pixels;
    // Rows are found by the decoder's own row length, while the output is packed without gaps.
    const size_t stride = static_cast<size_t>(h.row_bytes);
    size_t o = 0;
    for (size_t y = 0; y < h.height; ++y) {
        const char* row = in.data() + y * stride;
        for (size_t x = 0; x < h.width; ++x) {
            const char* px = row + x * channels;
            // Grey is repeated in all three channels. The alpha byte, `px[1]` here or `px[3]` for
            // RGBA, is never read.
            if (channels <= 2) {
                out.pixels[o] = out.pixels[o + 1] = out.pixels[o + 2] = px[0];
            } else {
                out.pixels[o] = px[0];
                out.pixels[o + 1] = px[1];
                out.pixels[o + 2] = px[2];
            }
            o += 3;
        }
    }
    return out;
}

// Goes through the RGB decoder, so the file's own alpha is lost and each pixel comes out fully
// opaque.
Result<RgbaImage, std::string> load_rgba_image(const Path& path) {
    auto rgb = decode_png_rgb(path);
    if (!rgb) return Err(std::move(rgb).error());
    RgbaImage out{rgb->width, rgb->height, {}};
    const size_t count = static_cast<size_t>(rgb->width) * rgb->height;
    out.pixels.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        out.pixels[i * 4] = rgb->pixels[i * 3];
        out.pixels[i * 4 + 1] = rgb->pixels[i * 3 + 1];
        out.pixels[i * 4 + 2] = rgb->pixels[i * 3 + 2];
        out.pixels[i * 4 + 3] = static_cast<char>(255);
    }
    return out;
}

Result<void, std::string> compose_with_mask(const Path& output, const Path& source,
                                            const Path& mask) {
    // All three images are decoded and compared before anything is written, so a bad source or
    // mask leaves the output file alone.
    auto out = decode_png_rgb(output);
    if (!out) return Err(std::move(out).error());
    auto src = decode_png_rgb(source);
    if (!src) return Err(std::move(src).error());
    auto m = decode_png_rgb(mask);
    if (!m) return Err(std::move(m).error());
    // The blend uses one index for all three buffers, so their sizes must match exactly; nothing
    // is scaled.
    if (out->width != src->width || out->height != src->height || out->width != m->width ||
        out->height != m->height) {
        return Err(fmt::format("dimensões incompatíveis: saída {}x{}, origem {}x{}, máscara {}x{}",
                               out->width, out->height, src->width, src->height, m->width,
                               m->height));
    }
    std::string& px = out->pixels;
    const size_t count = static_cast<size_t>(out->width) * out->height;
    for (size_t i = 0; i < count; ++i) {
        // One channel is enough: a greyscale mask was decoded with the same value in all three.
        const unsigned mv = static_cast<unsigned char>(m->pixels[i * 3]);
        for (size_t c = 0; c < 3; ++c) {
            // `char` may be signed, and a byte of 200 would then read as −56; the cast keeps it
            // within 0 … 255.
            const unsigned e = static_cast<unsigned char>(px[i * 3 + c]);
            const unsigned s = static_cast<unsigned char>(src->pixels[i * 3 + c]);
            // The two weights add up to 255, so the result stays within a byte. With e = 200, s =
            // 100 and mv = 128, it is 38300 / 255 = 150. At 255 the engine's pixel is kept
            // exactly, at 0 the source's.
            px[i * 3 + c] = static_cast<char>((e * mv + s * (255 - mv)) / 255);
        }
    }
    // Encoded fully in memory first, so an encoding failure happens before the file is touched.
    auto encoded = png::encode_png(out->width, out->height, png::WriteColor::Rgb, px, 6);
    if (!encoded) {
        const auto& e = encoded.error();
        if (e.stage == png::WriteError::Stage::Header) {
            return Err(fmt::format("cabeçalho da composição: {}", e.text));
        }
        return Err(fmt::format("dados da composição: {}", e.text));
    }
    // A temporary file beside the output, then a rename: a failed write leaves the engine's
    // file untouched.
    if (auto ok = fs::write_file_atomic(output, *encoded); !ok) {
        return Err(fmt::format("gravar composição: {}", ok.error().text()));
    }
    return {};
}

}  // namespace tarnvik::ai::imagegen
