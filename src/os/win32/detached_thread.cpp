// Detached threads are the system's own here, not the threads library's: with the latter, a
// detached thread that ends while the next one starts can take the newcomer's bookkeeping with
// it, and the new thread then never runs (a loupe that never opens, a worker that never ends).
// The C runtime's own call sets the thread up for the runtime, as CreateThread would not.
#include "detached_thread.h"

#include <windows.h>

#include <process.h>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace zelk {

namespace {

unsigned __stdcall run_body(void* argument) {
    const std::unique_ptr<std::function<void()>> body(
        static_cast<std::function<void()>*>(argument));
    try {
        (*body)();
    } catch (...) {
        // As for std::thread: an exception that leaves a thread's body ends the program.
        std::terminate();
    }
    return 0;
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &run_body, owned.get(), 0, nullptr);
    if (thread == 0) {
        return false;
    }
    owned.release();  // the thread owns it now
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

}  // namespace zelk
