// The window's close and the chat's rows (see close_rows.hpp).
#include "ui/screens/chat/close_rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/settings.hpp"
#include "log/log.hpp"
#include "runtime/pool.hpp"
#include "runtime/serial_lane.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/log_target.hpp"

namespace tarnvik::ui::chat {
namespace {

constexpr std::string_view kTarget = kChatLogTarget;
// A kept draft larger than this stays in its file (the boot reads it on the window's thread).
constexpr uint64_t kKeptDraftLimit = 16 * 1024 * 1024;

common::Tr row_name(RowKind kind) {
    switch (kind) {
        case RowKind::Prompt:
            return {"o prompt", "the prompt", "提示"};
        case RowKind::Answer:
            return {"a resposta", "the answer", "回答"};
        case RowKind::PromptStatus:
            return {"o estado do prompt", "the prompt's status", "提示状态"};
        case RowKind::Cost:
            return {"o registro de custo", "the cost record", "费用记录"};
        case RowKind::Draft:
            return {"o rascunho", "the draft", "草稿"};
    }
    return {"uma linha", "a row", "一行"};
}

common::Tr heading(RowKind kind) {
    switch (kind) {
        case RowKind::Prompt:
            return {"Prompt", "Prompt", "提示"};
        case RowKind::Answer:
            return {"Resposta", "Answer", "回答"};
        case RowKind::Draft:
            return {"Rascunho", "Draft", "草稿"};
        case RowKind::PromptStatus:
        case RowKind::Cost:
            break;
    }
    return {"", "", ""};
}

// Appends to the file at `path`, kept only as a private regular file: created 0600; one that
// is there already keeps its earlier text (a close before this one kept it) and is made 0600
// before anything is written. A symbolic link, a FIFO, a device or a folder is refused
// without blocking on it, and so is a file with a second name: that name may be a file
// outside the data folder, which is neither made 0600 nor written. The first failure is
// kept and ends the writing.
class Appender {
  public:
    explicit Appender(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                     0600);
        if (fd_ < 0) {
            // ELOOP: the name is a link; ENXIO: a FIFO nobody reads.
            failure_ = errno == ELOOP   ? std::string("is a symbolic link")
                       : errno == ENXIO ? std::string("not a regular file")
                                        : std::string(std::strerror(errno));
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            fail(std::strerror(errno));
        } else if (!S_ISREG(st.st_mode)) {
            fail("not a regular file");
        } else if (st.st_nlink > 1) {
            fail("is a hard link");
        } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) {
            fail(std::strerror(errno));
        } else if (const int flags = ::fcntl(fd_, F_GETFL);
                   flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            fail(std::strerror(errno));
        }
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    ~Appender() {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(std::string_view text) {
        while (!failure_ && !text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure_ = std::strerror(errno);
            if (n > 0) text.remove_prefix(static_cast<size_t>(n));
        }
    }
    // The first failure, also of the close.
    std::optional<std::string> finish() {
        if (fd_ >= 0 && ::close(fd_) != 0 && !failure_) failure_ = std::strerror(errno);
        fd_ = -1;
        return failure_;
    }

  private:
    void fail(std::string why) {
        failure_ = std::move(why);
        ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::optional<std::string> failure_;
};

std::string row_names(const std::vector<RowKind>& kinds) {
    std::string names;
    for (auto kind : kinds) {
        if (!names.empty()) names += ", ";
        names += common::tr(row_name(kind));
    }
    return names;
}

// Takes the refused rows out of the lane: their texts are appended to the files beside
// the database (the prompts and the draft also to the one the next start reads), and the
// log says what stayed unwritten, which file holds the texts and which file did not take
// which texts.
KeptTexts keep_refused_rows(ChatRowLane& rows,
                            const std::optional<std::filesystem::path>& db_path) {
    std::vector<RefusedRow> refused;
    {
        // The texts the database refused for good first: they were refused before any row
        // still refused now was tried for the last time.
        std::lock_guard lock(rows.mu);
        refused.swap(rows.refused_for_good);
        refused.insert(refused.end(), std::make_move_iterator(rows.refused.begin()),
                       std::make_move_iterator(rows.refused.end()));
        rows.refused.clear();
    }
    KeptTexts kept;
    const auto folder = db_path ? db_path->parent_path() : std::filesystem::path();
    kept.conversation.path = folder / kUnsavedConversationFile;
    kept.draft.path = folder / kUnsavedDraftFile;
    for (const auto& row : refused) {
        kept.kinds.push_back(row.kind);
        if (!row.cause.empty()) kept.cause = row.cause;
        if (row.text.empty()) continue;
        kept.conversation.kinds.push_back(row.kind);
        if (row.kind != RowKind::Answer) kept.draft.kinds.push_back(row.kind);
    }
    if (!kept.conversation.kinds.empty()) {
        Appender conversation(kept.conversation.path);
        conversation.write(fmt::format(
            "# {} ({})\n\n",
            common::tr({"Conversa não gravada", "Conversation not stored", "未保存的对话"}),
            format_rfc3339_utc(std::chrono::system_clock::now())));
        std::optional<Appender> draft;
        for (const auto& row : refused) {
            if (row.text.empty()) continue;
            conversation.write(fmt::format("## {}\n\n", common::tr(heading(row.kind))));
            conversation.write(row.text);
            conversation.write("\n\n");
            if (row.kind == RowKind::Answer) continue;
            if (!draft) draft.emplace(kept.draft.path);
            draft->write(row.text);
            draft->write("\n\n");
        }
        kept.conversation.failure = conversation.finish();
        if (draft) kept.draft.failure = draft->finish();
    }
    const std::string names = row_names(kept.kinds);
    const KeptFile* holder = kept.conversation.holds() ? &kept.conversation
                             : kept.draft.holds()      ? &kept.draft
                                                       : nullptr;
    const bool has_text = !kept.conversation.kinds.empty();
    if (holder || !has_text) {
        std::vector<log::Field> fields{
            log::text("rows", names), log::text("error", kept.cause),
            log::text("path", holder ? holder->path.string() : std::string())};
        if (!kept.all_kept()) fields.push_back(log::text("kept", row_names(holder->kinds)));
        log::event(log::Level::Warn, kTarget,
                   "Parte da conversa não foi gravada; o texto fica guardado", std::move(fields));
    }
    for (const KeptFile* file : {&kept.conversation, &kept.draft}) {
        if (!file->failure) continue;
        if (holder) {
            log::error(
                kTarget, "O texto não gravado não foi guardado num dos arquivos",
                {log::text("rows", row_names(file->kinds)), log::text("path", file->path.string()),
                 log::text("keep_error", *file->failure)});
        } else {
            log::error(
                kTarget, "Parte da conversa não foi gravada nem guardada",
                {log::text("rows", row_names(file->kinds)), log::text("error", kept.cause),
                 log::text("path", file->path.string()), log::text("keep_error", *file->failure)});
        }
    }
    return kept;
}

}  // namespace

struct RowsAtClose::Shared {
    std::atomic<bool> busy{false};
    std::mutex mu;
    std::optional<KeptTexts> kept;  // once the bound has passed
};

RowsAtClose::RowsAtClose(ChatRows rows, std::optional<std::filesystem::path> db_path,
                         Clock::time_point deadline)
    : rows_(std::move(rows)),
      db_path_(std::move(db_path)),
      deadline_(deadline),
      shared_(std::make_shared<Shared>()) {}

void RowsAtClose::write_draft(std::function<db::DbStatus()> write, std::string text) {
    auto place = runtime::take_shared_place(*rows_->lane);
    runtime::blocking_pool().submit(
        [rows = rows_, place, write = std::move(write), text = std::move(text)]() mutable {
            place->wait_turn();
            store_draft_row(*rows, std::move(write), std::move(text));
            place->done();
        });
}

RowsAtClose::Step RowsAtClose::poll(Clock::time_point now) {
    if (shared_->busy.load()) return Step::Waiting;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->kept) return Step::Unwritten;
    }
    // A row job still writing ends within its busy wait, also past the bound.
    if (!row_jobs_ended(*rows_)) return Step::Waiting;
    const bool written = all_rows_written(*rows_);
    if (written && !texts_refused_for_good(*rows_)) return Step::Written;
    shared_->busy.store(true);
    auto place = runtime::take_shared_place(*rows_->lane);
    if (!written && now < deadline_) {
        runtime::blocking_pool().submit(
            [rows = rows_, place, deadline = deadline_, shared = shared_] {
                place->wait_turn();
                (void)retry_refused_rows(*rows, deadline);
                place->done();
                shared->busy.store(false);
            });
        return Step::Waiting;
    }
    // The bound has passed, or only texts the database will never take are left: the
    // refused rows' texts go to files beside the database.
    runtime::blocking_pool().submit([rows = rows_, place, db_path = db_path_, shared = shared_] {
        place->wait_turn();
        auto kept = keep_refused_rows(*rows, db_path);
        {
            std::lock_guard lock(shared->mu);
            shared->kept = std::move(kept);
        }
        place->done();
        shared->busy.store(false);
    });
    return Step::Waiting;
}

std::string kept_notice(const KeptTexts& k) {
    std::string out =
        fmt::format(fmt::runtime(common::tr({"Não foi possível gravar no banco de dados: {} ({}).",
                                             "Could not be stored in the database: {} ({}).",
                                             "无法写入数据库：{}（{}）。"})),
                    row_names(k.kinds), k.cause);
    // The file that holds the texts first, then each file that did not take its texts. The
    // next start offers back only what the draft's file holds: never an answer alone.
    if (k.conversation.holds() && k.draft.holds()) {
        out += " " + fmt::format(fmt::runtime(common::tr(
                                     {"O texto fica guardado em {}; a próxima abertura o oferece "
                                      "de volta.",
                                      "Its text is kept in {}; the next start offers it back.",
                                      "其文本保存在 {}；下次启动时会重新提供。"})),
                                 k.conversation.path.string());
    } else if (k.conversation.holds()) {
        out += " " + fmt::format(fmt::runtime(common::tr(
                                     {"O texto fica guardado em {}; a próxima abertura não o "
                                      "oferece de volta.",
                                      "Its text is kept in {}; the next start does not offer it "
                                      "back.",
                                      "其文本保存在 {}；下次启动时不会重新提供。"})),
                                 k.conversation.path.string());
    } else if (k.draft.holds()) {
        out += " " + fmt::format(fmt::runtime(common::tr(
                                     {"O texto que a próxima abertura oferece de volta ({}) fica "
                                      "guardado em {}.",
                                      "The text the next start offers back ({}) is kept in {}.",
                                      "下次启动时重新提供的文本（{}）保存在 {}。"})),
                                 row_names(k.draft.kinds), k.draft.path.string());
    }
    for (const KeptFile* file : {&k.conversation, &k.draft}) {
        if (!file->failure) continue;
        out += " " + fmt::format(fmt::runtime(common::tr({"Não foi possível guardar {} em {} ({}).",
                                                          "Could not keep {} in {} ({}).",
                                                          "无法将{}保存到 {}（{}）。"})),
                                 row_names(file->kinds), file->path.string(), *file->failure);
    }
    out += " " +
           std::string(common::tr({"Feche a janela de novo para sair.",
                                   "Close the window again to leave.", "再次关闭窗口即可退出。"}));
    return out;
}

std::string RowsAtClose::unwritten_notice() const {
    std::lock_guard lock(shared_->mu);
    return shared_->kept ? kept_notice(*shared_->kept) : std::string();
}

bool RowsAtClose::text_held() const {
    std::lock_guard lock(shared_->mu);
    return shared_->kept && (shared_->kept->conversation.holds() || shared_->kept->draft.holds());
}

bool RowsAtClose::text_kept() const {
    std::lock_guard lock(shared_->mu);
    return shared_->kept && shared_->kept->all_kept();
}

void take_kept_draft(db::DbConn& conn, const std::filesystem::path& db_path) {
    const auto file = db_path.parent_path() / kUnsavedDraftFile;
    auto read = fs::read_regular_file_prefix_nofollow(file, kKeptDraftLimit);
    if (!read && read.error().kind == fs::ReadFailure::NotFound) return;
    // A second name may be a file outside the data folder: it is not read into the draft.
    if (!read || read->truncated || read->links > 1) {
        log::warn(kTarget, "Rascunho guardado no fechamento não foi lido",
                  {log::text("path", file.string()),
                   log::text("error", !read             ? read.error().text
                                      : read->truncated ? std::string("file too large")
                                                        : std::string("is a hard link"))});
        return;
    }
    std::string kept = std::move(read->bytes);
    while (!kept.empty() && (kept.back() == '\n')) kept.pop_back();
    if (!text::is_blank(kept)) {
        const auto stored = db::get_app_setting(conn, kCouncilDraftKey).value_or("");
        const std::string draft =
            text::is_blank(stored) || stored == kept ? kept : stored + "\n\n" + kept;
        if (auto w = db::set_app_setting(conn, kCouncilDraftKey, draft); !w) {
            log::warn(kTarget, "Rascunho guardado no fechamento não voltou ao banco",
                      {log::text("error", w.error().display())});
            return;
        }
    }
    ::unlink(file.c_str());
    log::info(kTarget, "O texto guardado no último fechamento volta como rascunho");
}

}  // namespace tarnvik::ui::chat
