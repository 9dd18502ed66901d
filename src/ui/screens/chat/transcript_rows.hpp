#pragma once
// The transcript's rows: one per entry, except that an entry longer than `kPieceBytes`
// shows its visible text in pieces of about that size, one row each, so only the pieces in
// view are laid out (a 16 MiB answer is some 2,000 rows, of which a screenful is made).
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/common/chat_records.hpp"

namespace tarnvik::ui::chat {

inline constexpr size_t kPieceBytes = 8192;

// One entry in pieces: its visible text and where each piece begins and ends in it.
struct PiecedEntry {
    size_t entry = 0;
    size_t first_row = 0;
    std::shared_ptr<const std::string> stripped;  // when think blocks had to be removed
    std::string_view shown;                       // into `stripped` or the entry's content
    std::vector<std::pair<size_t, size_t>> pieces;
};

// Where a row comes from: its entry and, for an entry in pieces, which one and its text.
struct TranscriptRow {
    size_t entry = 0;
    size_t piece = 0;
    size_t pieces = 1;
    std::string_view text;  // the piece's text; empty for an entry in one row
};

// The pieces of a visible text: each at most `kPieceBytes` long, cut after the last line
// break (else space, else whole character) in the last 1,024 bytes before that size; a
// line break at a cut belongs to neither piece.
std::vector<std::pair<size_t, size_t>> cut_pieces(std::string_view text);

class TranscriptRows {
  public:
    TranscriptRows() = default;
    // Looks at every entry's size only; the long ones are cut.
    explicit TranscriptRows(std::span<const ChatEntry> transcript);
    size_t count() const { return count_; }
    TranscriptRow row(size_t r) const;

  private:
    std::vector<PiecedEntry> long_;
    size_t count_ = 0;
};

}  // namespace tarnvik::ui::chat
