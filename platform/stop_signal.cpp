/*
 * A stop request stays set, however often read, until cleared.
 */
#include "platform/stop_signal.h"

#include <csignal>

namespace {

// Volatile, so that polling loops reread it.
volatile std::sig_atomic_t stop_requested = 0;

}  // namespace

extern "C" void olvd_request_stop(int) { stop_requested = 1; }

namespace olvd {

bool stop_signal_received() { return stop_requested != 0; }

void clear_stop_request() { stop_requested = 0; }

}  // namespace olvd
