#pragma once

#include <string>

#include "app_state.h"
#include "view_model.h"

namespace zelk {

// The colour whose code each format of one's own shows as its sample in the editor.
inline constexpr Rgb SAMPLE_COLOUR{10, 27, 255};

// The View of the state as it is now, read under the store, session and problem locks (the
// codes and names of the entries are made after they are released).
View build_view(AppState& state);

// Builds, serialises and sends the View as "state-changed"; never fails, never logs.
void send_view(const App& app);

}  // namespace zelk
