#pragma once
// SIGTERM (a logout, `kill`, a service manager), SIGINT (Ctrl+C in a terminal) and SIGHUP
// (the terminal went away) end the application. Before a window exists there is nothing to
// store: the start-up ends at once. Once the toolkit runs they end it as closing the window
// does: the draft and the chat's rows are written first (the window's close waits for them,
// bounded). A signal the process was started with ignored (`nohup`, a background job) stays
// ignored.
#include <functional>

namespace tarnvik::desktop {

// Installs the handler of the three signals (once). Whether it could be installed for every
// signal that was not ignored; a signal without it ends the process at once, as the system
// would.
bool catch_termination_signal();

// Until the toolkit takes the signals over (close_windows_on_termination): a signal logs
// that the start-up ends, runs `before_exit` (what must not be cut half-way), and ends the
// process by that signal. Watched on a thread of its own, so a start-up step that waits (a
// locked keyring's prompt, a database another program holds) does not hold it.
void end_start_up_on_termination(std::function<void()> before_exit);

// With the toolkit running (a QApplication exists, the main window's or the fatal error's):
// a signal that came or comes closes the application's windows on the GUI thread, through
// the closer set by close_on_termination when there is one.
void close_windows_on_termination();

// What a signal does once the window is there (the window's own close for a signal); empty
// puts back closing every window.
void close_on_termination(std::function<void()> close);

}  // namespace tarnvik::desktop
