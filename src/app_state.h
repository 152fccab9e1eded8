#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account_services.h"
#include "active_session.h"
#include "store.h"

namespace zelk {

class Desktop;

// The one process-wide state. Lock order: store_lock, then session_lock, then problem_lock;
// sync_lock before any of them. Every lock is held only to copy or change values.
struct AppState {
    std::mutex store_lock;
    Store store;

    std::mutex session_lock;
    std::optional<ActiveSession> session;

    std::mutex problem_lock;
    std::optional<std::string> problem;

    // Held for a whole upload run so runs never overlap; guards no data.
    std::mutex sync_lock;

    std::atomic<bool> signing_in{false};
    std::atomic<bool> sign_in_cancelled{false};
    std::atomic<bool> picking{false};

    // Written once before the state is shared, then only read.
    bool shortcut_ok = false;
};

// The application handle: a cheap copyable reference given to every handler and worker.
struct App {
    std::shared_ptr<AppState> state;
    Desktop* desktop = nullptr;
    // Shared, so that a detached worker keeps what it talks to alive.
    std::shared_ptr<const AccountServices> account;
};

}  // namespace zelk
