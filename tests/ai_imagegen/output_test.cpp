// Bounded reads of PNG files in every accepted and refused form, the composition through a
// mask, and the inpainting mask's geometry and file form.
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/imagegen/mask.hpp"
#include "ai/imagegen/output.hpp"
#include "fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::imagegen {
namespace {

using tarnvik::testing::read_file;
using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;

class ImageFileTest : public TempDirTest {};

TEST_F(ImageFileTest, DecodeAcceptsEightBitFormsAndRefusesTheRest) {
    const Path grey = tmp / "grey.png", ga = tmp / "ga.png", rgba = tmp / "rgba.png";
    testing::write_png(grey, 2, 1, PNG_COLOR_TYPE_GRAY, 8, std::string("\x10\x20", 2));
    testing::write_png(ga, 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, std::string("\x30\x00", 2));
    testing::write_png(rgba, 1, 1, PNG_COLOR_TYPE_RGBA, 8, std::string("\x01\x02\x03\x04", 4));
    auto g = decode_png_rgb(grey);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->pixels, std::string("\x10\x10\x10\x20\x20\x20", 6));
    auto a = decode_png_rgb(ga);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pixels, std::string("\x30\x30\x30", 3));
    auto c = load_rgba_image(rgba);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixels, std::string("\x01\x02\x03\xff", 4));  // alpha dropped, then opaque

    const Path palette = tmp / "palette.png", deep = tmp / "deep.png";
    testing::write_png(palette, 2, 2, PNG_COLOR_TYPE_PALETTE, 8, std::string(4, '\x05'));
    testing::write_png(deep, 2, 2, PNG_COLOR_TYPE_RGB, 16, std::string(2 * 2 * 6, '\x07'));
    struct Case {
        Path path;
        std::string message;
    };
    write_file(tmp / "junk.png", "not a png at all");
    testing::write_png_header_only(tmp / "wide.png", 4097, 1, 8, PNG_COLOR_TYPE_RGB);
    std::filesystem::create_symlink(grey, tmp / "link.png");
    const Case cases[] = {
        {palette, palette.string() + " usa paleta; formato não suportado"},
        {deep, deep.string() + " não é 8 bits por canal"},
        {tmp / "wide.png", "dimensões de imagem recusadas: 4097x1"},
        {tmp / "link.png", "imagem precisa ser um arquivo regular"},
        {tmp.path(), "imagem precisa ser um arquivo regular"},
    };
    for (const auto& k : cases) {
        auto r = decode_png_rgb(k.path);
        ASSERT_FALSE(r) << k.path;
        EXPECT_EQ(r.error(), k.message);
    }
    auto junk = decode_png_rgb(tmp / "junk.png");
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().starts_with("ler " + (tmp / "junk.png").string() + ": "))
        << junk.error();
    auto missing = decode_png_rgb(tmp / "none.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("metadados de ")) << missing.error();
}

TEST_F(ImageFileTest, DecodedMemoryIsBoundedBeforeAnyPixelIsRead) {
    // 4096 × 4096 RGBA at 16 bits would need 128 MiB: refused from the header alone.
    testing::write_png_header_only(tmp / "big16.png", 4096, 4096, 16, PNG_COLOR_TYPE_RGBA);
    auto r = decode_png_rgb(tmp / "big16.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "imagem excede o limite de memória decodificada");
    // The same at 8 bits is exactly 64 MiB and decodes.
    testing::write_png(tmp / "big8.png", 4096, 4096, PNG_COLOR_TYPE_RGBA, 8,
                       std::string(size_t{4096} * 4096 * 4, '\x09'));
    auto ok = decode_png_rgb(tmp / "big8.png");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->pixels.size(), size_t{4096} * 4096 * 3);
    EXPECT_TRUE(check_engine_output(mode::Txt2Img{}, tmp / "big8.png"));
}

uint32_t crc32_of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// One chunk; `claimed` replaces the true length in its header when given.
std::string chunk(const std::string& type, const std::string& data,
                  std::optional<uint32_t> claimed = std::nullopt) {
    return be32(claimed.value_or(static_cast<uint32_t>(data.size()))) + type + data +
           be32(crc32_of(type + data));
}

TEST_F(ImageFileTest, HostileChunksAreRefusedOrSkippedWithoutReadingTheirClaims) {
    testing::write_png(tmp / "plain.png", 1, 1, PNG_COLOR_TYPE_GRAY, 8, std::string("\x42", 1));
    const std::string plain = read_file(tmp / "plain.png");
    const std::string head = plain.substr(0, 33);  // signature and IHDR
    const std::string rest = plain.substr(33);
    // 45 bytes whose text chunk claims 2 GiB: libpng alone allocates and zeroes the claim.
    for (const std::string type : {"tEXt", "zTXt", "iTXt"}) {
        const Path p = tmp / (type + "-claim.png");
        write_file(p, head + be32(0x7FFFFFFF) + type + "abcd");
        ASSERT_EQ(std::filesystem::file_size(p), 45u);
        const std::string why = type + ": chunk length 2147483647 runs past the end of the file";
        auto r = decode_png_rgb(p);
        ASSERT_FALSE(r) << type;
        EXPECT_EQ(r.error(), "ler " + p.string() + ": " + why);
        auto out = check_engine_output(mode::Txt2Img{}, p);
        ASSERT_FALSE(out) << type;
        EXPECT_EQ(out.error(), "PNG gerado inválido: " + why);
    }
    // An IDAT that claims more than the file holds.
    write_file(tmp / "idat-claim.png", head + chunk("IDAT", "xx", 4096) + chunk("IEND", ""));
    auto idat = decode_png_rgb(tmp / "idat-claim.png");
    ASSERT_FALSE(idat);
    EXPECT_NE(idat.error().find("IDAT: chunk length 4096 runs past the end of the file"),
              std::string::npos)
        << idat.error();
    // Text chunks that fit are skipped unread: a compressed one that is not even a valid
    // stream, a long plain one, a colour profile. The image still decodes.
    const std::string noise(4000, '\x9c');
    write_file(tmp / "texts.png", head + chunk("zTXt", std::string("k\0\0", 3) + noise) +
                                      chunk("iTXt", std::string("k\0\1\0\0\0", 6) + noise) +
                                      chunk("tEXt", std::string("k\0", 2) + noise) +
                                      chunk("iCCP", std::string("p\0\0", 3) + noise) + rest);
    auto texts = decode_png_rgb(tmp / "texts.png");
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(texts->pixels, std::string("\x42\x42\x42", 3));
}

TEST_F(ImageFileTest, EngineOutputChecksFollowTheMode) {
    // A sparse 300 MB file: too big for any mode. A video says so as a video and stays.
    const Path huge = tmp / "huge.webm";
    write_file(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), 300'000'000), 0);
    auto r = check_engine_output(mode::Video{}, huge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "vídeo excede o limite local de 256 MB; o arquivo ficou em " + huge.string());
    EXPECT_TRUE(std::filesystem::exists(huge));
    auto as_image = check_engine_output(mode::Txt2Img{}, huge);
    ASSERT_FALSE(as_image);
    EXPECT_EQ(as_image.error(), "imagem codificada excede o limite local");
    write_file(tmp / "clip.webm", "webm bytes");
    EXPECT_TRUE(check_engine_output(mode::Video{}, tmp / "clip.webm"));
    auto bad = check_engine_output(mode::Txt2Img{}, tmp / "clip.webm");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("PNG gerado inválido: ")) << bad.error();
    testing::write_png_header_only(tmp / "max.png", 4096, 4096, 8, PNG_COLOR_TYPE_RGB);
    EXPECT_TRUE(check_engine_output(mode::Txt2Img{}, tmp / "max.png"));
}

TEST_F(ImageFileTest, CompositionBlendsColourChannelsAndWritesRgb) {
    // An RGBA engine output: its alpha is lost, the rewritten file is RGB.
    const Path out = tmp / "out.png", src = tmp / "src.png", mask = tmp / "mask.png";
    testing::write_png(out, 3, 1, PNG_COLOR_TYPE_RGBA, 8,
                       std::string("\xc8\xc8\xc8\x00\xc8\xc8\xc8\x00\xc8\x10\x20\x80", 12));
    testing::write_rgb_png(src, 3, 1, 100, 100, 100);
    ASSERT_TRUE(write_mask_png(mask, 3, 1, {128, 255, 0}));
    ASSERT_TRUE(compose_with_mask(out, src, mask));
    auto png = testing::read_png(out);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.pixels, std::string("\x96\x96\x96\xc8\xc8\xc8\x64\x64\x64", 9));  // 150, 200, 100
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 3);
}

TEST_F(ImageFileTest, FailedCompositionLeavesTheEnginesFileAsItWas) {
    // A name so long that no temporary file can be made beside it (the temporary name adds
    // to it and passes the file system's limit), whoever runs the test.
    const Path out = tmp / (std::string(220, 'o') + ".png");
    const Path src = tmp / "src.png", mask = tmp / "mask.png";
    testing::write_rgb_png(out, 4, 4, 1, 2, 3);
    testing::write_rgb_png(src, 4, 4, 9, 9, 9);
    ASSERT_TRUE(write_mask_png(mask, 4, 4, std::vector<uint8_t>(16, 200)));
    const std::string before = read_file(out);
    auto r = compose_with_mask(out, src, mask);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("gravar composição: ")) << r.error();
    EXPECT_EQ(read_file(out), before);
    // A source that is a link is refused before anything is written.
    std::filesystem::create_symlink(src, tmp / "src-link.png");
    r = compose_with_mask(out, tmp / "src-link.png", mask);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "imagem precisa ser um arquivo regular");
    EXPECT_EQ(read_file(out), before);
}

uint8_t at(const std::vector<uint8_t>& m, uint32_t w, uint32_t x, uint32_t y) {
    return m[static_cast<size_t>(y) * w + x];
}

TEST(ImageMask, BrushValuesFollowTheDistanceFromTheStroke) {
    // 1000 × 500 with size 0.1: r = 50, core 32.5, soft edge 17.5. A horizontal stroke along
    // y = 100.5 (pixel centres of row 100) at x 200.5 … 600.5.
    const uint32_t w = 1000, h = 500;
    const MaskStroke line = {{200.5f / w, 100.5f / h}, {600.5f / w, 100.5f / h}};
    auto m = rasterize_mask({line}, w, h, 0.1f);
    EXPECT_EQ(at(m, w, 400, 100), 255);
    EXPECT_EQ(at(m, w, 400, 132), 255);  // 32 from the line: core
    EXPECT_EQ(at(m, w, 400, 150), 0);    // 50 away: the edge of the brush
    EXPECT_EQ(at(m, w, 400, 151), 0);    // beyond r: untouched
    // 41.25 from the line: (1 - 8.75 / 17.5) × 255 = 127.5, truncated.
    auto dot = rasterize_mask({{{0.5f, 0.5f}}}, w, h, 0.1f);
    const MaskStroke diag = {{(400.5f) / w, (141.75f) / h}, {(400.5f) / w, (141.75f) / h}};
    auto single = rasterize_mask({diag}, w, h, 0.1f);
    EXPECT_EQ(at(single, w, 400, 100), 127);
    EXPECT_EQ(at(dot, w, 500, 250), 255);
    EXPECT_EQ(at(dot, w, 500 + 60, 250), 0);

    // Sizes outside 0.02 … 0.2 paint like the bounds.
    EXPECT_EQ(rasterize_mask({line}, w, h, 0.5f), rasterize_mask({line}, w, h, 0.2f));
    EXPECT_EQ(rasterize_mask({line}, w, h, 0.0f), rasterize_mask({line}, w, h, 0.02f));

    // 10 × 10 at 0.02: r raised to 1 pixel, core 0.65, soft edge 1: a centre exactly 1 pixel
    // away gets (1 - 0.35) × 255 = 165.
    auto tiny = rasterize_mask({{{0.55f, 0.55f}}}, 10, 10, 0.02f);
    EXPECT_EQ(at(tiny, 10, 5, 5), 255);
    EXPECT_EQ(at(tiny, 10, 6, 5), 165);
    EXPECT_EQ(at(tiny, 10, 7, 5), 0);
}

TEST(ImageMask, StrokesCombineByMaximumAndStayInsideTheImage) {
    const uint32_t w = 200, h = 100;
    const MaskStroke a = {{0.1f, 0.5f}, {0.9f, 0.5f}};
    const MaskStroke b = {{0.5f, 0.0f}, {0.5f, 1.0f}};
    auto ma = rasterize_mask({a}, w, h, 0.1f), mb = rasterize_mask({b}, w, h, 0.1f);
    auto both = rasterize_mask({b, a}, w, h, 0.1f);
    for (size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i], std::max(ma[i], mb[i])) << i;
    // A stroke far off the image paints only what falls inside; nothing outside is touched.
    auto off = rasterize_mask({{{-5.0f, -5.0f}, {0.0f, 0.0f}}, {{2.0f, 2.0f}}}, w, h, 0.2f);
    EXPECT_EQ(off[0], 255);
    EXPECT_EQ(off.size(), size_t{w} * h);
    EXPECT_TRUE(rasterize_mask({a}, 0, 10, 0.1f).empty());
    EXPECT_EQ(rasterize_mask({{}}, w, h, 0.1f), std::vector<uint8_t>(size_t{w} * h, 0));
}

TEST_F(ImageFileTest, MaskFileIsGreySubFilteredWithOnlyTheThreeChunks) {
    const Path p = tmp / ".mask-1.png";
    std::vector<uint8_t> mask(37 * 5);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(write_mask_png(p, 37, 5, mask));
    auto png = testing::read_png(p);
    EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.filters, std::vector<int>(5, 1));
    EXPECT_EQ(png.pixels, std::string(mask.begin(), mask.end()));

    auto r = write_mask_png(tmp / "no-dir" / "m.png", 37, 5, mask);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("gravar máscara: ")) << r.error();
    EXPECT_FALSE(std::filesystem::exists(tmp / "no-dir" / "m.png"));
    r = write_mask_png(tmp / "zero.png", 0, 5, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("cabeçalho da máscara: ")) << r.error();
    r = write_mask_png(tmp / "short.png", 37, 5, std::vector<uint8_t>(10));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("dados da máscara: ")) << r.error();
}

}  // namespace
}  // namespace tarnvik::ai::imagegen
