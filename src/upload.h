#pragma once

#include <chrono>
#include <cstddef>

#include "app_state.h"

namespace zelk {

// An access token with this little time left is not sent; the run refreshes it first.
inline constexpr std::chrono::seconds EXPIRY_MARGIN{60};
// The most entries one request to the colours API carries.
inline constexpr std::size_t UPLOAD_BATCH_LIMIT = 100;

// One upload run of the waiting picks, on the calling worker thread: a usable access token
// (refreshed through the stored session when needed), then the waiting entries oldest first
// in batches, each marked as uploaded once the colours API accepted it. The outcome shows as
// the footer's problem sentence; the View goes out before every batch and at the end. Runs
// never overlap. A run works for the account as it was when the run began: after a sign-out
// meanwhile (and perhaps a new sign-in) it stores, installs, forgets and marks nothing.
void sync_picks(const App& app);

}  // namespace zelk
