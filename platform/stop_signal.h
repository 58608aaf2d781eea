// The flag a stop signal sets: Ctrl-C, SIGHUP or SIGTERM while the
// terminal is open (the terminal installs the handler and restores the old
// ones when it closes).  A handler only sets the flag; the key loop and
// any wait elsewhere (a printer that takes nothing) look at it and end as
// at a key.  Kept apart from the terminal so that what only looks at the
// flag (printing) needs nothing of ncurses.
#pragma once

// The signal handler: sets the flag, and nothing else (async-signal-safe).
extern "C" void olvd_request_stop(int signal_number);

namespace olvd {

// Whether a stop signal has come since the flag was last cleared.
bool stop_signal_received();
// Clears the flag (the terminal, as it opens).
void clear_stop_request();

}  // namespace olvd
