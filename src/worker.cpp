#include "worker.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "detached_thread.h"

namespace zelk {

namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

// Never destroyed: a worker may still end while the process exits.
Running& running() {
    static Running* const instance = new Running;
    return *instance;
}

void worker_ended() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    --r.count;
    r.ended.notify_all();
}

}  // namespace

bool start_worker(std::function<void()> body) {
    {
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    const bool started = start_detached_thread([body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what it captured goes before the worker counts as ended
        worker_ended();
    });
    if (!started) {
        worker_ended();
    }
    return started;
}

bool wait_for_workers(std::chrono::milliseconds limit) {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, limit, [&] { return r.count == 0; });
}

}  // namespace zelk
