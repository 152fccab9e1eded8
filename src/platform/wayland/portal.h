#pragma once

// Calls to the desktop portal (org.freedesktop.portal.Desktop on the session bus) that answer
// through a Request object: the call returns at once and the answer comes later in the
// Request's Response signal, to the caller alone. Each call here subscribes to that signal
// before it calls, then waits for it on the calling thread with a main context of its own, so
// it may run on the picker thread as well as on the UI thread (where the default context does
// not run meanwhile).

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "colour.h"

namespace zelk::wayland {

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// How a request ended: the Response's code (0 done, 1 cancelled by the user, 2 refused or
// failed), or `failed` when there was no answer at all (no portal, no such interface, an
// error reply, no Response within the limit).
enum class PortalEnd { done, cancelled, refused, failed };

// What a call that got no answer lacked: nothing (it was asked, and failed or took too long),
// a session bus, a portal on it, or the interface on the portal.
enum class PortalMissing { nothing, bus, portal, interface };

struct PortalAnswer {
    PortalEnd end = PortalEnd::failed;
    PortalMissing missing = PortalMissing::nothing;
    VariantPtr results;  // the Response's a{sv}; empty unless it came
    std::string detail;  // why it failed, for the trace
};

// The session bus connection the portals are asked on, shared with the rest of the process;
// nothing without a session bus.
GDBusConnection* portal_bus();

// Calls `method` of `interface` on the portal with `parameters` (floating or not; its options
// must carry "handle_token" = `handle_token`) and waits at most `limit` for the Response.
PortalAnswer call_portal(const char* interface, const char* method, GVariant* parameters,
                         const std::string& handle_token, std::chrono::milliseconds limit);

// A token for the next call of this process.
std::string next_portal_token(const char* kind);

// Tells a portal frontend that has the host application registry (1.19.4 and later) who this
// connection is, so that it keeps permissions and shortcuts under the app's id. Must come
// before any other portal call of the connection; older frontends lack it, which is no fault.
void register_with_portal();

// A non-interactive screenshot of the whole desktop; `uri` is where the portal left the image.
struct Screenshot {
    PortalEnd end = PortalEnd::failed;
    std::string uri;
    std::string detail;
    PortalMissing missing = PortalMissing::nothing;
};
Screenshot take_screenshot();

// The desktop's own colour picker.
struct PickedColour {
    PortalEnd end = PortalEnd::failed;
    Rgb colour;
    std::string detail;
    PortalMissing missing = PortalMissing::nothing;
};
PickedColour pick_colour_with_portal();

}  // namespace zelk::wayland
