#include "ui/screens/chat/transcript_rows.hpp"

#include <algorithm>

#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ui::chat {

namespace {

constexpr size_t kCutWindow = 1024;

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the piece that should end near `limit` ends, and where the next one begins.
std::pair<size_t, size_t> cut_near(std::string_view text, size_t limit) {
    const size_t low = limit - kCutWindow;
    const std::string_view window = text.substr(low, kCutWindow);
    if (auto nl = window.rfind('\n'); nl != std::string_view::npos) return {low + nl, low + nl + 1};
    if (auto sp = window.rfind(' '); sp != std::string_view::npos)
        return {low + sp + 1, low + sp + 1};
    size_t at = limit;
    while (at > low && continuation_byte(text[at])) --at;
    return {at, at};
}

// The visible text of a long answer without copying it when nothing is to be removed.
std::string_view visible(const ChatEntry& e, std::shared_ptr<const std::string>& kept) {
    if (!e.is_assistant()) return e.content;
    if (e.content.find("<think>") == std::string::npos)
        return ::tarnvik::text::trim_white_space(e.content);
    kept = std::make_shared<const std::string>(ai::strip_think_blocks(e.content));
    return *kept;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> cut_pieces(std::string_view text) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t begin = 0;
    while (text.size() - begin > kPieceBytes) {
        // The window lies past `begin`, so every piece holds something.
        auto [end, next] = cut_near(text, begin + kPieceBytes);
        out.emplace_back(begin, end);
        begin = next;
    }
    out.emplace_back(begin, text.size());
    return out;
}

TranscriptRows::TranscriptRows(std::span<const ChatEntry> transcript) {
    size_t rows = 0;
    for (size_t i = 0; i < transcript.size(); ++i) {
        const auto& e = transcript[i];
        if (e.content.size() <= kPieceBytes) {
            ++rows;
            continue;
        }
        PiecedEntry p;
        p.entry = i;
        p.first_row = rows;
        p.shown = visible(e, p.stripped);
        p.pieces = cut_pieces(p.shown);
        rows += p.pieces.size();
        long_.push_back(std::move(p));
    }
    count_ = rows;
}

TranscriptRow TranscriptRows::row(size_t r) const {
    // The last entry in pieces that starts at or before the row.
    auto it = std::upper_bound(long_.begin(), long_.end(), r,
                               [](size_t row, const PiecedEntry& p) { return row < p.first_row; });
    if (it == long_.begin()) return {r, 0, 1, {}};
    const PiecedEntry& p = *std::prev(it);
    const size_t into = r - p.first_row;
    if (into < p.pieces.size()) {
        const auto [b, e] = p.pieces[into];
        return {p.entry, into, p.pieces.size(), p.shown.substr(b, e - b)};
    }
    return {p.entry + 1 + (into - p.pieces.size()), 0, 1, {}};
}

}  // namespace tarnvik::ui::chat
