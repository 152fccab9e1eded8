#pragma once

#include <functional>

namespace zelk {

// Starts a detached worker thread. False when the system refuses a new thread.
bool start_worker(std::function<void()> body);

}  // namespace zelk
