#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zelk {

// One running copy per user and desktop session. Two copies would each hold their own history
// in memory and each save would replace the other's picks, so the first copy to start owns the
// application's identity and every later start hands over to it: it asks the first copy to
// show, un-minimise and focus its main window, exactly as "Show history" does, and ends with
// status 0 before it has made a window, a tray icon or a shortcut, and before it has read or
// written the state file or the password store.
//
// Each desktop implements claim_app_identity for its system:
//   Linux    the session bus name "app.zelk.colorzelk", owned the way GApplication owns it, and
//            its Activate method; without a session bus, a lock on a file in the user's runtime
//            folder and a Unix socket beside it that a later start connects to.
//   Windows  a mutex in a private namespace bound to the user's SID and a message that the
//            first copy's hidden window answers.
// The identity goes with the process in every case, so a copy that crashed or was killed never
// blocks the next start.

// Held by the first copy for as long as it runs.
class AppIdentity {
  public:
    virtual ~AppIdentity() = default;
};

enum class Copy {
    first,  // this copy owns the identity (or could not claim it, see `note`) and runs
    later,  // another copy runs and has been asked to show its main window; this one ends
};

struct InstanceClaim {
    Copy copy = Copy::first;
    // The first copy's hold on the identity; keep it until the process ends. Empty in a later
    // copy, and in a first copy that could not claim the identity at all.
    std::unique_ptr<AppIdentity> identity;
    // Why a first copy runs without the identity, for standard error; empty when it holds it.
    std::string note;
};

// Claims the identity on the UI thread, after the display is open and before the main window is
// made. In the first copy `on_started_again` runs on the UI thread, from the event loop, each
// time a later start asks for the window. The error says why another copy that holds the
// identity could not be asked; the program then ends without starting a second copy.
std::expected<InstanceClaim, std::string> claim_app_identity(
    std::function<void()> on_started_again);

}  // namespace zelk
