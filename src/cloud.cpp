#include "cloud.h"

#include <mutex>
#include <optional>

#include "account.h"
#include "view.h"

namespace zelk {

void sync_picks(const App& app) {
    // Runs queue here and never overlap.
    std::lock_guard run(app.state->sync_lock);

    // An access token comes from the session or from the refresh token in the password store.
    // This build has no account library, so no session exists and none is stored: nothing is
    // sent and the run is done, which clears any problem sentence.
    set_problem(*app.state, std::nullopt);
    send_view(app);
}

}  // namespace zelk
