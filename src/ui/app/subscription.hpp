#pragma once
// `app_subscription`: every source of messages that is not a widget action or a task
// completion, declared from the state after each update: the "ai-stream" channel, the
// research progress stream, the home poll timer, the UI tick timer and the key and window
// listener. The GUI runner keeps a source running while it is declared again with the same
// identity, stops one that disappears and starts one with a new identity.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

using Millis = std::chrono::milliseconds;

struct AppSubscriptions {
    // 1. The chat stream channel "ai-stream" (capacity 128): always declared.
    bool ai_stream = true;
    // 2. "scriptorium-progress" on this worker's shared progress receiver (its address is
    //    the identity); none without a worker.
    std::shared_ptr<state::SharedProgressReceiver> scriptorium_progress;
    // 3. The home poll timer's interval; none away from the Command screen.
    std::optional<Millis> home_poll;
    // 4. The UI tick timer's interval; none while unfocused or idle.
    std::optional<Millis> ui_tick;
    // 5. The key and window listener: always declared.
    bool key_listener = true;
};

// `now` is the moment the declaration is made (the home poll measures time since its last
// poll from it).
AppSubscriptions app_subscription(const state::AppState& s, state::Instant now);

// The home poll interval: 100 ms before the first poll or once the threshold (0.8 s while
// checking, else 30 s) has passed since the last one; otherwise the threshold.
Millis home_poll_interval(const components::cathedralcommand::CommandPanelState& panel,
                          state::Instant now);

// The UI tick interval, evaluated in order: 16 ms for 320 ms after a screen change, 33 ms
// while the memory map turns, 90 ms while the screen is busy, 250 ms on Brains and Profiles
// while a download runs, 500 ms while the draft is dirty; otherwise none.
std::optional<Millis> ui_tick_interval(const state::AppState& s);

// One keyboard or window event, as the GUI host reports it.
struct InputEvent {
    enum class Kind { KeyPress, KeyRelease, WindowResized, FocusGained, FocusLost, Other };
    enum class Key { Enter, Escape, Character, Other };
    Kind kind = Kind::Other;
    Key key = Key::Other;
    std::string text;  // the character key's text
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int width = 0;  // window resized: the new width in logical pixels
};

// The listener: Ctrl+Enter, Escape, Ctrl+K, Ctrl+N, window resize and focus; anything else
// none. Sees every event, also those a focused text field has used.
std::optional<state::Message> map_key_and_window_event(const InputEvent& e);

// The "ai-stream" channel once started: its receiving side. Creating it stores a copy of its
// sender in the slot.
struct AiStreamChannel {
    runtime::Receiver<state::Message> rx;
};
AiStreamChannel register_ai_stream_channel(const state::AiEventSlot& slot);

// One step of the research progress stream: waits for the next progress record (holding
// the receiver's lock only while waiting) and yields it as the research screen's
// ProgressTick. When the channel has closed it logs once and yields none for good; a set
// `stop` ends the wait with none too.
std::optional<state::Message> scriptorium_progress_step(
    const std::shared_ptr<state::SharedProgressReceiver>& rx, const runtime::CancelHandle& stop);

}  // namespace tarnvik::ui::app
