// The chat's transcript at scale, in the window's own view over a real SQLite file, on the
// offscreen platform. Prints, for a stored conversation of `--entries` messages (20,000):
//   reopen_gui_ms     the GUI thread's time for the reopen: the update that starts the load,
//                     then applying its message, the render and the layout;
//   reopen_shown_ms   from the request to the last message on screen (the load included);
//                     reopen_apply/render/layout_ms split the GUI thread's part;
//   live_widgets      widgets alive with the conversation open (and per 1,000 entries);
//   scroll_*          one frame each (scroll, layout, the repaint of what changed) from the
//                     end to the top, a page
//                     at a time: median, p99, max; scroll_jump_ms: end to top at once;
//   token_*           one streamed token into the last entry: render, layout and the
//                     repaint of what changed (token_render_*: view + reconcile alone);
// then a 16 MiB answer streamed in appends of 4,095 bytes (the stream's largest tick):
//   long_append_*     per append, and long_reopen_ms: opening that session again.
// `--entries N` and `--long-mib M` change the sizes.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/sessions.hpp"
#include "db/transaction.hpp"
#include "envstore/envstore.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/state/app_state.hpp"
#include "ui/theme/palette.hpp"

using namespace tarnvik;
using namespace tarnvik::ui;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    std::vector<double> v;
    double at(double q) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    }
    void print(const char* name) {
        std::printf("%s_median_ms %.3f\n%s_p99_ms %.3f\n%s_max_ms %.3f\n", name, at(0.5), name,
                    at(0.99), name, at(1.0));
    }
};

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

std::string session_of(db::DbPool& pool, size_t entries, size_t long_bytes) {
    auto conn = db::pool_checkout(pool);
    if (!conn) std::abort();
    auto id = db::insert_session(*conn, "bench", "chat");
    if (!id) std::abort();
    const std::string body(240, 'x');
    auto written = db::in_transaction(*conn, [&]() -> db::DbResult<std::string> {
        for (size_t i = 0; i < entries; ++i) {
            const bool user = i % 2 == 0;
            std::string text = (user ? "pergunta " : "resposta ") + std::to_string(i) + " " + body;
            if (!user && i + 1 == entries && long_bytes > 0) {
                text.clear();
                while (text.size() < long_bytes)
                    text += "uma linha longa de resposta " + body + "\n";
            }
            auto m = db::insert_message(*conn, *id, user ? "user" : "advisor",
                                        user ? std::nullopt : std::optional<std::string_view>("m"),
                                        text);
            if (!m) return m;
        }
        return std::string("ok");
    });
    if (!written) std::abort();
    return *id;
}

struct Bench {
    state::AppState s;
    std::unique_ptr<kit::qt::Host> host;

    void render() { host->render(app::app_view(s)); }
    QAbstractScrollArea* list() {
        return dynamic_cast<QAbstractScrollArea*>(kit::qt::widget_for_id(*host, "chat-transcript"));
    }

    // The reopen as the window runs it: update, load on another thread, apply and render.
    std::pair<double, double> reopen(const std::string& id) {
        const auto t0 = Clock::now();
        auto task = app::app_update(s, state::msg::OpenSession{id});
        double gui = ms(Clock::now() - t0);
        std::optional<state::Message> loaded;
        std::thread worker([&] {
            for (auto& job : task.jobs()) {
                if (auto m = job.run()) loaded = std::move(m);
            }
        });
        worker.join();
        const auto t1 = Clock::now();
        (void)app::app_update(s, std::move(*loaded));
        const auto applied = Clock::now();
        render();
        const auto rendered = Clock::now();
        settle();
        const auto t2 = Clock::now();
        std::printf("reopen_apply_ms %.1f\nreopen_render_ms %.1f\nreopen_layout_ms %.1f\n",
                    ms(applied - t1), ms(rendered - applied), ms(t2 - rendered));
        gui += ms(t2 - t1);
        return {gui, ms(t2 - t0)};
    }
};

}  // namespace

int main(int argc, char** argv) {
    size_t entries = 20000, long_mib = 16;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--entries") entries = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::string(argv[i]) == "--long-mib") long_mib = std::strtoul(argv[i + 1], nullptr, 10);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_transcript_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto pool = db::DbPool::builder(dir / "tarnvik.db").build();
    if (!pool) return 1;
    {
        auto conn = db::pool_checkout(*pool);
        if (!conn || !db::open_database(*conn)) return 1;
    }
    const std::string id = session_of(*pool, entries, 0);

    Bench b;
    b.s.onboarding.active = false;
    b.s.pool = *pool;
    b.host = std::make_unique<kit::qt::Host>(theme::build_app_theme(true));
    b.render();
    b.host->show(1280, 800);
    settle();

    const auto [gui, shown] = b.reopen(id);
    std::printf("entries %zu\nreopen_gui_ms %.1f\nreopen_shown_ms %.1f\n", entries, gui, shown);
    const auto st = b.host->stats();
    const auto live = st.created - st.removed;
    std::printf("live_widgets %llu\n", static_cast<unsigned long long>(live));

    // From the end to the top, a page a frame.
    auto* bar = b.list()->verticalScrollBar();
    Figures scroll;
    for (int v = bar->maximum(); v >= 0; v -= bar->pageStep()) {
        const auto t = Clock::now();
        bar->setValue(v);
        settle();
        scroll.v.push_back(ms(Clock::now() - t));
        if (v == 0) break;
        if (v < bar->pageStep()) v = bar->pageStep();
    }
    scroll.print("scroll");
    bar->setValue(bar->maximum());
    settle();
    {
        const auto t = Clock::now();
        bar->setValue(0);
        settle();
        std::printf("scroll_jump_ms %.3f\n", ms(Clock::now() - t));
    }
    const auto st2 = b.host->stats();
    std::printf("live_widgets_after_scroll %llu\n",
                static_cast<unsigned long long>(st2.created - st2.removed));
    bar->setValue(bar->maximum());
    settle();

    // A streaming answer at the end of the conversation.
    b.s.chat.transcript.push_back({"", std::string("m"), chat::ChatRole::Assistant});
    b.s.chat.generating = true;
    b.render();
    settle();
    Figures token, token_render;
    for (int i = 0; i < 500; ++i) {
        b.s.chat.transcript.back().content += i % 12 == 11 ? "palavra\n" : "palavra ";
        const auto t = Clock::now();
        b.render();
        const auto r = Clock::now();
        settle();
        token.v.push_back(ms(Clock::now() - t));
        token_render.v.push_back(ms(r - t));
    }
    token.print("token");
    token_render.print("token_render");

    // A 16 MiB answer streamed into a short conversation, then reopened.
    if (long_mib > 0) {
        b.s.chat.transcript = {{"pergunta", std::nullopt, chat::ChatRole::User},
                               {"", std::string("m"), chat::ChatRole::Assistant}};
        b.s.chat.session_id = "longa";
        b.render();
        settle();
        const size_t total = long_mib << 20;
        std::string chunk;
        while (chunk.size() < 4095) chunk += "mais uma frase de uma resposta muito longa; ";
        chunk.resize(4095);
        chunk.back() = '\n';
        Figures append;
        b.s.chat.transcript.back().content.reserve(total + 4096);
        while (b.s.chat.transcript.back().content.size() < total) {
            b.s.chat.transcript.back().content += chunk;
            const auto t = Clock::now();
            b.render();
            settle();
            append.v.push_back(ms(Clock::now() - t));
        }
        append.print("long_append");
        b.s.chat.generating = false;
        const std::string long_id = session_of(*pool, 2, total);
        const auto [lgui, lshown] = b.reopen(long_id);
        std::printf("long_reopen_gui_ms %.1f\nlong_reopen_shown_ms %.1f\n", lgui, lshown);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
