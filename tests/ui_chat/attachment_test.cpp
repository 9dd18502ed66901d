// Attaching a file to the chat: the picker seam, the 20 MiB refusal before any read, the
// bounded reader (a FIFO never hangs the job), a text file, a scanned PDF read by local OCR,
// the time limit, and what the update does with each result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "chat_test_support.hpp"
#include "support/pdf/pdf_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/attachment_job.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace msg = state::msg;
namespace pdf = tarnvik::testing::pdf;
using namespace std::chrono_literals;

// Follows an attachment from the button's message to the state it leaves behind, with no window.
// The helper pick runs the attach task on the spot and hands back its result: an error text, an
// empty optional for a closed picker, or an attachment. The tests then send that result to a
// second, prepared state to see what the update keeps, replaces or clears. The time limit is
// tested by calling the loader directly, since pick takes only a path.
class AttachmentTest : public tarnvik::testing::TempDirTest {
  protected:
    // One test switches to English; putting Portuguese back here holds even when a test ends
    // early.
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    // Presses the attach button and runs its task here with the picker answering `path`.
    ChatFileResult pick(std::optional<std::filesystem::path> path) {
        auto s = testing::bare_state();
        s.services.pick_file = [path] { return path; };
        auto task = app::app_update(s, msg::Chat{chat::chat_msg::AttachChatFile{}});
        // Read before the move below gives the task away.
        EXPECT_EQ(task.job_names(), std::vector<std::string>{"chat.attach_file"});
        auto out = ui::testing::run_here(std::move(task));
        // ASSERT_ macros need a function without a result, so this helper uses EXPECT_; at(0)
        // below throws if no message came.
        EXPECT_EQ(out.size(), 1u);
        auto* loaded = ::tarnvik::ui::testing::chat_if<chat::chat_msg::ChatFileLoaded>(out.at(0));
        EXPECT_TRUE(loaded);
        return loaded->result;
    }
    // Null for an error, for a closed picker and for an attachment of another kind. The pointer
    // reaches into r, so r must outlive it.
    static const common::chat_attachment::File* file_of(const ChatFileResult& r) {
        if (!r || !*r) return nullptr;
        return std::get_if<common::chat_attachment::File>(&(**r).v);
    }
    testing::EnvGuard env;
};

TEST_F(AttachmentTest, ClosingThePickerChangesNothing) {
    auto r = pick(std::nullopt);
    ASSERT_TRUE(r);
    // Closing the picker is a success with nothing in it: the outer level holds, the inner one is
    // empty.
    EXPECT_FALSE(*r);
    auto s = testing::bare_state();
    // Both fields are filled first, so an update that cleared either one would show.
    s.chat.notice = "antes";
    s.chat.pending_attachment = common::chat_attachment::File{"a.txt", "a"};
    app::app_update(s, msg::Chat{chat::chat_msg::ChatFileLoaded{r}});
    EXPECT_EQ(s.chat.notice, std::optional<std::string>("antes"));
    EXPECT_EQ(s.chat.pending_attachment->name(), "a.txt");
}

TEST_F(AttachmentTest, ATextFileBecomesTheComposersAttachmentAndReplacesTheLast) {
    tarnvik::testing::write_file(tmp / "notas.md", "# Notas\nlinha\n");
    auto r = pick(tmp / "notas.md");
    const auto* f = file_of(r);
    ASSERT_TRUE(f) << (r ? "" : r.error());
    EXPECT_EQ(f->name, "notas.md");
    EXPECT_EQ(f->text, "# Notas\nlinha\n");
    auto s = testing::bare_state();
    s.chat.notice = "um aviso";
    s.chat.pending_attachment = common::chat_attachment::File{"velho.txt", "x"};
    app::app_update(s, msg::Chat{chat::chat_msg::ChatFileLoaded{r}});
    EXPECT_EQ(s.chat.pending_attachment->name(), "notas.md");
    // A file that loads also clears the old notice.
    EXPECT_FALSE(s.chat.notice);
    app::app_update(s, msg::Chat{chat::chat_msg::ClearChatAttachment{}});
    EXPECT_FALSE(s.chat.pending_attachment);
}

TEST_F(AttachmentTest, TooLargeFilesAndFifosAreRefusedWithoutHanging) {
    const auto big = tmp / "grande.bin";
    {
        tarnvik::testing::write_file(big, "");
        // 21,000,000 bytes is only 28,480 over the limit of 20 x 1024 x 1024 = 20,971,520.
        ASSERT_EQ(::truncate(big.c_str(), 21 * 1000 * 1000), 0);  // sparse: never read
    }
    auto r = pick(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "O arquivo excede o limite local de 20 MB.");
    common::set_ui_language(common::UiLanguage::En);
    // The refusal is worded in the language set when the file is tried.
    EXPECT_EQ(pick(big).error(), "The file exceeds the local 20 MB limit.");
    common::set_ui_language(common::UiLanguage::Pt);
    // Exactly 20 MiB passes the size check (and is then read: not text).
    const auto limit = tmp / "limite.bin";
    tarnvik::testing::write_file(limit, "");
    ASSERT_EQ(::truncate(limit.c_str(), 20971520), 0);
    r = pick(limit);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error(), "O arquivo excede o limite local de 20 MB.");

    const auto fifo = tmp / "cano.txt";
    // No process opens the writing end, which is what makes a plain open for reading wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    r = pick(fifo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "O leitor do arquivo falhou de forma inesperada.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // a blocking open never returns

    auto s = testing::bare_state();
    // Unlike a good file, a failed one leaves the earlier attachment in place and only sets the
    // notice.
    s.chat.pending_attachment = common::chat_attachment::File{"fica.txt", "x"};
    app::app_update(s, msg::Chat{chat::chat_msg::ChatFileLoaded{r}});
    EXPECT_EQ(s.chat.notice,
              std::optional<std::string>("O leitor do arquivo falhou de forma inesperada."));
    EXPECT_EQ(s.chat.pending_attachment->name(), "fica.txt");
}

TEST_F(AttachmentTest, AScannedPdfIsReadByLocalOcr) {
    ASSERT_TRUE(std::filesystem::exists(pdf::kDebianTessdata / "por.traineddata"))
        << "Debian's tessdata (tesseract-ocr-por, -eng, -chi-sim) is missing: run make deps";
    env.set("TARNVIK_OCR_DIR", pdf::kDebianTessdata.string());
    tarnvik::testing::write_file(tmp / "recibo.pdf",
                                 pdf::scanned_pdf({{"Invoice number 4821", "Total due today"}}));
    auto r = pick(tmp / "recibo.pdf");
    const auto* f = file_of(r);
    ASSERT_TRUE(f) << (r ? "" : r.error());
    EXPECT_EQ(f->name, "recibo.pdf");
    // rfind from position 0 tests for a prefix: the OCR warning must come before any recognised
    // text.
    EXPECT_EQ(f->text.rfind("[Texto reconhecido por OCR local; pode conter erros]\n", 0), 0u)
        << f->text;
    EXPECT_NE(f->text.find("Invoice number 4821"), std::string::npos) << f->text;
    EXPECT_NE(f->text.find("Total due today"), std::string::npos) << f->text;

    // The same reading given no time at all ends with the time-limit text.
    auto late = load_chat_attachment(tmp / "recibo.pdf", 0ms);
    ASSERT_FALSE(late);
    // The text is fixed: it names 90 seconds even when the limit passed in is 0 ms.
    EXPECT_EQ(late.error(), "A leitura e o OCR do arquivo excederam 90 segundos.");
}

}  // namespace
}  // namespace tarnvik::ui::chat
