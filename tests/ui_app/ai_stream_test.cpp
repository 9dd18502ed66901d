// The "ai-stream" channel as the subscription starts it: events sent through the AI event
// sender reach the update function in sending order, a sender waits once 128 events are
// undelivered, events of a stale request number are dropped, and the key listener and the
// declared timers follow the state.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "log/log.hpp"
#include "ui/app/subscription.hpp"
#include "ui/app/update.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;
using namespace std::chrono_literals;

// Starts the "ai-stream" item of the state's subscriptions as the host does.
kit::SubscriptionItem::Source start_ai_stream(const AppState& s) {
    auto items = app_subscription(s, now_instant()).take_items();
    for (auto& item : items) {
        if (item.identity == "channel:ai-stream") return item.start();
    }
    ADD_FAILURE() << "no ai-stream subscription";
    return {};
}

std::vector<Message> drain(kit::SubscriptionItem::Source& src) {
    std::vector<Message> out;
    for (auto& any : src.drain()) {
        const auto* m = any.get<Message>();
        EXPECT_NE(m, nullptr);
        if (m) out.push_back(*m);
    }
    return out;
}

// Waits (generously) until `pred` holds.
template <class P>
bool eventually(P pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

TEST(AiStream, EventsArriveInOrderWithBackPressureAndStaleOnesAreDropped) {
    AppState s = testing::bare_state();
    EXPECT_FALSE(current_ai_event_sender(s.ai_event_slot));
    // An event sent before the channel exists is dropped without an error.
    send_ai_event_step(s.ai_event_slot, msg::Chat{chat::chat_msg::AiToken{1, "perdido"}});

    auto src = start_ai_stream(s);
    ASSERT_TRUE(current_ai_event_sender(s.ai_event_slot));

    // Request 2 is current; request 1 was cancelled but its task still sends.
    s.chat.transcript = {{"pergunta", std::nullopt, chat::ChatRole::User},
                         {"", std::nullopt, chat::ChatRole::Assistant}};
    s.chat.request_seq = 2;
    s.chat.generating = true;

    constexpr int kEvents = 300;
    std::atomic<int> sent{0};
    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i) {
            const uint64_t request = i % 3 == 0 ? 1 : 2;
            send_ai_event_step(s.ai_event_slot, msg::Chat{chat::chat_msg::AiToken{
                                                    request, std::to_string(i) + ","}});
            ++sent;
        }
        send_ai_event_step(s.ai_event_slot, msg::Chat{chat::chat_msg::AiDone{2}});
        ++sent;
    });

    // Nobody drains: the producer stops with 128 undelivered events.
    ASSERT_TRUE(eventually([&] { return sent.load() == 128; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent.load(), 128);

    std::vector<Message> received;
    while (received.size() < kEvents + 1) {
        auto batch = drain(src);
        if (batch.empty()) {
            ASSERT_TRUE(
                eventually([&] { return sent.load() > static_cast<int>(received.size()); }));
            continue;
        }
        for (auto& m : batch) received.push_back(std::move(m));
    }
    producer.join();

    std::string expected;
    for (size_t i = 0; i < received.size(); ++i) {
        if (i < kEvents) {
            const auto* tok = ::tarnvik::ui::testing::chat_if<chat::chat_msg::AiToken>(received[i]);
            ASSERT_NE(tok, nullptr);
            EXPECT_EQ(tok->text, std::to_string(i) + ",");  // sending order
            if (tok->request == 2) expected += tok->text;
        }
        app_update(s, std::move(received[i]));
    }
    EXPECT_EQ(s.chat.transcript.back().content, expected);
    EXPECT_FALSE(s.chat.generating);
}

TEST(AiStream, FlushSendsPendingTokensAsOneMessage) {
    AppState s = testing::bare_state();
    auto src = start_ai_stream(s);
    std::string pending;
    forward_ai_event_task(s.ai_event_slot, pending, 4);
    EXPECT_TRUE(drain(src).empty());
    pending = "a";
    pending += "b";
    pending += "c";
    forward_ai_event_task(s.ai_event_slot, pending, 4);
    EXPECT_TRUE(pending.empty());
    auto got = drain(src);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(::tarnvik::ui::testing::chat_if<chat::chat_msg::AiToken>(got[0])->text, "abc");

    // A second installed sender replaces the first.
    auto second = runtime::bounded_channel<Message>(4);
    install_ai_event_sender(s.ai_event_slot, std::move(second.tx));
    send_ai_event_step(s.ai_event_slot, msg::Chat{chat::chat_msg::AiDone{4}});
    EXPECT_TRUE(drain(src).empty());
    EXPECT_EQ(second.rx.pending(), 1u);
}

TEST(Subscription, KeysAndWindowEvents) {
    auto key = [](kit::Key k, std::string text, bool ctrl, bool shift = false) {
        kit::KeyPressed p;
        p.key = k;
        p.text = std::move(text);
        p.modifiers.ctrl = ctrl;
        p.modifiers.shift = shift;
        return map_key_and_window_event(kit::Event{p});
    };
    auto name = [](const std::optional<Message>& m) {
        return m ? std::string(message_name(*m)) : std::string("-");
    };
    EXPECT_EQ(name(key(kit::Key::Character, "K", true, true)), "ShortcutCommand");
    EXPECT_EQ(name(key(kit::Key::Character, "k", false)), "-");
    EXPECT_EQ(name(key(kit::Key::Character, "n", true)), "ShortcutNewSession");
    EXPECT_EQ(name(key(kit::Key::Enter, "", true, true)), "ShortcutSend");
    EXPECT_EQ(name(key(kit::Key::Enter, "", false)), "-");
    EXPECT_EQ(name(key(kit::Key::Escape, "", false)), "EscapePressed");
    auto resized = map_key_and_window_event(kit::Event{kit::WindowResized{1280.0f, 800.0f}});
    ASSERT_TRUE(resized);
    EXPECT_FLOAT_EQ(get_if<msg::WindowResized>(*resized)->width, 1280.0f);
    auto focus = map_key_and_window_event(kit::Event{kit::WindowFocusChanged{false}});
    EXPECT_FALSE(get_if<msg::WindowFocusChanged>(*focus)->focused);
}

TEST(Subscription, TimersFollowTheState) {
    AppState s = testing::bare_state();
    const auto now = now_instant();
    s.screen = Screen::Council;
    s.last_tick_at = now;
    s.screen_changed_at = now - 100ms;
    EXPECT_EQ(ui_tick_interval(s), std::optional<Millis>(16ms));
    s.screen_changed_at = now - 400ms;
    EXPECT_EQ(ui_tick_interval(s), std::nullopt);
    s.chat.draft_dirty = true;
    s.chat.generating = true;
    EXPECT_EQ(ui_tick_interval(s), std::optional<Millis>(90ms));
    s.chat.generating = false;
    EXPECT_EQ(ui_tick_interval(s), std::optional<Millis>(500ms));
    // Unfocused: no tick at all.
    s.window_focused = false;
    s.chat.generating = true;
    EXPECT_EQ(ui_tick_interval(s), std::nullopt);
    s.window_focused = true;
    s.chat.generating = false;
    s.chat.draft_dirty = false;
    // The memory map turns only when shown, holding nodes and not paused.
    s.screen = Screen::ZuvezaMap;
    s.zuveza_panel.graph_enabled = true;
    s.zuveza_panel.nodes.resize(1);
    EXPECT_EQ(ui_tick_interval(s), std::optional<Millis>(33ms));
    s.zuveza_panel.spin_paused = true;
    EXPECT_EQ(ui_tick_interval(s), std::nullopt);

    // A running download ticks every screen that draws its progress: the Brains panel and
    // the chat's model store card (shown while no brain is configured), nowhere else.
    s.zuveza_panel.spin_paused = false;
    s.zuveza_panel.graph_enabled = false;
    {
        std::lock_guard lock(s.panels.downloads->mutex);
        s.panels.downloads->entries["qwen3-1.7b"].total_bytes = 100;
    }
    struct Case {
        Screen screen;
        CouncilMode mode;
        bool ticks;
    };
    for (const Case& c : {Case{Screen::Brains, CouncilMode::Geral, true},
                          Case{Screen::Profiles, CouncilMode::Geral, true},
                          Case{Screen::Council, CouncilMode::Geral, true},
                          Case{Screen::Council, CouncilMode::Council, false},
                          Case{Screen::Settings, CouncilMode::Geral, false}}) {
        s.screen = c.screen;
        s.council_mode = c.mode;
        EXPECT_EQ(ui_tick_interval(s), c.ticks ? std::optional<Millis>(250ms) : std::nullopt)
            << static_cast<int>(c.screen) << "/" << static_cast<int>(c.mode);
    }
    s.credentials.openai_key = "sk-test";  // a brain: the card, and its progress, go away
    s.screen = Screen::Council;
    s.council_mode = CouncilMode::Geral;
    EXPECT_EQ(ui_tick_interval(s), std::nullopt);
    {
        std::lock_guard lock(s.panels.downloads->mutex);
        s.panels.downloads->entries.clear();
    }
    s.credentials.openai_key.reset();

    // The home poll: only on Command; fast before the first poll and once due.
    auto d = declare_subscriptions(s, now);
    EXPECT_FALSE(d.home_poll);
    s.screen = Screen::Command;
    s.command_panel.snapshot.checking = true;
    EXPECT_EQ(declare_subscriptions(s, now).home_poll, std::optional<Millis>(100ms));
    s.command_panel.last_poll = now - 200ms;
    EXPECT_EQ(home_poll_interval(s.command_panel, now), 800ms);
    s.command_panel.snapshot.checking = false;
    EXPECT_EQ(home_poll_interval(s.command_panel, now), 30000ms);
    s.command_panel.last_poll = now - 31s;
    EXPECT_EQ(home_poll_interval(s.command_panel, now), 100ms);
    s.command_panel.last_poll = now + 5s;  // a clock that reads earlier counts as no time passed
    EXPECT_EQ(home_poll_interval(s.command_panel, now), 30000ms);

    // Always: the channel and the listener; the progress stream only with a worker.
    auto ids = [&] {
        std::vector<std::string> out;
        const auto subs = app_subscription(s, now);
        for (const auto& i : subs.items()) out.push_back(i.identity.substr(0, 22));
        return out;
    };
    EXPECT_EQ(ids().front(), "channel:ai-stream");
    EXPECT_EQ(ids().back().rfind("events:", 0), 0u);
    s.scriptorium_worker = research::new_scriptorium_worker();
    EXPECT_EQ(ids()[1], "receiver:scriptorium-p");
}

TEST(Subscription, ProgressStreamParksOnceItsWorkerIsGone) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    auto worker = research::new_scriptorium_worker();
    auto item = scriptorium_progress_stream(worker.progress_rx);
    auto src = item.start();
    JobProgress p;
    p.job_id = "job-1";
    ASSERT_TRUE(research::publish_progress(worker, p));
    auto got = src.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(holds<msg::ScriptoriumPanel>(*got[0].get<Message>()));

    const auto rx = worker.progress_rx;
    worker = {};  // replaced: the old channel closes
    EXPECT_TRUE(src.drain().empty());
    EXPECT_TRUE(src.drain().empty());
    size_t lines = 0;
    for (const auto& l : capture->lines())
        lines += l.find("canal de progresso fechado") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_FALSE(src.finished());
    log::uninstall();
}

}  // namespace
}  // namespace tarnvik::ui::app
