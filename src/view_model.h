#pragma once

// What the page is shown, as plain records, and its JSON text: no application state here
// (view.h builds a View from it).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colour.h"

namespace zelk {

struct HistoryItem {
    std::uint64_t id = 0;
    std::string hex;
    std::string rgb;
    std::string hsl;
    std::uint64_t picked_at = 0;
    std::string oklch;
    std::string name;         // the nearest well-known name of the colour
    bool name_exact = false;  // that name's colour is this very one
    // The code in the chosen format of one's own; nothing when none is chosen.
    std::optional<std::string> own;
};

// A format of the user's own as the page's switch and editor show it.
struct OwnFormatView {
    std::uint64_t id = 0;
    std::string name;
    std::string text;    // the template
    std::string sample;  // the code of SAMPLE_COLOUR, empty when the template cannot be read
    std::optional<std::string> error;  // why the template cannot be read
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
    // False where the desktop gives apps no system-wide shortcut at all.
    bool shortcut_offered = true;
    // Why the last pick failed; nothing once a pick succeeded.
    std::optional<std::string> pick_problem;
    // False while the desktop shows no tray icon of the app.
    bool tray_shown = true;
    AccountView account;
    std::vector<HistoryItem> history;
    std::vector<OwnFormatView> own_formats;
    std::optional<std::uint64_t> own_format;  // the chosen one, whose code a pick copies
};

// The View as the page reads it: one compact JSON object. Texts from outside that are not
// UTF-8 reach the page with U+FFFD in place of what is broken.
std::string view_json(const View& view);

}  // namespace zelk
