/*
 * Cuts a byte stream that arrives in arbitrary pieces into complete server-sent events. Each piece
 * is first checked as UTF-8, then split into lines, and the lines fill the event's fields until a
 * blank line sends it out. Half-read characters, lines and events stay in the object between
 * calls, so one parser serves one stream, fed in order and then finished. The first error latches
 * and stops later input.
 */
#include "ai/sse_parser.hpp"

#include "base/text/text.hpp"

namespace tarnvik::ai {
std::optional<SseError> SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
    if (failed_) return SseError{SseError::Kind::Parse, "event stream already failed"};
    std::string joined;
    std::string_view input = bytes;
    // A character cut between reads is completed here: for "é" the first read leaves C3 in carry_
    // and the next brings A9.
    if (!carry_.empty()) {
        joined = carry_ + std::string(bytes);
        input = joined;
        carry_.clear();
    }
    auto prefix = text::utf8_valid_prefix(input);
    size_t valid = prefix.valid;
    size_t bad_len = prefix.bad_len;
    // Text before the bad bytes goes first, so its events are delivered and offset_ then points at
    // the first bad byte.
    if (auto err = take_text(input.substr(0, valid), out)) return err;
    if (bad_len > 0) {
        failed_ = true;
        return SseError{SseError::Kind::Utf8, "invalid utf-8 sequence of " +
                                                  std::to_string(bad_len) + " bytes from index " +
                                                  std::to_string(offset_)};
    }
    carry_ = std::string(input.substr(valid));
    return std::nullopt;
}

std::optional<SseError> SseParser::finish() {
    if (failed_) return std::nullopt;
    if (!carry_.empty()) {
        failed_ = true;
        return SseError{SseError::Kind::Utf8,
                        "incomplete utf-8 byte sequence from index " + std::to_string(offset_)};
    }
    line_.clear();
    data_.clear();
    event_type_.clear();
    return std::nullopt;
}

std::optional<SseError> SseParser::take_text(std::string_view text, std::vector<SseEvent>& out) {
    offset_ += text.size();
    // carry_ holds back a BOM split across reads, so its three bytes arrive here together.
    if (!bom_checked_ && !text.empty()) {
        bom_checked_ = true;
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    }
    while (!text.empty()) {
        // Without this, a CRLF would count as two line ends, and its LF, taken as a blank line,
        // would send the event too early.
        if (skip_lf_) {
            skip_lf_ = false;
            if (text.front() == '\n') {
                text.remove_prefix(1);
                continue;
            }
        }
        size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            // Tested before the append, so the buffers stay within the limit even when no line end
            // comes.
            if (line_.size() + data_.size() + text.size() > kMaxEventBytes) {
                failed_ = true;
                return SseError{SseError::Kind::Parse,
                                "event larger than " + std::to_string(kMaxEventBytes) + " bytes"};
            }
            line_.append(text);
            return std::nullopt;
        }
        std::string_view line;
        if (line_.empty()) {
            line = text.substr(0, end);
        } else {
            line_.append(text.substr(0, end));
            line = line_;
        }
        if (line.size() + data_.size() > kMaxEventBytes) {
            failed_ = true;
            return SseError{SseError::Kind::Parse,
                            "event larger than " + std::to_string(kMaxEventBytes) + " bytes"};
        }
        skip_lf_ = text[end] == '\r';
        text.remove_prefix(end + 1);
        auto err = process_line(line, out);
        // Cleared only now, because `line` may be a view of line_.
        line_.clear();
        if (err) return err;
    }
    return std::nullopt;
}

std::optional<SseError> SseParser::process_line(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        last_id_ = id_buffer_;
        if (data_.empty()) {
            event_type_.clear();
            return std::nullopt;
        }
        // Each data line added an LF, so "a" and "b" stand as "a\nb\n" and become "a\nb"; a lone
        // empty "data" line still gives an event with empty data.
        if (data_.back() == '\n') data_.pop_back();
        SseEvent ev;
        if (!event_type_.empty()) ev.type = std::move(event_type_);
        ev.data = std::move(data_);
        ev.id = last_id_;
        out.push_back(std::move(ev));
        data_.clear();
        event_type_.clear();
        return std::nullopt;
    }
    if (line.front() == ':') return std::nullopt;
    std::string_view field = line, value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        event_type_ = std::string(value);
    } else if (field == "data") {
        data_.append(value);
        data_.push_back('\n');
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) id_buffer_ = std::string(value);
    } else if (field == "retry") {
        // A number of at most 18 digits fits 64 bits, so stoull cannot throw.
        bool digits = !value.empty() && value.size() <= 18;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        if (digits) retry_ = std::stoull(std::string(value));
    }
    return std::nullopt;
}

}  // namespace tarnvik::ai
