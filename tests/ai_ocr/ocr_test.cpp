// Local OCR end to end: poppler renders the PDFs these tests write, Tesseract reads them from
// the Debian tessdata files (or pinned copies of them, altered where a test says so).
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ocr/ocr.hpp"
#include "ai/ocr/ocr_steps.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "support/pdf/pdf_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::ocr {
namespace {

using tarnvik::testing::read_file;
using tarnvik::testing::TempDirTest;
using tarnvik::testing::write_file;
namespace pdf = tarnvik::testing::pdf;
using pdf::kDebianTessdata;
namespace stdfs = std::filesystem;

// Sets TARNVIK_OCR_DIR (and captures warnings) for one test.
class OcrTest : public TempDirTest {
  protected:
    // The old value is saved before use_models overwrites it. Tests start with the Debian models
    // and a sink that receives warnings, so they can also check that nothing was logged.
    void SetUp() override {
        saved_ = envstore::get("TARNVIK_OCR_DIR");
        use_models(kDebianTessdata.string());
        log::install(*log::Filter::parse("warn"), {sink_});
    }
    // Runs even when an ASSERT ended the test early. Unset and empty are restored as different
    // states, because an empty variable names the current directory.
    void TearDown() override {
        log::uninstall();
        if (saved_) {
            envstore::set("TARNVIK_OCR_DIR", *saved_);
        } else {
            envstore::unset("TARNVIK_OCR_DIR");
        }
    }
    void use_models(const std::string& dir) { envstore::set("TARNVIK_OCR_DIR", dir); }

    // A private copy of the three pinned files.
    stdfs::path copy_models() {
        const stdfs::path dir = tmp / "tessdata";
        stdfs::create_directories(dir);
        for (const auto& f : kPinnedModelFiles) {
            stdfs::copy_file(kDebianTessdata / std::string(f.file_name),
                             dir / std::string(f.file_name));
        }
        return dir;
    }

    std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>();

  private:
    std::optional<std::string> saved_;
};

TEST_F(OcrTest, ReadsTheWordsOfAScannedPage) {
    auto r = ocr_file_text(pdf::scanned_pdf({{"Quick brown fox", "jumps over 2024"}}));
    ASSERT_TRUE(r) << ocr_error_name(r.error());
    EXPECT_EQ(*r, std::string(kOcrHeader) + "[Pagina 1]\nQuick brown fox\njumps over 2024");
    EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(OcrTest, ReadsAtMostEightPagesAndKeepsTruePageNumbers) {
    const std::vector<std::string> words = {"Alpha",   "Bravo", "Charlie", "Delta", "Echo",
                                            "Foxtrot", "Golf",  "Hotel",   "India", "Juliet"};
    std::vector<std::vector<std::string>> pages;
    for (const auto& w : words) pages.push_back({w});
    // The page stays in the PDF without words, so the expected text goes from [Pagina 1] to
    // [Pagina 3].
    pages[1].clear();  // a blank second page
    auto r = ocr_file_text(pdf::scanned_pdf(pages));
    ASSERT_TRUE(r) << ocr_error_name(r.error());
    std::string expected(kOcrHeader);
    // Ten pages are written but only the first eight are expected, so "India" and "Juliet" must
    // not appear. The blank page at index 1 gets neither a label nor a separator.
    for (size_t i = 0; i < 8; ++i) {
        if (i == 1) continue;
        if (i > 0) expected += "\n\n";
        expected += "[Pagina " + std::to_string(i + 1) + "]\n" + words[i];
    }
    expected += "\n\n[OCR limitado as primeiras 8 paginas]";
    EXPECT_EQ(*r, expected);
}

TEST_F(OcrTest, BlankScansGiveNoTextEvenBeyondEightPages) {
    // Nine pages exceed the page limit, yet the result is NoText and not a text made up of the
    // limit note alone.
    auto r = ocr_file_text(pdf::scanned_pdf(std::vector<std::vector<std::string>>(9)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OcrError::NoText);
}

TEST_F(OcrTest, BytesThatAreNoPdfOrHaveNoPagesFailBeforeAnyModelIsLookedFor) {
    use_models((tmp / "no-models-here").string());  // models would fail if they were loaded
    auto junk = ocr_file_text("this is not a PDF");
    ASSERT_FALSE(junk);
    // With no models in the folder, ModelsUnavailable would be the answer if models were looked up
    // first. RasterizeFailed therefore proves the order of the steps.
    EXPECT_EQ(junk.error(), OcrError::RasterizeFailed);
    EXPECT_TRUE(sink_->contains("PDF invalido para OCR")) << sink_->lines().size();
    // The count is taken after the junk warning, so the comparison below sees only what the PDF
    // without pages adds.
    const size_t warnings = sink_->lines().size();
    auto empty = ocr_file_text(pdf::write_pdf({}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), OcrError::RasterizeFailed);
    EXPECT_EQ(sink_->lines().size(), warnings);  // a page-less PDF is not logged
}

TEST_F(OcrTest, AVariableNamingAFolderWithoutModelsIsFinal) {
    stdfs::create_directories(tmp / "empty");
    use_models((tmp / "empty").string());
    auto r = ocr_file_text(pdf::scanned_pdf({{"Words"}}));
    ASSERT_FALSE(r);
    // The Debian files are installed, but a folder named by the variable is not followed by a
    // search through other places.
    EXPECT_EQ(r.error(), OcrError::ModelsUnavailable);
}

TEST_F(OcrTest, AnEmptyVariableNamesTheCurrentDirectory) {
    const stdfs::path before = stdfs::current_path();
    stdfs::current_path(kDebianTessdata);
    use_models("");
    auto r = ocr_file_text(pdf::scanned_pdf({{"Current folder"}}));
    // The working directory belongs to the whole process. It goes back before the ASSERT, which
    // would leave the function at once on failure.
    stdfs::current_path(before);
    ASSERT_TRUE(r) << ocr_error_name(r.error());
    EXPECT_NE(r->find("Current folder"), std::string::npos) << *r;
}

TEST_F(OcrTest, PinnedCopiesWorkAndEveryDeviationIsRefused) {
    const std::string scan = pdf::scanned_pdf({{"Pinned models"}});
    const stdfs::path dir = copy_models();
    use_models(dir.string());
    // The untouched copies have to work first; otherwise the refusals below could come from the
    // copying and not from the change made in each case.
    auto good = ocr_file_text(scan);
    ASSERT_TRUE(good) << ocr_error_name(good.error());
    EXPECT_NE(good->find("Pinned models"), std::string::npos) << *good;

    struct Case {
        std::string what;
        std::string file;
        std::function<void(const stdfs::path&)> spoil;
    };
    // Each case spoils one of the three files and leaves the other two good, and the whole set
    // must still be refused.
    const std::vector<Case> cases = {
        {"symlink to the real file", "por.traineddata",
         [](const stdfs::path& p) {
             stdfs::remove(p);
             stdfs::create_symlink(kDebianTessdata / "por.traineddata", p);
         }},
        {"one byte altered", "eng.traineddata",
         [](const stdfs::path& p) {
             std::string bytes = read_file(p);
             // Flipping one bit keeps the size the same, so only the digest can tell the file
             // apart.
             bytes[bytes.size() / 2] ^= 0x01;
             write_file(p, bytes);
         }},
        {"recognition file over 24 MiB", "chi_sim.traineddata",
         [](const stdfs::path& p) { stdfs::resize_file(p, kRecognitionModelLimit + 1); }},
        {"primary file over 8 MiB", "por.traineddata",
         [](const stdfs::path& p) { stdfs::resize_file(p, kDetectionModelLimit + 1); }},
        {"missing", "chi_sim.traineddata", [](const stdfs::path& p) { stdfs::remove(p); }},
        {"a folder in its place", "eng.traineddata",
         [](const stdfs::path& p) {
             stdfs::remove(p);
             stdfs::create_directory(p);
         }},
    };
    for (const auto& c : cases) {
        // Starts again from fresh copies, so that only the current case's file is bad.
        stdfs::remove_all(dir);
        copy_models();
        c.spoil(dir / c.file);
        auto r = ocr_file_text(scan);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), OcrError::ModelsUnavailable) << c.what;
    }
    // Digest and size refusals are quiet; only a file that passes them and fails to load
    // is reported.
    EXPECT_FALSE(sink_->contains("modelo OCR invalido"));
}

TEST_F(OcrTest, AFileWithTheRightDigestThatDoesNotLoadIsLogged) {
    const stdfs::path p = tmp / "por.traineddata";
    const std::string junk(5000, 'j');
    write_file(p, junk);
    // The digest is computed from the junk itself and 5000 bytes are within the limit, so both
    // checks pass and the failure comes from loading the data.
    EXPECT_FALSE(load_pinned_model(p, kDetectionModelLimit, sha256_hex(junk)));
    EXPECT_TRUE(sink_->contains("modelo OCR invalido"));
    EXPECT_TRUE(sink_->contains(p.string()));
    // The real file loads, at exactly its own size as the limit.
    const stdfs::path real = kDebianTessdata / "por.traineddata";
    // The size limit is inclusive: a limit equal to the file size loads, and one byte less,
    // checked at the end, is refused.
    auto m = load_pinned_model(real, stdfs::file_size(real), kPinnedModelFiles[0].sha256);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->language, "por");
    EXPECT_EQ(m->bytes->size(), stdfs::file_size(real));
    EXPECT_FALSE(load_pinned_model(real, stdfs::file_size(real) - 1, kPinnedModelFiles[0].sha256));
}

TEST(OcrPinnedFiles, MatchTheInstalledDebianData) {
    // The pins name exactly what the packages ship; a changed package shows up here first.
    for (const auto& f : kPinnedModelFiles) {
        const std::string bytes = read_file(kDebianTessdata / std::string(f.file_name));
        // The installed size must fit the limit stored beside the pin, or the loader would refuse
        // the file whatever its digest.
        EXPECT_LE(bytes.size(), f.max_bytes) << f.file_name;
        EXPECT_EQ(sha256_hex(bytes), f.sha256) << f.file_name;
    }
}

}  // namespace
}  // namespace tarnvik::ai::ocr
