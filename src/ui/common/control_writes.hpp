#pragma once
// The writes of a setting that a screen's control shows, made by the screen's own jobs: the
// value known stored (before the first write, what the control showed; then the last one
// stored), the write that stored it (0: none of these), the last write asked for and how many
// are running. When the last write has failed and none runs, the control shows the stored
// value again, so it never shows what was not stored.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnvik::ui::common {

struct ControlWrites {
    std::string stored;
    uint64_t stored_ticket = 0;
    uint64_t latest = 0;
    uint32_t running = 0;
    uint64_t issued = 0;  // numbers the writes
};

// A write asked for while the control showed `shown_before`: its ticket, `ticket` where the
// writes are numbered elsewhere (a writer that keeps the later of two writes), else the next
// of its own.
inline uint64_t control_write_started(ControlWrites& w, std::string shown_before,
                                      uint64_t ticket = 0) {
    // With no write running the control shows what is stored.
    if (w.running == 0) {
        w.stored = std::move(shown_before);
        w.stored_ticket = w.latest;
    }
    w.latest = ticket != 0 ? ticket : ++w.issued;
    ++w.running;
    return w.latest;
}

// A write's report (`stored` when its value is in the database): the value the control shows
// again, or none when it shows the right one.
inline std::optional<std::string> control_write_ended(ControlWrites& w, uint64_t ticket,
                                                      bool stored, const std::string& value) {
    if (w.running > 0) --w.running;
    if (stored && ticket > w.stored_ticket) {
        w.stored = value;
        w.stored_ticket = ticket;
    }
    if (w.running > 0 || w.stored_ticket == w.latest) return std::nullopt;
    return w.stored;
}

}  // namespace tarnvik::ui::common
