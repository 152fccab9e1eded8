#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"

namespace zelk {

struct HistoryItem {
    std::uint64_t id = 0;
    std::string hex;
    std::string rgb;
    std::string hsl;
    std::uint64_t picked_at = 0;
};

struct AccountView {
    std::string state;  // "signedOut", "signingIn", "signedIn"
    std::string email;
    std::uint64_t waiting = 0;
    std::optional<std::string> problem;
};

// An owned snapshot of what the page shows; holds no reference into AppState.
struct View {
    Format format = Format::hex;
    std::string shortcut;
    bool shortcut_ok = false;
    AccountView account;
    std::vector<HistoryItem> history;
};

View build_view(AppState& state);
std::string view_json(const View& view);

// Builds, serialises and sends the View as "state-changed"; never fails, never logs.
void send_view(const App& app);

}  // namespace zelk
