// The OCR decisions that need no engine: page size, page text assembly, models folder.
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ocr/ocr.hpp"
#include "ai/ocr/ocr_steps.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::ocr {
namespace {

using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;
namespace stdfs = std::filesystem;

// The scale is the smaller of 1600 / width and 2200 / height, held between 0.1 and 4. For 612 x
// 792 these are 2.614 and 2.778, so the width decides and the height becomes 792 * 2.614 = 2070.6,
// rounded up to 2071. At 100000 x 100000 the floor of 0.1 would give 10000 pixels a side, so the
// pixel sizes are clamped to the box as well.
TEST(PageRaster, FitsTheBoxWithinTheScaleRange) {
    struct Case {
        double w, h;
        double scale;
        int pw, ph;
    };
    const Case cases[] = {
        {612, 792, 1600.0 / 612, 1600, 2071},  // US Letter: width decides
        {100, 100, 4.0, 400, 400},             // small page: largest scale
        {1, 1, 4.0, 4, 4},
        {100000, 100000, 0.1, 1600, 2200},  // huge page: smallest scale, clamped pixels
        {2000, 500, 0.8, 1600, 400},
    };
    for (const auto& c : cases) {
        auto r = page_raster(c.w, c.h);
        ASSERT_TRUE(r) << c.w << "x" << c.h;
        EXPECT_NEAR(r->scale, c.scale, 1e-9) << c.w << "x" << c.h;
        EXPECT_EQ(r->width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(r->height, c.ph) << c.w << "x" << c.h;
    }
    // A4: the height decides (2200 / 841.8898 = 2.613), width ceil(595.2756 * 2.613) = 1556.
    auto a4 = page_raster(595.2756, 841.8898);
    ASSERT_TRUE(a4);
    EXPECT_NEAR(a4->scale, 2200 / 841.8898, 1e-9);
    EXPECT_EQ(a4->width, 1556);
    EXPECT_EQ(a4->height, 2200);
}

TEST(PageRaster, RefusesSidesThatAreNotFiniteOrPositive) {
    // NaN compares false with everything, so a plain "side <= 0" check would let it through;
    // infinity would pass such a check too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [w, h] : {std::pair{0.0, 100.0}, {100.0, -1.0}, {nan, 100.0}, {100.0, inf}}) {
        EXPECT_FALSE(page_raster(w, h)) << w << "x" << h;
    }
}

TEST(VisiblePageSize, ZeroSidesGiveA4TinySidesOnePointTurnedPagesSwap) {
    // A side this close to zero counts as missing, and then the whole size is replaced by A4: the
    // usable height of 500 is not kept.
    auto a4 = visible_page_size(0.0001, 500, false);
    EXPECT_DOUBLE_EQ(a4.width, 595.2756);
    EXPECT_DOUBLE_EQ(a4.height, 841.8898);
    // A small but real side is raised to one point by itself, and the other side keeps its value.
    auto tiny = visible_page_size(0.5, 300, false);
    EXPECT_DOUBLE_EQ(tiny.width, 1.0);
    EXPECT_DOUBLE_EQ(tiny.height, 300);
    auto turned = visible_page_size(612, 792, true);
    EXPECT_DOUBLE_EQ(turned.width, 792);
    EXPECT_DOUBLE_EQ(turned.height, 612);
    // The A4 replacement happens before the swap, so a turned page without a size comes out as
    // landscape A4.
    auto turned_a4 = visible_page_size(0, 0, true);
    EXPECT_DOUBLE_EQ(turned_a4.width, 841.8898);
    // NaN is not turned into A4 or one point here. It passes through, and page_raster is the step
    // that refuses it.
    auto nan = visible_page_size(std::nan(""), 10, false);
    EXPECT_FALSE(page_raster(nan.width, nan.height));
}

TEST(PageTextAssembler, NumbersEveryPageAndSkipsBlankOnes) {
    PageTextAssembler a;
    EXPECT_TRUE(a.add_page("  first page\n\n"));
    // The no-break space counts as blank too. The page adds no text but still uses up its number,
    // so the next one is labelled 3 and not 2.
    EXPECT_TRUE(a.add_page(" \n\t\u00a0"));
    EXPECT_TRUE(a.add_page("third\npage"));
    // finish() leaves the assembler as it was: the second call below, with another page count,
    // gives the same body and only adds the note.
    EXPECT_EQ(*a.finish(3),
              std::string(kOcrHeader) + "[Pagina 1]\nfirst page\n\n[Pagina 3]\nthird\npage");
    // More than eight pages in the document: the limit note, also after a short read.
    EXPECT_EQ(*a.finish(9), std::string(kOcrHeader) +
                                "[Pagina 1]\nfirst page\n\n[Pagina 3]\nthird\npage" +
                                "\n\n[OCR limitado as primeiras 8 paginas]");
}

TEST(PageTextAssembler, NoTextAtAllGivesNothingEvenForLongDocuments) {
    PageTextAssembler a;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(a.add_page("\n \n"));
    // Twelve pages would earn the page limit note, but a note without any recognised text must not
    // pass for a result.
    EXPECT_FALSE(a.finish(12));
}

TEST(PageTextAssembler, StopsOnceTheTextHoldsFortyThousandCharacters) {
    // "[Pagina 1]\n" is 11 characters; "é" is one character in two bytes.
    PageTextAssembler short_of_it;
    // add_page returns whether to go on reading. 11 + 39988 = 39999 is one short of the limit, so
    // the answer is still true; one more character makes it false. The kOcrHeader text is not part
    // of the count.
    EXPECT_TRUE(short_of_it.add_page(std::string(39988, 'x')));  // 39999 in all
    PageTextAssembler at_limit;
    EXPECT_FALSE(at_limit.add_page(std::string(39989, 'x')));  // 40000
    PageTextAssembler wide;
    std::string accents;
    for (int i = 0; i < 39988; ++i) accents += "é";
    // These 39988 characters take 79976 bytes, so a count in bytes would have stopped here.
    EXPECT_TRUE(wide.add_page(accents));  // counted in characters, not bytes
    // The separator and label add 13 characters and "y" one more: 39999 + 14 = 40013.
    EXPECT_FALSE(wide.add_page("y"));     // "\n\n[Pagina 2]\ny" tips it over
}

TEST(PageTextAssembler, TheCharacterLimitLeavingPagesUnreadIsNoted) {
    const std::string body = "[Pagina 1]\n" + std::string(39989, 'x');
    const std::string note(kTextLimitNote), eight(kPageLimitNote);
    struct Case {
        size_t document_pages;
        std::string tail;
    };
    // Stopped after page 1: pages 2 on were never read.
    for (const auto& c : std::vector<Case>{{2, note}, {8, note}, {9, note + eight}, {1, ""}}) {
        SCOPED_TRACE(c.document_pages);
        PageTextAssembler a;
        EXPECT_FALSE(a.add_page(std::string(39989, 'x')));
        EXPECT_EQ(*a.finish(c.document_pages), std::string(kOcrHeader) + body + c.tail);
    }
    // The limit reached on the last page to read leaves nothing unread.
    PageTextAssembler last;
    EXPECT_TRUE(last.add_page("a"));
    // Page 2 reaches the limit and returns false, but the document has only two pages. The note
    // depends on pages left unread, not on the false result.
    EXPECT_FALSE(last.add_page(std::string(39989, 'x')));
    EXPECT_EQ(last.finish(2)->find(note), std::string::npos);
}

TEST(PageTextAssembler, RecognisedTextCannotForgeMarkers) {
    PageTextAssembler a;
    // Only the opening bracket of text that looks like one of the assembler's own markers becomes
    // "(", which is enough to stop it from reading as one. Other bracketed text such as "[ok]" is
    // left alone, and so is the real "[Pagina 1]" label that the assembler adds itself.
    a.add_page("real\n[Pagina 2]\nfake [OCR limitado x] [texto reconhecido por ocr local] [ok]");
    EXPECT_EQ(*a.finish(1), std::string(kOcrHeader) +
                                "[Pagina 1]\nreal\n(Pagina 2]\nfake (OCR limitado x] "
                                "(texto reconhecido por ocr local] [ok]");
}

class ModelDirTest : public TempDirTest {
  protected:
    // Points every place that the search looks at into the temporary directory, so models
    // installed on the machine cannot affect the result. env_dir stays unset, which is what lets
    // the search run at all.
    OcrSearchInputs inputs() {
        OcrSearchInputs in;
        in.current_dir = tmp / "work" / "cwd";
        stdfs::create_directories(*in.current_dir);
        in.data_dir = tmp / "data";
        in.executable = tmp / "opt" / "bin" / "tarnvik";
        in.system_models_root = tmp / "usr-share-models";
        in.shipped_tessdata = tmp / "debian-tessdata";
        return in;
    }
    // The content is a single byte: choosing a folder depends on the primary file being there, not
    // on its being a valid model.
    void plant(const stdfs::path& dir) { write_file(dir / "por.traineddata", "x"); }
};

TEST_F(ModelDirTest, TheVariableIsTakenAsItStands) {
    auto in = inputs();
    // A usable fallback is present, so the result shows that the variable wins even when its
    // folder does not exist.
    plant(in.shipped_tessdata);
    in.env_dir = (tmp / "nowhere").string();
    EXPECT_EQ(find_ocr_model_dir(in), tmp / "nowhere");
    // Set but empty is not the same as unset: the search is still skipped.
    in.env_dir = "";
    EXPECT_EQ(find_ocr_model_dir(in), stdfs::path(""));  // the current directory
}

TEST_F(ModelDirTest, CandidatesInOrderEachOnlyWithThePrimaryModel) {
    auto in = inputs();
    // The working directory holds no source tree, so its parent "work" is the workspace.
    const stdfs::path workspace = tmp / "work" / ".audit" / "models" / "tessdata";
    const stdfs::path data = tmp / "data" / "tarnvik-ruvuze" / "models" / "tessdata";
    const stdfs::path system = tmp / "usr-share-models" / "tessdata";
    const stdfs::path beside = tmp / "opt" / "bin" / "models" / "tessdata";
    // Nothing anywhere: the workspace candidate (loading then fails).
    EXPECT_EQ(find_ocr_model_dir(in), workspace);
    // A folder with only the other languages does not count.
    write_file(data / "eng.traineddata", "x");
    EXPECT_EQ(find_ocr_model_dir(in), workspace);
    // Folders are planted from the lowest priority to the highest, and each new one must take over
    // from the one before. The order of preference is therefore workspace, data directory, system
    // models, beside the executable, shipped tessdata.
    plant(in.shipped_tessdata);
    EXPECT_EQ(find_ocr_model_dir(in), in.shipped_tessdata);
    plant(beside);
    EXPECT_EQ(find_ocr_model_dir(in), beside);
    plant(system);
    EXPECT_EQ(find_ocr_model_dir(in), system);
    plant(data);
    EXPECT_EQ(find_ocr_model_dir(in), data);
    plant(workspace);
    EXPECT_EQ(find_ocr_model_dir(in), workspace);
    // Without a data directory or executable path those candidates are skipped.
    stdfs::remove(workspace / "por.traineddata");
    // The data folder still holds its model, so it would win if its candidate were not dropped
    // along with the unset directory.
    in.data_dir.reset();
    in.executable.reset();
    EXPECT_EQ(find_ocr_model_dir(in), system);
}

TEST_F(ModelDirTest, ASymlinkedPrimaryModelStillSelectsItsFolder) {
    auto in = inputs();
    plant(in.shipped_tessdata);
    const stdfs::path data = tmp / "data" / "tarnvik-ruvuze" / "models" / "tessdata";
    stdfs::create_directories(data);
    stdfs::create_symlink(in.shipped_tessdata / "por.traineddata", data / "por.traineddata");
    // The shipped folder holds the model too, so a search that passed over links would return that
    // one.
    EXPECT_EQ(find_ocr_model_dir(in), data);  // and the loader refuses the link
}

TEST_F(ModelDirTest, WorkspaceIsTheSourceTreeOrTheParent) {
    const stdfs::path cwd = tmp / "a" / "b";
    stdfs::create_directories(cwd);
    EXPECT_EQ(ocr_workspace_dir(cwd), tmp / "a");
    // Once the working directory contains tarnvik-ruvuze/CMakeLists.txt it is the workspace
    // itself, and the parent is no longer used.
    write_file(cwd / "tarnvik-ruvuze" / "CMakeLists.txt", "project(x)\n");
    EXPECT_EQ(ocr_workspace_dir(cwd), cwd);
    // The root is its own parent, and an unknown working directory gives an empty path, not an
    // error.
    EXPECT_EQ(ocr_workspace_dir(stdfs::path("/")), stdfs::path("/"));
    EXPECT_EQ(ocr_workspace_dir(std::nullopt), stdfs::path(""));
}

// Fixes the output form as well as the hash: 64 lower-case hex digits, the text that the pinned
// model digests are compared with.
TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tarnvik::ai::ocr
