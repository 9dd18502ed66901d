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
// without blocking on it. The first failure is kept and ends the writing.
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

// What a close that passed its bound could not store, why, and where its text is.
struct KeptRows {
    std::vector<RowKind> kinds;
    std::string cause;
    std::filesystem::path file;
    bool has_text = false;
    // The first file that could not take its text, and why.
    std::optional<std::string> keep_failure;
    std::filesystem::path failed_file;
};

// Takes the refused rows out of the lane: their texts are appended to the files beside
// the database (the prompts and the draft also to the one the next start reads), and the
// log says what stayed unwritten.
KeptRows keep_refused_rows(ChatRowLane& rows, const std::optional<std::filesystem::path>& db_path) {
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
    KeptRows kept;
    for (const auto& row : refused) {
        kept.kinds.push_back(row.kind);
        if (!row.cause.empty()) kept.cause = row.cause;
        kept.has_text = kept.has_text || !row.text.empty();
    }
    const auto folder = db_path ? db_path->parent_path() : std::filesystem::path();
    kept.file = folder / kUnsavedConversationFile;
    if (kept.has_text) {
        Appender conversation(kept.file);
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
            if (!draft) draft.emplace(folder / kUnsavedDraftFile);
            draft->write(row.text);
            draft->write("\n\n");
        }
        kept.keep_failure = conversation.finish();
        if (kept.keep_failure) kept.failed_file = kept.file;
        if (draft) {
            auto failed = draft->finish();
            if (!kept.keep_failure && failed) {
                kept.keep_failure = std::move(failed);
                kept.failed_file = folder / kUnsavedDraftFile;
            }
        }
    }
    const std::string names = row_names(kept.kinds);
    if (kept.keep_failure) {
        log::error(kTarget, "Parte da conversa não foi gravada nem guardada",
                   {log::text("rows", names), log::text("error", kept.cause),
                    log::text("path", kept.failed_file.string()),
                    log::text("keep_error", *kept.keep_failure)});
    } else {
        log::warn(kTarget, "Parte da conversa não foi gravada; o texto fica guardado",
                  {log::text("rows", names), log::text("error", kept.cause),
                   log::text("path", kept.has_text ? kept.file.string() : std::string())});
    }
    return kept;
}

}  // namespace

struct RowsAtClose::Shared {
    std::atomic<bool> busy{false};
    std::mutex mu;
    std::optional<KeptRows> kept;  // once the bound has passed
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
    if (!rows_->lane->idle()) return Step::Waiting;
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

std::string RowsAtClose::unwritten_notice() const {
    std::lock_guard lock(shared_->mu);
    if (!shared_->kept) return {};
    const auto& k = *shared_->kept;
    const std::string names = row_names(k.kinds);
    std::string out =
        fmt::format(fmt::runtime(common::tr({"Não foi possível gravar no banco de dados: {} ({}).",
                                             "Could not be stored in the database: {} ({}).",
                                             "无法写入数据库：{}（{}）。"})),
                    names, k.cause);
    if (k.keep_failure) {
        out +=
            " " +
            fmt::format(fmt::runtime(common::tr({"O texto também não pôde ser guardado em {} ({}).",
                                                 "Its text could not be kept in {} either ({}).",
                                                 "其文本也无法保存到 {}（{}）。"})),
                        k.failed_file.string(), *k.keep_failure);
    } else if (k.has_text) {
        out += " " + fmt::format(fmt::runtime(common::tr(
                                     {"O texto fica guardado em {}; a próxima abertura o oferece "
                                      "de volta.",
                                      "Its text is kept in {}; the next start offers it back.",
                                      "其文本保存在 {}；下次启动时会重新提供。"})),
                                 k.file.string());
    }
    out += " " +
           std::string(common::tr({"Feche a janela de novo para sair.",
                                   "Close the window again to leave.", "再次关闭窗口即可退出。"}));
    return out;
}

bool RowsAtClose::text_kept() const {
    std::lock_guard lock(shared_->mu);
    return shared_->kept && !shared_->kept->keep_failure;
}

void take_kept_draft(db::DbConn& conn, const std::filesystem::path& db_path) {
    const auto file = db_path.parent_path() / kUnsavedDraftFile;
    auto read = fs::read_regular_file_prefix_nofollow(file, kKeptDraftLimit);
    if (!read && read.error().kind == fs::ReadFailure::NotFound) return;
    if (!read || read->truncated) {
        log::warn(kTarget, "Rascunho guardado no fechamento não foi lido",
                  {log::text("path", file.string())});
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
