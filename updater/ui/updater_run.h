// The Updater's run: its window from the first event to its teardown, with
// SIGINT and SIGTERM acting as the Cancel button. A signal handler only
// writes a byte into a pipe; the window's thread reads it through a socket
// notifier. The notifier ends before the window is taken down, so a signal
// that comes while the window goes away (its worker aborted, an install
// finished or undone by the journal, the log closed) is noted and left:
// the teardown is already the cancel.
#pragma once

#include <string>
#include <vector>

namespace tarvik::updater_ui {

// From now on SIGINT and SIGTERM are only noted; false when no pipe could
// be made (the signals keep their default action). Call it once, before
// the application object exists, so that no signal is lost or fatal while
// the program starts.
bool CatchCancelSignals();

// Runs the window for `parameters` (the command line after the program's
// name) until it closes, then takes it down and waits for its worker. The
// application object must exist. Returns the program's exit status.
int RunUpdaterWindow(std::vector<std::string> parameters);

}  // namespace tarvik::updater_ui
