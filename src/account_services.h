#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "zelk_cloud/callback_listener.h"
#include "zelk_cloud/config.h"
#include "zelk_cloud/entry_store.h"

namespace zelk {

// How long a sign-in waits for the browser's callback, counted from opening the browser.
inline constexpr std::chrono::seconds SIGN_IN_TIME_LIMIT{300};

// What the account code talks to: the provider's and the colours API's addresses, the
// password store that keeps the session, and the loopback listener's port and patience.
// Production uses the values of the build and the password store its desktop supplies; tests
// point them at 127.0.0.1 and an in-memory store.
struct AccountServices {
    CloudConfig cloud;
    std::shared_ptr<EntryStore> secrets;
    // Must be the port of cloud.redirect_uri.
    std::uint16_t loopback_port = LOOPBACK_PORT;
    std::chrono::steady_clock::duration sign_in_time_limit = SIGN_IN_TIME_LIMIT;
};

}  // namespace zelk
