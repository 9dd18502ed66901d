#pragma once
// SIGTERM (a logout, `kill`, a service manager) ends the application as closing its window
// does: the draft and the chat's rows are written first (the window's close waits for them,
// bounded). The signal is caught from early in start-up; one that comes before the window
// exists is kept until the window can close.

namespace tarnvik::desktop {

// Installs the SIGTERM handler (once). Whether it could be installed; without it a
// SIGTERM ends the process at once, as the system would.
bool catch_termination_signal();

// With the toolkit running (a QApplication exists): a SIGTERM that came or comes closes
// the application's windows on the GUI thread.
void close_windows_on_termination();

}  // namespace tarnvik::desktop
