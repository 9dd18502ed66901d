/*
 * Works out from the application state which message sources should be running and builds them for
 * the kit. `declare_subscriptions` decides in plain values, and `app_subscription` turns those
 * into a channel, a receiver stream, timers and an event listener. The tick rate feeds back on
 * itself: a tick's arm moves `last_tick_at` on, and the next declaration may then pick a slower
 * rate or none. The state is only read here, and the callbacks hold shared handles instead of a
 * reference to it.
 */
#include "ui/app/subscription.hpp"

#include <algorithm>
#include <atomic>

#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::app {
namespace {

using common::Screen;
namespace msg = state::msg;

constexpr Millis kFastTick{16};
constexpr Millis kMapTick{33};
constexpr Millis kBusyTick{90};
constexpr Millis kDownloadTick{250};
constexpr Millis kDraftTick{500};
constexpr Millis kTransition{320};

state::Message poll_tick(std::chrono::steady_clock::time_point t) {
    return msg::CathedralCommand{home::command_msg::PollTick{t}};
}
// Carries both clocks: the steady instant becomes `last_tick_at`, which the tick rate is computed
// from, and the wall time becomes `wall_now`, which the views' ages use.
state::Message ui_tick(std::chrono::steady_clock::time_point t) {
    return msg::UiTick{t, state::wall_clock_now()};
}

// Screens that draw download progress: the Brains panel (also as Profiles) and the model
// store card of the chat while no brain is configured.
bool shows_download_progress(const state::AppState& s) {
    return s.screen == Screen::Brains || s.screen == Screen::Profiles ||
           layout::shows_model_store(s);
}

}  // namespace

Millis home_poll_interval(const home::CommandPanelState& panel, common::Instant now) {
    if (!panel.last_poll) return Millis(100);
    // A last poll later than `now` counts as no time passed, which gives the full threshold and
    // not a negative age.
    const auto elapsed = now >= *panel.last_poll
                             ? std::chrono::duration_cast<Millis>(now - *panel.last_poll)
                             : Millis(0);
    const Millis threshold = panel.snapshot.checking ? Millis(800) : Millis(30000);
    // With no check running, a poll 12 s ago gives 12000 < 30000 and so a 30 s timer; one 31 s ago
    // is overdue and gives 100 ms.
    return elapsed >= threshold ? Millis(100) : threshold;
}

// The first match wins, and the rates are tried from fastest to slowest, so a screen that is both
// busy and downloading ticks at 90 ms.
std::optional<Millis> ui_tick_interval(const state::AppState& s) {
    if (!s.window_focused) return std::nullopt;
    // Time is measured at the last tick, not now. After an idle spell that tick is older than the
    // screen change, and the first test starts the fast rate. A tick 304 ms after the change keeps
    // it; one at 320 ms or later ends it.
    if (s.last_tick_at < s.screen_changed_at || s.last_tick_at - s.screen_changed_at < kTransition)
        return kFastTick;
    if (s.screen == Screen::ZuvezaMap && s.zuveza_panel.map_animating()) return kMapTick;
    const bool busy =
        (s.screen == Screen::Command && s.command_panel.snapshot.checking) ||
        (s.screen == Screen::Council && (s.chat.generating || s.council.running)) ||
        (s.screen == Screen::Live && (s.chat.generating || s.scriptorium_panel.running() ||
                                      s.scriptorium_panel.any_layer_running()));
    if (busy) return kBusyTick;
    if (shows_download_progress(s) && panels::any_download_active(s.panels)) {
        return kDownloadTick;
    }
    // The tick's arm is what saves the draft, so a dirty draft needs ticks even on an otherwise
    // idle screen.
    if (s.chat.draft_dirty) return kDraftTick;
    return std::nullopt;
}

AppSubscriptions declare_subscriptions(const state::AppState& s, common::Instant now,
                                       bool closing) {
    AppSubscriptions out;
    // Taken before the `closing` return, so a running research worker can still report while the
    // window closes.
    if (s.scriptorium_worker) out.scriptorium_progress = s.scriptorium_worker->progress_rx;
    if (closing) {
        // The listener is on by default and must be cleared by hand; the two timers are simply
        // still empty here.
        out.key_listener = false;
        return out;
    }
    if (s.screen == Screen::Command) out.home_poll = home_poll_interval(s.command_panel, now);
    out.ui_tick = ui_tick_interval(s);
    return out;
}

kit::Subscription<state::Message> app_subscription(const state::AppState& s, common::Instant now,
                                                   bool closing) {
    using Sub = kit::Subscription<state::Message>;
    const AppSubscriptions d = declare_subscriptions(s, now, closing);
    std::vector<Sub> subs;
    auto slot = s.ai_event_slot;
    subs.push_back(Sub::channel(
        std::string(state::kAiStreamId), state::kAiStreamCapacity,
        [slot](state::AiEventSender tx) { register_ai_stream_channel(slot, std::move(tx)); }));
    if (d.scriptorium_progress) {
        Sub progress;
        progress.push_item(scriptorium_progress_stream(d.scriptorium_progress));
        subs.push_back(std::move(progress));
    }
    if (d.home_poll) subs.push_back(Sub::every(*d.home_poll, poll_tick, "home-poll"));
    if (d.ui_tick) subs.push_back(Sub::every(*d.ui_tick, ui_tick, "ui-tick"));
    if (d.key_listener) subs.push_back(Sub::events(&map_key_and_window_event));
    return Sub::batch(std::move(subs));
}

std::optional<state::Message> map_key_and_window_event(const kit::Event& e) {
    if (const auto* k = std::get_if<kit::KeyPressed>(&e)) {
        if (k->key == kit::Key::Enter && k->modifiers.ctrl)
            return state::Message{msg::ShortcutSend{}};
        if (k->key == kit::Key::Escape) return state::Message{msg::EscapePressed{}};
        if (k->key == kit::Key::Character && k->modifiers.ctrl) {
            // Lowercasing lets Ctrl+K match with Shift or Caps Lock on. Modifiers other than Ctrl
            // are not looked at.
            const std::string lower = text::ascii_lower(k->text);
            if (lower == "k") return state::Message{msg::ShortcutCommand{}};
            if (lower == "n") return state::Message{msg::ShortcutNewSession{}};
        }
        return std::nullopt;
    }
    if (const auto* r = std::get_if<kit::WindowResized>(&e)) {
        // The cast through int drops any fraction, so a width of 1279.6 is reported as 1279.
        return state::Message{msg::WindowResized{static_cast<float>(static_cast<int>(r->width)),
                                                 static_cast<float>(static_cast<int>(r->height))}};
    }
    if (const auto* f = std::get_if<kit::WindowFocusChanged>(&e)) {
        return state::Message{msg::WindowFocusChanged{f->focused}};
    }
    return std::nullopt;
}

void register_ai_stream_channel(const state::AiEventSlot& slot, state::AiEventSender sender) {
    state::install_ai_event_sender(slot, std::move(sender));
}

void emit_progress_stream_event(std::string_view message) {
    log::info(state::kScriptoriumPanelTarget, message);
}

// `rx` must not be null: the callbacks use it unchecked, and `app_subscription` tests it before
// calling.
kit::SubscriptionItem scriptorium_progress_stream(
    std::shared_ptr<common::SharedProgressReceiver> rx) {
    kit::SubscriptionItem item;
    item.type = kit::SubscriptionItem::Type::Receiver;
    // A replaced worker brings another receiver and so another address, which makes the host start
    // a new stream; the same receiver keeps its stream running.
    item.identity =
        "receiver:scriptorium-progress@" + std::to_string(reinterpret_cast<uintptr_t>(rx.get()));
    item.start = [rx]() {
        // Created on start and shared with the drain callback, so the parked state lasts from one
        // drain to the next.
        auto logged = std::make_shared<std::atomic<bool>>(false);
        kit::SubscriptionItem::Source src;
        src.drain = [rx, logged]() {
            std::vector<kit::AnyMessage> out;
            if (logged->load()) return out;  // parked for good
            // Queued records are taken before the finished check, because once `logged` is set
            // nothing is read from the receiver again.
            while (auto p = rx->try_recv()) {
                out.push_back(kit::AnyMessage::of(state::Message{msg::ScriptoriumPanel{
                    research::scriptorium_msg::ProgressTick{std::move(*p)}}}));
            }
            if (rx->is_finished() && !logged->exchange(true)) {
                emit_progress_stream_event(
                    "scriptorium: canal de progresso fechado (worker substituído) — stream "
                    "estaciona");
            }
            return out;
        };
        src.finished = [] { return false; };  // a closed stream parks instead of ending
        src.set_waker = [rx](std::function<void()> w) { rx->set_waker(std::move(w)); };
        return src;
    };
    return item;
}

}  // namespace tarnvik::ui::app
