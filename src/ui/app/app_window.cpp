#include "ui/app/app_window.hpp"

#include <functional>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "runtime/task.hpp"
#include "ui/app/boot.hpp"
#include "ui/app/file_picker.hpp"
#include "ui/app/save_dialog.hpp"
#include "ui/app/subscription.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/qt/clipboard.hpp"
#include "ui/kit/qt/fonts.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::app {
namespace {

// Loads one of the carried fonts; after the last one the fallbacks are registered.
common::TextResult<void> load_carried_font(std::string_view name) {
    for (size_t i = 0; i < kBootFonts.size(); ++i) {
        if (kBootFonts[i] != name) continue;
        const auto font = fonts::kAllFonts[i];
        auto loaded = kit::load_font(fonts::font_bytes(font));
        if (!loaded) return Err(loaded.error().text());
        if (font == fonts::kAllFonts.back()) fonts::register_fallbacks();
        return {};
    }
    return Err(std::string("fonte desconhecida: ") + std::string(name));
}

constexpr std::string_view kTarget = state::kAppTarget;
// How often a close that waits looks at the chat's rows again.
constexpr int kCloseCheckMs = 50;

// Asks `may_close` when the window it watches is about to close; a close it refuses is
// ignored (the window stays).
class CloseWatcher : public QObject {
  public:
    CloseWatcher(QObject* parent, std::function<bool()> may_close)
        : QObject(parent), may_close_(std::move(may_close)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && may_close_ && !may_close_()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<bool()> may_close_;
};

}  // namespace

AppWindow::AppWindow(std::optional<db::DbPool> pool, state::Services services) {
    // The toolkit's own services, where the caller brought none.
    if (!services.load_font) services.load_font = load_carried_font;
    if (!services.write_clipboard) {
        services.write_clipboard = [](const std::string& text) {
            kit::write_clipboard(kit::ClipboardKind::Standard, text);
        };
    }
    auto [s, boot_task] = app_boot(std::move(pool), std::move(services));
    state_ = std::move(s);
    dark_ = state_.dark_theme;
    host_ = std::make_unique<kit::qt::Host>(app_theme(state_));
    host_->set_message_handler([this](kit::AnyMessage any) {
        if (const auto* m = any.get<state::Message>()) apply(*m);
    });
    host_->set_batch_done([this] { end_batch(); });
    if (!state_.services.pick_file) {
        QPointer<QWidget> window = kit::qt::root_widget(*host_)->window();
        state_.services.pick_file = [window] { return pick_file_with_qt_dialog(window); };
    }
    if (!state_.services.choose_save_file) {
        QPointer<QWidget> window = kit::qt::root_widget(*host_)->window();
        state_.services.choose_save_file = [window](std::string_view title, std::string_view name) {
            return choose_save_file_with_qt_dialog(window, title, name);
        };
    }
    // The close waits for the chat's rows and the draft; the process ends right after the
    // loop.
    {
        QWidget* window = kit::qt::root_widget(*host_)->window();
        window->installEventFilter(new CloseWatcher(window, [this] { return close_requested(); }));
    }
    // The fonts load on this thread as the boot task starts: before the first render, so
    // no text is measured with a fallback face first.
    run(std::move(boot_task));
    refresh();
}

AppWindow::~AppWindow() = default;

void AppWindow::show() {
    host_->show(kWindowWidth, kWindowHeight);
    QWidget* window = kit::qt::root_widget(*host_)->window();
    window->setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    host_->set_title(app_title(state_));
}

void AppWindow::dispatch(state::Message m) {
    apply(std::move(m));
    end_batch();
}

void AppWindow::apply(state::Message m) {
    state::AppTask task = app_update(state_, std::move(m));
    if (!task.is_none()) pending_tasks_.push_back(std::move(task));
}

void AppWindow::end_batch() {
    refresh();
    // Tasks start in the order their messages came; what they post joins the next batch.
    auto tasks = std::exchange(pending_tasks_, {});
    for (auto& t : tasks) run(std::move(t));
}

bool AppWindow::close_requested() {
    if (may_close_) return true;
    // Every close asked for is in the log, also one that goes at once.
    log::info(kTarget, "Fechamento pedido", {log::text("origem", signalled_ ? "sinal" : "janela")});
    const auto now = std::chrono::steady_clock::now();
    if (closing_) {
        switch (closing_->poll(now)) {
            case chat::RowsAtClose::Step::Written:
            case chat::RowsAtClose::Step::Unwritten:
                return may_close_ = true;
            case chat::RowsAtClose::Step::Waiting:
                // Past the bound the rows are on their way to the files: the texts are kept
                // first, then the window goes.
                if (now >= closing_->deadline()) leave_once_kept_ = true;
                return false;
        }
    }
    std::optional<std::filesystem::path> db_path;
    if (state_.pool) db_path = state_.pool->path();
    closing_.emplace(state_.chat.rows, db_path, now + close_bound_);
    // A draft typed less than the autosave's 500 ms ago is one more row of the close.
    if (auto w = chat::flush_council_draft(state_.chat, state_.pool.has_value())) {
        closing_->write_draft(
            [writer = state_.settings_writer, pool = *state_.pool, w = *w,
             ticket = state_.settings_writer->next_ticket()] {
                return writer->write(pool, w.key, w.value, ticket);
            },
            w->value);
    }
    if (closing_->poll(now) == chat::RowsAtClose::Step::Written) return may_close_ = true;
    log::info(
        kTarget, "Fechamento aguarda a gravação da conversa",
        {log::unum("limit_s",
                   static_cast<uint64_t>(
                       std::chrono::duration_cast<std::chrono::seconds>(close_bound_).count()))});
    refresh();
    // Looked at again from the loop: a close asked for inside this one would be dropped.
    QTimer::singleShot(kCloseCheckMs, kit::qt::root_widget(*host_)->window(),
                       [this] { poll_close(); });
    return false;
}

void AppWindow::close_for_signal() {
    signalled_ = true;
    kit::qt::root_widget(*host_)->window()->close();
}

void AppWindow::poll_close() {
    QWidget* window = kit::qt::root_widget(*host_)->window();
    const auto step = closing_->poll(std::chrono::steady_clock::now());
    if (step == chat::RowsAtClose::Step::Waiting) {
        QTimer::singleShot(kCloseCheckMs, window, [this] { poll_close(); });
        return;
    }
    if (step == chat::RowsAtClose::Step::Unwritten) {
        refresh();  // the window says what stayed unwritten; a second close goes
        const bool kept = closing_->text_kept();
        if (!signalled_ && !(leave_once_kept_ && kept)) return;
        log::info(kTarget, kept ? "O texto não gravado ficou guardado; a janela fecha"
                           : closing_->text_held() ? "Parte do texto não gravado ficou guardada; "
                                                     "a janela fecha"
                                                   : "O texto não gravado não pôde ser guardado; a "
                                                     "janela fecha");
        may_close_ = true;
        window->close();
        return;
    }
    // The close began one bound before its deadline.
    const auto waited = std::chrono::steady_clock::now() - (closing_->deadline() - close_bound_);
    log::info(
        kTarget, "Conversa gravada; a janela fecha",
        {log::unum("waited_ms",
                   static_cast<uint64_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()))});
    may_close_ = true;
    window->close();
}

void AppWindow::flush() {
    host_->flush();
}

void AppWindow::refresh() {
    const runtime::GuiSection section("view");
    if (state_.dark_theme != dark_) {
        dark_ = state_.dark_theme;
        host_->set_theme(app_theme(state_));
    }
    host_->set_title(app_title(state_));
    host_->render(closing_ ? saving_view(state_, closing_->unwritten_notice()) : app_view(state_));
    // While the window closes nothing starts new work: no timer, no key listener.
    host_->set_subscriptions(
        app_subscription(state_, state::now_instant(), closing_.has_value()).take_items());
}

void AppWindow::run(state::AppTask task) {
    if (task.is_none()) return;
    for (auto& job : task.jobs()) {
        if (job.immediate) continue;
        running_->fetch_add(1);
        job.run = [run = std::move(job.run), running = running_]() {
            struct Finished {
                std::atomic<size_t>& n;
                ~Finished() { n.fetch_sub(1); }
            } finished{*running};
            return run();
        };
    }
    auto post = host_->poster();
    runtime::run_task<state::Message>(
        std::move(task), [post](state::Message m) { post(kit::AnyMessage::of(std::move(m))); });
}

Status run_application(std::optional<db::DbPool> pool, bool close_when_shown,
                       std::optional<StartupNotice> notice,
                       const std::function<void(AppWindow&)>& shown) {
    state::Services services;
    if (notice) services.startup_notice = startup_notice_text(*notice);
    AppWindow window(std::move(pool), std::move(services));
    window.show();
    if (shown) shown(window);
    if (close_when_shown) {
        QTimer::singleShot(0, kit::qt::root_widget(window.host())->window(), &QWidget::close);
    }
    const int code = QApplication::exec();
    if (code != 0)
        return Err(Error("o laço de eventos terminou com o código " + std::to_string(code)));
    return Ok();
}

}  // namespace tarnvik::ui::app
