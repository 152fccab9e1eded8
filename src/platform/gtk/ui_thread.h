#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace zelk::gtk {

// GTK and WebKit are only ever touched on the UI thread, the one that runs main().
void mark_ui_thread();
bool on_ui_thread();

// Runs `task` on the UI thread: at once when called there, else queued to the event loop.
// Returns without waiting.
void post_to_ui(std::function<void()> task);

// Runs `task` on the UI thread and hands back its result. On the UI thread it runs inline;
// a worker waits until the event loop has run it. The UI thread never waits for a worker, so
// this cannot deadlock.
template <class Task>
auto call_on_ui(Task task) -> decltype(task()) {
    using Result = decltype(task());
    if (on_ui_thread()) {
        return task();
    }
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    post_to_ui([&] {
        Result value = task();
        std::lock_guard lock(mutex);
        result.emplace(std::move(value));
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
}

}  // namespace zelk::gtk
