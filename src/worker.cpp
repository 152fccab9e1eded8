#include "worker.h"

#include <system_error>
#include <thread>

namespace zelk {

bool start_worker(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace zelk
