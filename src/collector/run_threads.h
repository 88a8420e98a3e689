#pragma once
// The threads a run starts (watchdog, stream readers) run detached: nothing waits for them, and
// each ends on its own once its run is over. This counts them, so that a test can wait until
// every one has ended before it drops the state they use, and gives each body one place that
// catches what it throws.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"

namespace tavrin {

// Starts `body` on a detached thread. Fails with the system's text when no thread can be made.
// An exception escaping `body` is caught and written to standard error with `name`.
Status start_run_thread(std::string name, std::function<void()> body);

// True when no run thread is left within the time-out.
bool wait_for_run_threads(std::chrono::milliseconds timeout);

}  // namespace tavrin
