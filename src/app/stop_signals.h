#pragma once
// The signals that stop a run cleanly (stopSignals: SIGINT, SIGTERM,
// SIGHUP).
//
// The handler only records the first signal in the stop request; the run
// polls it at node boundaries and while the deck is read, and leaves by
// its one exit path. A second signal while the run is stopping ends the
// process at once, by that signal's default action.

#include "core/run_interrupted.h"

namespace cokmap {

// Installs the handler for the three signals, except for those the process
// was started with ignored (nohup, a background job), which stay ignored.
// Returns the request, which lives as long as the process. Idempotent.
const StopRequest& installStopSignals();

}  // namespace cokmap
