#pragma once
// The application's window: boot, then one loop of message → update → view, title, theme
// and subscriptions, with the tasks that each update returns run on the pools and their
// completions posted back to the GUI thread. Needs a QApplication; no Qt type appears here.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "ui/app/boot.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/screens/chat/close_rows.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kMinWindowWidth = 1024;
inline constexpr int kMinWindowHeight = 700;
// A close (the window's, or a signal's) waits while the chat's rows and the draft are
// being written or tried again, at most this long, with the saving line shown; a large
// answer's row can take seconds on a slow disk. What is still unwritten after the bound is
// said in the window and kept for the next start (chat/close_rows.hpp).
inline constexpr std::chrono::seconds kCloseRowsBound{30};

class AppWindow {
  public:
    // Boots the state from `pool` with `services` (the toolkit's fonts, clipboard and file
    // dialog fill the members left empty), builds the first view and starts the boot tasks.
    explicit AppWindow(std::optional<db::DbPool> pool, state::Services services = {});
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Shows the window at its start size with its minimum size.
    void show();
    // Applies one message as if it had arrived from the loop (GUI thread).
    void dispatch(state::Message m);
    // Delivers the messages queued for the GUI thread now.
    void flush();
    // A termination signal (a logout's SIGTERM, Ctrl+C) asks the window to close: as a close
    // of the window, except that nothing waits for the operator: once the rows are written,
    // or what stayed unwritten is kept (or could not be, which the log says), it closes.
    void close_for_signal();
    // How long a close waits for the rows before it keeps them (kCloseRowsBound; tests
    // shorten it). Read when a close begins.
    void set_close_bound(std::chrono::milliseconds bound) { close_bound_ = bound; }

    // Jobs this window started on the pools that have not finished yet. A restart in the
    // same process waits for none: a job left running reads what the next start set up.
    size_t jobs_running() const { return running_->load(); }

    const state::AppState& state() const { return state_; }
    kit::qt::Host& host() { return *host_; }

  private:
    // Updates the state; the task waits until the batch has been rendered.
    void apply(state::Message m);
    void end_batch();
    void refresh();
    // Whether a close may go through now; otherwise the wait for the chat's rows starts
    // (or goes on) and the close is refused. Once the unwritten rows are kept and said, a
    // second close goes through; one that comes past the bound while they are still being
    // tried or kept goes as soon as they are kept.
    bool close_requested();
    // Closes the window once the rows are written; says what stayed unwritten (and closes
    // when nobody is to read it: a signal asked, or a second close came); else looks again
    // soon.
    void poll_close();
    void run(state::AppTask task);

    state::AppState state_;
    std::unique_ptr<kit::qt::Host> host_;
    std::vector<state::AppTask> pending_tasks_;
    bool dark_ = true;
    std::optional<chat::RowsAtClose> closing_;
    bool may_close_ = false;
    // A close came past the bound: the window goes once the rows are written or their texts
    // kept, without another close (a text that could not be kept is said and waited on).
    bool leave_once_kept_ = false;
    // A signal asked: the window goes once the rows are written or kept, or keeping failed.
    bool signalled_ = false;
    std::chrono::milliseconds close_bound_ = kCloseRowsBound;
    std::shared_ptr<std::atomic<size_t>> running_ = std::make_shared<std::atomic<size_t>>(0);
};

// Runs the window inside the existing QApplication until it is closed. With
// `close_when_shown` the window closes as soon as it is shown (start-up tests). `notice`
// is what start-up could not do, said in the first state's notice. `shown` is given the
// window once it is shown, for as long as the loop runs.
Status run_application(std::optional<db::DbPool> pool, bool close_when_shown,
                       std::optional<StartupNotice> notice = std::nullopt,
                       const std::function<void(AppWindow&)>& shown = {});

}  // namespace tarnvik::ui::app
