#pragma once
// SIGTERM (a logout, `kill`, a service manager), SIGINT (Ctrl+C in a terminal) and SIGHUP
// (the terminal went away) end the application as closing its window does: the draft and
// the chat's rows are written first (the window's close waits for them, bounded). The
// signals are caught from early in start-up; one that comes before the window exists is
// kept until the window can close.

namespace tarnvik::desktop {

// Installs the handler of the three signals (once). Whether it could be installed for all;
// a signal without it ends the process at once, as the system would.
bool catch_termination_signal();

// With the toolkit running (a QApplication exists, the main window's or the fatal error's):
// a signal that came or comes closes the application's windows on the GUI thread.
void close_windows_on_termination();

}  // namespace tarnvik::desktop
