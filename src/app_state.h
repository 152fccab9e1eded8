#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account_services.h"
#include "active_session.h"
#include "store.h"

namespace zelk {

class Desktop;

// The one process-wide state. Lock order: sync_lock, then account_lock, then store_lock, then
// session_lock, then problem_lock. Every lock but sync_lock and account_lock is held only to
// copy or change values.
struct AppState {
    std::mutex store_lock;
    Store store;

    std::mutex session_lock;
    std::optional<ActiveSession> session;

    std::mutex problem_lock;
    std::optional<std::string> problem;
    // Why the last pick failed, until a pick succeeds (guarded by problem_lock).
    std::optional<std::string> pick_problem;

    // Held for a whole upload run so runs never overlap; guards no data.
    std::mutex sync_lock;

    // Held while the account changes hands (a sign-in taking effect, a sign-out, a session
    // ended or refreshed), across the password-store calls of that change but never across a
    // network request, so that each change happens whole between two others.
    std::mutex account_lock;
    // Advanced by every sign-in and every end of a session (guarded by account_lock). Work
    // that went to the network remembers it and, when it comes back to a different one,
    // applies nothing: what it learnt is about a session that is gone.
    std::uint64_t account_generation = 0;

    std::atomic<bool> signing_in{false};
    std::atomic<bool> sign_in_cancelled{false};
    std::atomic<bool> picking{false};
    // False while the desktop has no tray to show the icon in (no StatusNotifier host on a
    // Wayland desktop): the page then says how to get one and how to quit without it.
    std::atomic<bool> tray_shown{true};

    // Written once before the state is shared, then only read. `shortcut_offered` is false
    // where the desktop gives apps no system-wide shortcut (so no other program holds it).
    bool shortcut_ok = false;
    bool shortcut_offered = true;
};

// The application handle: a cheap copyable reference given to every handler and worker.
struct App {
    std::shared_ptr<AppState> state;
    Desktop* desktop = nullptr;
    // Shared, so that a detached worker keeps what it talks to alive.
    std::shared_ptr<const AccountServices> account;
};

}  // namespace zelk
