#pragma once
// `app_subscription`: every source of messages that is not a widget action or a task
// completion, declared from the state after each update, in this order: the "ai-stream"
// channel, the research progress stream, the home poll timer, the UI tick timer and the key
// and window listener. The host keeps a source running while it is declared again with the
// same identity, stops one that disappears and starts one with a new identity.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ui/common/research_records.hpp"
#include "ui/kit/subscription.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

using Millis = std::chrono::milliseconds;

// What the state declares, before it is turned into the kit's subscriptions.
struct AppSubscriptions {
    // 1. The chat stream channel "ai-stream" (capacity 128): always declared.
    bool ai_stream = true;
    // 2. "scriptorium-progress" on this worker's shared progress receiver (its address is
    //    the identity); none without a worker.
    std::shared_ptr<common::SharedProgressReceiver> scriptorium_progress;
    // 3. The home poll timer's interval; none away from the Command screen.
    std::optional<Millis> home_poll;
    // 4. The UI tick timer's interval; none while unfocused or idle.
    std::optional<Millis> ui_tick;
    // 5. The key and window listener: always declared (but while closing).
    bool key_listener = true;
};

// `now` is the moment the declaration is made (the home poll measures the time since its
// last poll from it). While the window is `closing` only the sources of work already
// running stay (the chat stream, the research progress): no timer, no key listener.
AppSubscriptions declare_subscriptions(const state::AppState& s, common::Instant now,
                                       bool closing = false);

// The declaration as the kit's subscriptions, in the order above.
kit::Subscription<state::Message> app_subscription(const state::AppState& s, common::Instant now,
                                                   bool closing = false);

// The home poll interval: 100 ms before the first poll or once the threshold (0.8 s while
// checking, else 30 s) has passed since the last one; otherwise the threshold.
Millis home_poll_interval(const home::CommandPanelState& panel, common::Instant now);

// The UI tick interval, evaluated in order: 16 ms for 320 ms after a screen change, 33 ms
// while the memory map turns, 90 ms while the screen is busy, 250 ms on Brains and Profiles
// while a download runs, 500 ms while the draft is dirty; otherwise none.
std::optional<Millis> ui_tick_interval(const state::AppState& s);

// The listener: Ctrl+Enter, Escape, Ctrl+K, Ctrl+N, window resize and focus; anything else
// none. Sees every key press, also those a focused text field has used.
std::optional<state::Message> map_key_and_window_event(const kit::Event& e);

// Run once when the "ai-stream" channel starts: a copy of its sender goes into the slot.
void register_ai_stream_channel(const state::AiEventSlot& slot, state::AiEventSender sender);

// Writes the progress stream's information-level record (filtered like any other).
void emit_progress_stream_event(std::string_view message);

// The research progress stream: every progress record as the research screen's
// ProgressTick; once the channel has closed (the worker was replaced or stopped) it logs
// that once and yields nothing more.
kit::SubscriptionItem scriptorium_progress_stream(
    std::shared_ptr<common::SharedProgressReceiver> rx);

}  // namespace tarnvik::ui::app
