#pragma once

#include <chrono>
#include <functional>

namespace zelk {

// Starts a detached worker thread. False when the system refuses a new thread.
bool start_worker(std::function<void()> body);

// Waits until every worker started so far has ended, its body and what the body held already
// destroyed, or until `limit` has passed. True when none is left. Whoever returns from it with
// true sees everything the workers did (their end happens before the return).
bool wait_for_workers(std::chrono::milliseconds limit);

}  // namespace zelk
