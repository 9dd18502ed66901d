#include "ui/app/subscription.hpp"

#include <algorithm>
#include <cctype>

#include "log/log.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::app {
namespace {

using state::Screen;

constexpr Millis kFastTick{16};
constexpr Millis kMapTick{33};
constexpr Millis kBusyTick{90};
constexpr Millis kDownloadTick{250};
constexpr Millis kDraftTick{500};
constexpr Millis kTransition{320};

std::string ascii_lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Millis home_poll_interval(const components::cathedralcommand::CommandPanelState& panel,
                          state::Instant now) {
    if (!panel.last_poll) return Millis(100);
    const auto elapsed = now >= *panel.last_poll
                             ? std::chrono::duration_cast<Millis>(now - *panel.last_poll)
                             : Millis(0);
    const Millis threshold = panel.snapshot.checking ? Millis(800) : Millis(30000);
    return elapsed >= threshold ? Millis(100) : threshold;
}

std::optional<Millis> ui_tick_interval(const state::AppState& s) {
    if (!s.window_focused) return std::nullopt;
    if (s.last_tick_at < s.screen_changed_at || s.last_tick_at - s.screen_changed_at < kTransition)
        return kFastTick;
    if (s.screen == Screen::ZuvezaMap && s.zuveza_panel.map_animating()) return kMapTick;
    const bool busy = (s.screen == Screen::Command && s.command_panel.snapshot.checking) ||
                      (s.screen == Screen::Council && (s.generating || s.council.running)) ||
                      (s.screen == Screen::Live && (s.generating || s.scriptorium_panel.running() ||
                                                    s.scriptorium_panel.any_layer_running()));
    if (busy) return kBusyTick;
    if ((s.screen == Screen::Brains || s.screen == Screen::Profiles) &&
        panels::any_download_active(s.panels)) {
        return kDownloadTick;
    }
    if (s.draft_dirty) return kDraftTick;
    return std::nullopt;
}

AppSubscriptions app_subscription(const state::AppState& s, state::Instant now) {
    AppSubscriptions out;
    if (s.scriptorium_worker) out.scriptorium_progress = s.scriptorium_worker->progress_rx;
    if (s.screen == Screen::Command) out.home_poll = home_poll_interval(s.command_panel, now);
    out.ui_tick = ui_tick_interval(s);
    return out;
}

std::optional<state::Message> map_key_and_window_event(const InputEvent& e) {
    namespace msg = state::msg;
    switch (e.kind) {
        case InputEvent::Kind::KeyPress:
            if (e.key == InputEvent::Key::Enter && e.ctrl)
                return state::Message{msg::ShortcutSend{}};
            if (e.key == InputEvent::Key::Escape) return state::Message{msg::EscapePressed{}};
            if (e.key == InputEvent::Key::Character && e.ctrl) {
                const std::string lower = ascii_lower(e.text);
                if (lower == "k") return state::Message{msg::ShortcutCommand{}};
                if (lower == "n") return state::Message{msg::ShortcutNewSession{}};
            }
            return std::nullopt;
        case InputEvent::Kind::WindowResized:
            return state::Message{msg::WindowResized{static_cast<float>(e.width)}};
        case InputEvent::Kind::FocusGained:
            return state::Message{msg::WindowFocusChanged{true}};
        case InputEvent::Kind::FocusLost:
            return state::Message{msg::WindowFocusChanged{false}};
        default:
            return std::nullopt;
    }
}

AiStreamChannel register_ai_stream_channel(const state::AiEventSlot& slot) {
    auto ch = runtime::bounded_channel<state::Message>(state::kAiStreamCapacity);
    state::install_ai_event_sender(slot, std::move(ch.tx));
    return AiStreamChannel{std::move(ch.rx)};
}

std::optional<state::Message> scriptorium_progress_step(
    const std::shared_ptr<state::SharedProgressReceiver>& rx, const runtime::CancelHandle& stop) {
    if (!rx) return std::nullopt;
    runtime::Received<state::JobProgress> got;
    {
        std::lock_guard lock(rx->mu);
        got = rx->rx.recv(stop);
    }
    if (got.status == runtime::RecvStatus::Item) {
        return state::Message{state::msg::ScriptoriumPanel{
            state::scriptorium_msg::ProgressTick{std::move(*got.item)}}};
    }
    if (got.status == runtime::RecvStatus::Closed) {
        log::info(
            state::kScriptoriumPanelTarget,
            "scriptorium: canal de progresso fechado (worker substituído) — stream estaciona");
    }
    return std::nullopt;
}

}  // namespace tarnvik::ui::app
