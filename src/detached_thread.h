#pragma once

#include <functional>

namespace zelk {

// Runs `body` on a new thread of its own that nobody joins. False, with `body` not run, when
// the system refuses a new thread.
bool start_detached_thread(std::function<void()> body);

}  // namespace zelk
