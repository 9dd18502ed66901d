#pragma once
// The window's close and the chat's rows. The close waits, within a bound, until every row
// job has run and every refused row (another program holding the database's lock, a full
// disk) has been tried again and stored; the dirty draft is written as one of those rows.
// What is still unwritten when the bound passes is kept in a file beside the database,
// said in the window and the log; its prompts and draft come back as the draft at the
// next start (and a stored prompt whose answer was lost, as the recovery banner).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "ui/screens/chat/rows.hpp"

namespace tarnvik::ui::chat {

// Beside the database: everything a close could not store, for the operator to read, and
// the texts that the next start turns back into the draft.
inline constexpr std::string_view kUnsavedConversationFile = "unsaved-conversation.txt";
inline constexpr std::string_view kUnsavedDraftFile = "unsaved-draft.txt";

// One of those files at a close: the rows whose texts it was given, and why it did not
// take them.
struct KeptFile {
    std::filesystem::path path;
    std::vector<RowKind> kinds;  // empty: it was given no text
    std::optional<std::string> failure;
    bool holds() const { return !kinds.empty() && !failure; }
};

// What a close that passed its bound could not store, why, and where its texts went.
struct KeptTexts {
    std::vector<RowKind> kinds;  // every row left unwritten, with a text or not
    std::string cause;           // the database's latest refusal
    KeptFile conversation;       // every text, for the operator to read
    KeptFile draft;              // the prompts and the draft, for the next start
    bool all_kept() const { return !conversation.failure && !draft.failure; }
};

// What the window says of it, in the interface language: which file holds the texts, and
// which texts a file could not take.
std::string kept_notice(const KeptTexts& kept);

class RowsAtClose {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Step { Waiting, Written, Unwritten };

    // `db_path` is the database's file (none without a database: nothing is written then).
    RowsAtClose(ChatRows rows, std::optional<std::filesystem::path> db_path,
                Clock::time_point deadline);

    // The draft's write (the shell's settings write) as the lane's next row.
    void write_draft(std::function<db::DbStatus()> write, std::string text);
    // Where the close stands; starts the retry of the refused rows while the bound lasts,
    // and their keeping once it has passed.
    Step poll(Clock::time_point now);
    // What the window says once the close is Unwritten.
    std::string unwritten_notice() const;
    // Once Unwritten: whether every text that stayed unwritten is in its files.
    bool text_kept() const;
    // Once Unwritten: whether one of the files holds texts (perhaps not all of them).
    bool text_held() const;
    Clock::time_point deadline() const { return deadline_; }

  private:
    struct Shared;
    ChatRows rows_;
    std::optional<std::filesystem::path> db_path_;
    Clock::time_point deadline_;
    std::shared_ptr<Shared> shared_;
};

// At start-up, with the database open: the texts a close kept become the stored draft
// (after the draft that was stored, when it differs), and their file goes.
void take_kept_draft(db::DbConn& conn, const std::filesystem::path& db_path);

}  // namespace tarnvik::ui::chat
