#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace zelk::win32 {

// Work handed to the UI thread from any thread. The work itself stays inside the process: the
// window message that wakes the UI thread carries nothing, so a message posted by another
// program (any program on the desktop may post to our windows) finds either our own work or
// nothing to do.
class UiQueue {
  public:
    // What push() asks of its caller.
    enum class Push {
        wake,     // queued; the UI thread must be woken (post the wake message)
        queued,   // queued; a wake is already on its way
        refused,  // closed: the UI thread is gone and nothing will run the task
    };

    Push push(std::function<void()> task);
    // The wake message could not be posted: the next push tries again. The tasks stay queued.
    void wake_lost();
    // Everything queued, in order, and the queue left empty; on the UI thread when the wake
    // message arrives. Nothing when the message did not come from us.
    std::deque<std::function<void()>> take_all();
    // The UI thread's window is gone: later pushes are refused, queued tasks dropped.
    void close();

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wake_pending_ = false;
    bool closed_ = false;
};

}  // namespace zelk::win32
