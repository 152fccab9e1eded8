#include "platform/win32/ui_queue.h"

#include <utility>

namespace zelk::win32 {

UiQueue::Push UiQueue::push(std::function<void()> task) {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        return Push::refused;
    }
    tasks_.push_back(std::move(task));
    if (wake_pending_) {
        return Push::queued;
    }
    wake_pending_ = true;
    return Push::wake;
}

void UiQueue::wake_lost() {
    const std::lock_guard lock(mutex_);
    wake_pending_ = false;
}

std::deque<std::function<void()>> UiQueue::take_all() {
    const std::lock_guard lock(mutex_);
    // Cleared before the tasks run: a task queued while they run needs a wake of its own.
    wake_pending_ = false;
    return std::exchange(tasks_, {});
}

void UiQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        dropped = std::exchange(tasks_, {});
    }
    // Destroyed outside the lock: a task's captures may push again as they go.
}

}  // namespace zelk::win32
