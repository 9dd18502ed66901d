#pragma once
// A server-sent-events parser after the WHATWG HTML standard's event stream rules: one
// leading BOM is skipped; lines end at CRLF, LF or CR (also when split across reads);
// lines starting with ":" are comments; "event", "data", "id" and "retry" fields are read;
// a blank line dispatches the event (its data lines joined with LF, nothing dispatched for
// empty data); an event unfinished at the end of the stream is dropped. Unlike the
// browser's decoder the body must be valid UTF-8, and one event may hold at most
// kMaxEventBytes, so a hostile stream cannot grow the buffers without bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ai {

struct SseEvent {
    std::string type = "message";
    std::string data;
    std::string id;  // the last event id in force when the event was dispatched
};

struct SseError {
    enum class Kind : uint8_t { Utf8, Parse };
    Kind kind = Kind::Parse;
    std::string message;
};

class SseParser {
  public:
    static constexpr size_t kMaxEventBytes = size_t{8} << 20;

    // Parses the next bytes of the stream; complete events are appended to `out`. An error
    // comes after the events that preceded it; the parser accepts nothing more after one.
    std::optional<SseError> feed(std::string_view bytes, std::vector<SseEvent>& out);

    // The end of the stream: a cut UTF-8 sequence is an error; an unfinished event is dropped.
    std::optional<SseError> finish();

    std::optional<uint64_t> retry_ms() const { return retry_; }

  private:
    std::optional<SseError> take_text(std::string_view text, std::vector<SseEvent>& out);
    std::optional<SseError> process_line(std::string_view line, std::vector<SseEvent>& out);

    std::string carry_;    // the start of a UTF-8 sequence split across reads
    uint64_t offset_ = 0;  // bytes of the stream validated so far
    bool bom_checked_ = false;
    bool skip_lf_ = false;  // the last line ended with CR: a leading LF belongs to it
    bool failed_ = false;
    std::string line_;
    std::string data_;
    std::string event_type_;
    std::string id_buffer_;
    std::string last_id_;
    std::optional<uint64_t> retry_;
};

}  // namespace tarnvik::ai
