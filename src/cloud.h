#pragma once

#include "app_state.h"

namespace zelk {

// One upload run of the waiting picks, on the calling worker thread.
void sync_picks(const App& app);

}  // namespace zelk
