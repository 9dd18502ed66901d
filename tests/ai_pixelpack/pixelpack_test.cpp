// Pixelpack: the switch, the line classifier, the wrap, the gates, the pages as real PNG
// files read back with libpng, and prose that does not fit on four pages.
#include <png.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/pixelpack/pixelpack.hpp"
#include "ai/pixelpack/pixelpack_steps.hpp"
#include "ai_imagegen/fixture.hpp"
#include "base/text/text.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::pixelpack {
namespace {

using imagegen::testing::ScopedEnv;

// A prose line of exactly `len` characters: lower-case words, single blanks.
std::string prose_line(size_t len, size_t seed) {
    static const char* kWords[] = {"o",       "tempo",  "passa", "devagar", "sobre", "as",
                                   "colinas", "verdes", "e",     "um",      "rio",   "corre",
                                   "manso",   "pela",   "noite", "clara"};
    std::string out;
    for (size_t i = seed;; ++i) {
        const std::string w = kWords[i % 16];
        const size_t add = w.size() + (out.empty() ? 0 : 1);
        if (out.size() + add > len) break;
        if (!out.empty()) out += ' ';
        out += w;
    }
    while (out.size() < len) out += 's';
    return out;
}

// Prose of exactly `total` characters, line breaks included, in lines of at most 200.
std::string prose(size_t total) {
    std::string out;
    size_t i = 0;
    while (out.size() < total) {
        const size_t left = total - out.size();
        out += prose_line(std::min<size_t>(200, left - 1), i++);
        out += '\n';
    }
    return out;
}

class PixelpackTest : public ::testing::Test {
  protected:
    void SetUp() override { env.set("TARNVIK_PIXELPACK", "true"); }
    ScopedEnv env;
};

TEST_F(PixelpackTest, OnlyTheExactWordTrueSwitchesItOn) {
    const std::string text = prose(40200);
    ASSERT_TRUE(pixelpack_context(text));
    for (const char* v : {"TRUE", "1", "true ", "", "false"}) {
        env.set("TARNVIK_PIXELPACK", v);
        EXPECT_FALSE(pixelpack_context(text)) << v;
    }
    env.unset("TARNVIK_PIXELPACK");
    EXPECT_FALSE(pixelpack_context(text));
}

TEST(PixelpackSplit, EachLineGoesToProseOrExact) {
    struct Case {
        const char* line;
        bool exact;
    };
    const Case cases[] = {
        {"abc (de) fg", false},  // 8 characters, 2 symbols: 8 is not greater than 8
        {"ab (c) {d}e", true},   // 11 characters with 3 symbols... 12 > 11
        {"see https://example.org", true},
        {"x = 1", true},
        {"the snake_case name", true},
        {"  $ make test", true},
        {"#!/bin/sh", true},
        {"a key AbCdE12345678 here", true},  // 13 letters and digits, 8 digits
        {"word abcdefg1 here", false},       // 7 letters and 1 digit
        {"it costs 3.5 now", false},
        {"    indented code", true},
        {"\tindented code", true},
        {"  two blanks only", false},
        {"   ", false},
        {"", false},
        {"plain words of prose", false},
    };
    for (const auto& c : cases) {
        auto [p, e] = split_pixelpack_text(c.line);
        if (*c.line == '\0') {
            EXPECT_EQ(p + e, "");
            continue;
        }
        EXPECT_EQ(e, c.exact ? std::string(c.line) + "\n" : "") << c.line;
        EXPECT_EQ(p, c.exact ? "" : std::string(c.line) + "\n") << c.line;
    }
}

TEST(PixelpackSplit, FencesAndLineEnds) {
    auto [p, e] = split_pixelpack_text(
        "intro\r\n```cpp\r\nint main() {}\r\n\r\nplain inside\r\n   ```\r\nafter\r\n");
    EXPECT_EQ(p, "intro\nafter\n");
    EXPECT_EQ(e, "```cpp\nint main() {}\n\nplain inside\n   ```\n");
    // A fence never closed takes every later line.
    std::tie(p, e) = split_pixelpack_text("a\n```\nb\nc");
    EXPECT_EQ(p, "a\n");
    EXPECT_EQ(e, "```\nb\nc\n");
}

TEST(PixelpackWrap, GreedyWordsAndCutLongWords) {
    const std::string run(600, 'a');
    auto w = wrap_prose_lines({run + " tail", "", "  spaced\t\tout  words "}, 259);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].text, std::string(259, 'a'));
    EXPECT_EQ(w[1].text, std::string(259, 'a'));
    EXPECT_EQ(w[2].text, std::string(82, 'a') + " tail");
    EXPECT_EQ(w[2].source_offset, 518u);
    EXPECT_EQ(w[3].text, "");
    EXPECT_EQ(w[4].text, "spaced out words");
    EXPECT_EQ(w[4].source_offset, 2u);
    // Characters, not bytes: 50 two-byte letters fit in 50 columns.
    std::string wide;
    for (int i = 0; i < 50; ++i) wide += "ç";
    w = wrap_prose_lines({wide + " x"}, 50);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].text, wide);
    EXPECT_EQ(w[1].text, "x");
}

TEST(PixelpackFont, MetricsComeFromTheEmbeddedFont) {
    auto m = embedded_font_metrics();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ascender, 1020);
    EXPECT_EQ(m->descender, -300);
    EXPECT_EQ(m->advance_m, 600);
    EXPECT_NEAR(m->cell_width, 13.0 / 1320.0 * 600.0, 1e-5);
    EXPECT_EQ(m->columns, 259u);
}

TEST_F(PixelpackTest, GatesOnLengthAndSaving) {
    EXPECT_FALSE(pixelpack_context(prose(5999)));
    EXPECT_FALSE(pixelpack_context(prose(6000)));   // 1,666 tokens against 3,244 for a page
    EXPECT_FALSE(pixelpack_context(prose(15573)));  // 4,325 tokens: saving just below 0.25
    auto one = pixelpack_context(prose(15574));     // 4,326 tokens: 0.2501
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pages.size(), 1u);
    EXPECT_EQ(one->image_tokens, 3244u);
    EXPECT_EQ(one->tokens_saved, 4326 - 3244);
    // Three pages against exactly 12,976 tokens: a saving of exactly 0.25 passes.
    auto three = pixelpack_context(prose(46714));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->pages.size(), 3u);
    EXPECT_EQ(three->tokens_saved, 12976 - 3 * 3244);
}

TEST_F(PixelpackTest, PagesAreGreyscaleSubFilteredPngsWithTheNoteAndExactLines) {
    const std::string body = prose(40200);  // 200 lines of 200 characters
    const std::string text = "```\nint x = 42;\n```\n" + body + "$ make test\n";
    auto r = pixelpack_context(text);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pages.size(), 2u);
    for (const auto& page : r->pages) {
        auto png = imagegen::testing::read_png_bytes(page);
        EXPECT_EQ(png.width, 1560u);
        EXPECT_EQ(png.height, 1560u);
        EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
        EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(png.filters, std::vector<int>(1560, 1));
    }
    // Ink only where lines stand: left margin and the bottom of the second page stay white.
    auto second = imagegen::testing::read_png_bytes(r->pages[1]);
    size_t inked = 0;
    for (size_t y = 0; y < 1560; ++y) {
        for (size_t x = 0; x < 12; ++x)
            EXPECT_EQ(static_cast<unsigned char>(second.pixels[y * 1560 + x]), 255);
    }
    for (unsigned char c : second.pixels) inked += c < 128 ? 1 : 0;
    EXPECT_GT(inked, 10000u);
    const size_t last_row = 12 + 15 * 98 + 20;  // 98 lines on the second page
    EXPECT_EQ(second.pixels.substr(last_row * 1560).find_first_not_of('\xff'), std::string::npos);

    EXPECT_EQ(r->rendered_chars, 40000u);
    const std::string note =
        "[PIXELPACK: as 2 imagens anexas contêm 40000 caracteres de contexto em texto "
        "renderizado (leia-as como texto normal). Trechos exatos — código, chaves, números — "
        "permanecem abaixo em texto literal.]\n";
    EXPECT_EQ(r->text, note + "\n```\nint x = 42;\n```\n$ make test\n");
    EXPECT_EQ(r->tokens_saved, static_cast<int64_t>(40200 / 3.6) - 2 * 3244);

    // For a person to look at.
    tarnvik::testing::write_file(tarnvik::testing::binary_dir() / "pixelpack-page-1.png",
                                 r->pages[0]);
}

TEST_F(PixelpackTest, ProseBeyondFourPagesTravelsAsLiteralText) {
    // 500 lines of 200 characters: 408 are drawn, the other 92 follow the exact lines.
    std::vector<std::string> lines;
    std::string text;
    for (size_t i = 0; i < 500; ++i) {
        lines.push_back(prose_line(200, i));
        text += lines.back() + "\n";
    }
    text += "key = value\n";
    auto r = pixelpack_context(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pages.size(), 4u);
    EXPECT_EQ(r->rendered_chars, 408u * 200u);
    std::string rest;
    for (size_t i = 408; i < 500; ++i) rest += lines[i] + "\n";
    const std::string literal = "key = value\n" + rest;
    ASSERT_GE(r->text.size(), literal.size());
    EXPECT_EQ(r->text.substr(r->text.size() - literal.size()), literal);
    EXPECT_EQ(r->tokens_saved, static_cast<int64_t>(408 * 201 / 3.6) - 4 * 3244);

    // One long paragraph cut inside: the literal text resumes at the first undrawn word.
    std::string para;
    while (para.size() < 120000) para += "palavra ";
    para += "fim";
    r = pixelpack_context(para);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pages.size(), 4u);
    const size_t note_end = r->text.find("]\n\n") + 3;
    const std::string tail = r->text.substr(note_end);
    ASSERT_TRUE(tail.ends_with("fim\n"));
    EXPECT_TRUE(tail.starts_with("palavra ")) << tail.substr(0, 20);
    // Drawn and literal together hold every word once.
    // (each drawn line gave up the blank after it, the literal text adds its line break).
    EXPECT_EQ(r->rendered_chars + 408 + tail.size() - 1, para.size());
}

TEST(PixelpackPaint, InkAddsUpStopsAtZeroAndSkipsOffPagePixels) {
    std::vector<uint8_t> page(size_t{kPageSide} * kPageSide, 255);
    GlyphCoverage g{2, 2, {100, 200, 0, 255}};
    paint_glyph_coverage(page, -1, 1559, g);  // half off the left, one row off the bottom
    EXPECT_EQ(page[1559 * 1560 + 0], 55);
    paint_glyph_coverage(page, -1, 1559, g);
    EXPECT_EQ(page[1559 * 1560 + 0], 0);
    size_t touched = 0;
    for (uint8_t v : page) touched += v != 255;
    EXPECT_EQ(touched, 1u);
}

TEST(PixelpackPaint, MissingCharactersDrawGlyphZeroAndBlanksDrawNothing) {
    auto with_missing = render_page_canvas({"a\u4e2d\u4e2db"});
    auto with_blank = render_page_canvas({"a  b"});
    ASSERT_TRUE(with_missing && with_blank);
    auto ink_in = [](const std::vector<uint8_t>& p, size_t x0, size_t x1) {
        size_t n = 0;
        for (size_t y = 0; y < 40; ++y) {
            for (size_t x = x0; x < x1; ++x) n += p[y * 1560 + x] != 255;
        }
        return n;
    };
    // Cells 1 and 2 span x ≈ 17.9 … 29.8.
    EXPECT_GT(ink_in(*with_missing, 19, 29), 10u);
    EXPECT_EQ(ink_in(*with_blank, 19, 29), 0u);
    // Both advance the pen alike: the last letter lands on the same pixels.
    for (size_t y = 0; y < 40; ++y) {
        for (size_t x = 29; x < 60; ++x) {
            ASSERT_EQ((*with_missing)[y * 1560 + x], (*with_blank)[y * 1560 + x]) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tarnvik::ai::pixelpack
