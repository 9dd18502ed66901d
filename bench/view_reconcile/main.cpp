// View build + reconcile of a chat-like view: 1,000 entries, then 1,000 single-token
// updates to the last entry (a streaming answer). Prints the median and p99 per update of
// building the view and reconciling it with the widgets (update), of Qt's layout pass that
// follows (layout), and of the three together (frame). The view is measured twice: built
// whole on every update (update_*, layout_*, frame_*), and with each entry wrapped in
// `kit::lazy` keyed by the entry (lazy_*), the way a transcript screen keeps an update to
// one entry from costing the other 999. Then an answer streamed as one 150 KB paragraph
// (long_paragraph_*: render + layout per 1 KB append). Last, a burst: 200 stream events in one
// drain of the GUI thread's queue, rendered once (burst_renders, burst_ratio = batched time ÷ one
// render per event). Runs on the offscreen platform. For profilers:
// `--updates N` shortens the runs, `--only whole|lazy` runs one of them.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "envstore/envstore.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/selectable_text/selectable_text.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/styles.hpp"

using namespace tarnvik::ui;
using Clock = std::chrono::steady_clock;

namespace {

struct ChatMsg {
    int kind = 0;
};

struct Entry {
    bool user;
    std::string route;
    std::string content;
    bool operator==(const Entry&) const = default;
};

// What an entry's view depends on.
struct EntryKey {
    size_t index;
    Entry entry;
    bool operator==(const EntryKey&) const = default;
};

kit::Element<ChatMsg> entry_view(const Entry& e, size_t i) {
    if (e.user) {
        return kit::row(kit::horizontal_space(), kit::container(kit::text(e.content).size(14))
                                                     .padding(kit::Padding(10, 14))
                                                     .max_width(520)
                                                     .style(theme::user_bubble));
    }
    kit::selectable_text::SelectableText st;
    st.text = e.content;
    st.size = 14;
    st.line_height = 1.45f;
    st.text_color = theme::kDarkPalette.text;
    return kit::container(kit::column(kit::row(kit::container(kit::text(e.route).size(11))
                                                   .padding(kit::Padding(2, 8))
                                                   .style(theme::neutral_pill),
                                               kit::horizontal_space(),
                                               kit::button(kit::text("Copiar").size(11))
                                                   .on_press(ChatMsg{static_cast<int>(i)})
                                                   .style(theme::ghost_button)),
                                      kit::selectable_text::selectable_text(std::move(st)))
                              .spacing(6))
        .padding(kit::Padding(12, 16))
        .width(kit::Fill)
        .style(theme::answer_bubble);
}

kit::Element<ChatMsg> chat_view(const std::vector<Entry>& entries, bool lazy) {
    std::vector<kit::Element<ChatMsg>> rows;
    rows.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (lazy) {
            rows.push_back(kit::lazy(EntryKey{i, entries[i]}, [](const EntryKey& k) {
                return entry_view(k.entry, k.index);
            }));
        } else {
            rows.push_back(entry_view(entries[i], i));
        }
    }
    return kit::column(kit::scrollable(kit::column(std::move(rows)).spacing(12).padding(8))
                           .style(theme::thin_scrollbar)
                           .anchor_end(true),
                       kit::text_input("Pergunte qualquer coisa", "")
                           .on_input([](std::string) { return ChatMsg{}; })
                           .style(theme::composer_field))
        .spacing(12)
        .padding(16)
        .width(kit::Fill)
        .height(kit::Fill);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Run {
    double first_ms = 0;
    uint64_t created = 0;
    std::vector<double> build, update, layout, frame;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Run measure(bool lazy, int updates) {
    std::vector<Entry> entries;
    for (int i = 0; i < 1000; ++i) {
        bool user = i % 2 == 0;
        entries.push_back(
            {user, "GGUF Local — qwen2.5-7b",
             user ? "Pergunta número " + std::to_string(i) + ": como resumir este relatório?"
                  : "Resposta " + std::to_string(i) +
                        ". Comece pelo objetivo, depois a evidência principal e "
                        "por fim o risco que ainda resta; cada ponto numa frase curta."});
    }
    entries.back().content = "Resposta em curso:";

    Run run;
    kit::qt::Host host(theme::build_app_theme(true));
    auto t0 = Clock::now();
    host.render(chat_view(entries, lazy));
    host.show(1440, 900);
    QApplication::processEvents();
    run.first_ms = ms(Clock::now() - t0);
    for (int i = 0; i < updates; ++i) {
        entries.back().content += " tok" + std::to_string(i);
        auto a = Clock::now();
        auto tree = chat_view(entries, lazy);
        auto built = Clock::now();
        host.render(tree);
        auto b = Clock::now();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto c = Clock::now();
        run.build.push_back(ms(built - a));
        run.update.push_back(ms(b - a));
        run.layout.push_back(ms(c - b));
        run.frame.push_back(ms(c - a));
    }
    run.created = host.stats().created;
    return run;
}

// 200 stream events arriving in one drain of the GUI thread's queue. Batched: each event is
// applied, then the view is rendered once (what the application does). Per message: each
// event gets its own render, as a loop that renders after every message would.
struct Burst {
    double batched_ms = 0, per_message_ms = 0;
    uint64_t batched_renders = 0;
};

Burst measure_burst(int events) {
    std::vector<Entry> entries;
    for (int i = 0; i < 1000; ++i) {
        bool user = i % 2 == 0;
        entries.push_back({user, "GGUF Local — qwen2.5-7b",
                           user ? "Pergunta número " + std::to_string(i)
                                : "Resposta " + std::to_string(i) + "."});
    }
    entries.back().content = "Resposta em curso:";
    kit::qt::Host host(theme::build_app_theme(true));
    host.render(chat_view(entries, true));
    host.show(1440, 900);
    QApplication::processEvents();
    auto post = host.poster();
    auto run = [&](bool batched) {
        host.set_message_handler([&](kit::AnyMessage m) {
            if (const auto* c = m.get<ChatMsg>())
                entries.back().content += " tok" + std::to_string(c->kind);
            if (!batched) {
                host.render(chat_view(entries, true));
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
        });
        host.set_batch_done([&] {
            if (!batched) return;
            host.render(chat_view(entries, true));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        });
        host.reset_stats();
        for (int i = 0; i < events; ++i) post(kit::AnyMessage::of(ChatMsg{i}));
        auto a = Clock::now();
        host.flush();
        return std::make_pair(ms(Clock::now() - a), host.stats().renders);
    };
    Burst b;
    run(true);  // warm-up
    std::tie(b.per_message_ms, std::ignore) = run(false);
    std::tie(b.batched_ms, b.batched_renders) = run(true);
    return b;
}

// One answer streamed as a single paragraph of 150 KB (no line break), 1 KB per append:
// render + layout per append.
std::vector<double> measure_long_paragraph() {
    kit::qt::Host host(theme::build_app_theme(true));
    auto view = [](const std::string& text) {
        kit::selectable_text::SelectableText st;
        st.text = text;
        st.size = 14;
        return kit::column(
                   kit::scrollable(
                       kit::Element<ChatMsg>(kit::selectable_text::selectable_text(std::move(st))))
                       .name("answer")
                       .anchor_end(true))
            .width(kit::Fill)
            .height(kit::Fill);
    };
    std::string text;
    host.render(view(text));
    host.show(1000, 800);
    QApplication::processEvents();
    std::vector<double> out;
    const std::string words = "uma resposta longa sem quebras de linha, ";
    std::string chunk;
    while (chunk.size() < 1024) chunk += words;
    while (text.size() < 150 * 1024) {
        text += chunk;
        auto a = Clock::now();
        host.render(view(text));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        out.push_back(ms(Clock::now() - a));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    tarnvik::envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int updates = 1000;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--updates") updates = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--only") only = argv[i + 1];
    }
    Run whole = only == "lazy" ? Run{} : measure(false, updates);
    Run lazy = only == "whole" ? Run{} : measure(true, updates);
    auto print = [](const char* key, const std::vector<double>& v) {
        std::printf("%s_p50_ms=%.3f\n", key, percentile(v, 0.5));
        std::printf("%s_p99_ms=%.3f\n", key, percentile(v, 0.99));
    };
    print("update", whole.update);
    print("layout", whole.layout);
    print("frame", whole.frame);
    print("build", whole.build);
    print("lazy_update", lazy.update);
    print("lazy_layout", lazy.layout);
    print("lazy_frame", lazy.frame);
    std::printf("entries=1000\n");
    std::printf("first_render_ms=%.2f\n", whole.first_ms);
    std::printf("lazy_first_render_ms=%.2f\n", lazy.first_ms);
    std::printf("widgets_created=%llu\n", static_cast<unsigned long long>(whole.created));
    auto paragraph = measure_long_paragraph();
    std::printf("long_paragraph_appends=%zu\n", paragraph.size());
    std::printf("long_paragraph_append_p50_ms=%.3f\n", percentile(paragraph, 0.5));
    std::printf("long_paragraph_append_max_ms=%.3f\n", percentile(paragraph, 1.0));
    Burst burst = measure_burst(200);
    std::printf("burst_events=200\n");
    std::printf("burst_batched_ms=%.2f\n", burst.batched_ms);
    std::printf("burst_per_message_ms=%.2f\n", burst.per_message_ms);
    std::printf("burst_renders=%llu\n", static_cast<unsigned long long>(burst.batched_renders));
    std::printf("burst_ratio=%.4f\n",
                burst.per_message_ms > 0 ? burst.batched_ms / burst.per_message_ms : 0.0);
    return 0;
}
