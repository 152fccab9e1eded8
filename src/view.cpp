/*
 * Turns AppState into an owned View and sends it to the page. build_view copies what it needs
 * while holding the store lock, with the session lock and then the problem lock nested inside it.
 * It releases the store lock before any template is read or any code or name is made. send_view
 * passes the result through view_json and emits it as "state-changed", dropping any exception so
 * that the caller never sees a failure.
 */
#include "view.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "colour.h"
#include "colour_names.h"
#include "format_template.h"
#include "platform/desktop.h"
#include "tray.h"

namespace zelk {

namespace {

// A session outranks a sign-in in progress: has_session true with signing_in true still gives
// "signedIn".
std::string_view account_state_text(bool has_session, bool signing_in) {
    if (has_session) {
        return "signedIn";
    }
    return signing_in ? "signingIn" : "signedOut";
}

}  // namespace

View build_view(AppState& state) {
    View view;
    view.shortcut = std::string(SHORTCUT);

    struct Picked {
        std::uint64_t id;
        Rgb color;
        std::uint64_t picked_at;
    };
    std::vector<Picked> picked;

    // Only copies under the locks; the codes and names are made after they are released, so
    // that a pick waiting for the store lock never waits for them.
    std::unique_lock store_guard(state.store_lock);
    const Store& store = state.store;
    view.format = store.format;
    view.shortcut_ok = state.shortcut_ok;
    view.shortcut_offered = state.shortcut_offered;
    view.tray_shown = state.tray_shown.load();
    // The count is taken under the store lock, so it matches the history copied below. It reaches
    // the page only while a session exists.
    std::uint64_t unsynced = 0;
    for (const Entry& entry : store.history) {
        if (!entry.synced) {
            ++unsynced;
        }
    }

    {
        // Held inside the store lock so that the footer and the history come from the same moment.
        // The problem lock is nested inside this one in turn.
        std::lock_guard session_guard(state.session_lock);
        const bool has_session = state.session.has_value();
        view.account.state = account_state_text(has_session, state.signing_in.load());
        view.account.email = has_session ? state.session->email : std::string();
        // Signed out or signing in, the footer shows 0 waiting even when unsynced entries exist.
        view.account.waiting = has_session ? unsynced : 0;
        {
            std::lock_guard problem_guard(state.problem_lock);
            view.account.problem = state.problem;
            view.pick_problem = state.pick_problem;
        }
    }

    // A copy, because the templates are read only after the store lock is released.
    std::vector<OwnFormat> own_formats = store.own_formats;
    const std::optional<std::uint64_t> own_choice = store.own_format;

    picked.reserve(store.history.size());
    for (const Entry& entry : store.history) {
        picked.push_back(Picked{entry.id, entry.color, entry.picked_at});
    }
    // From here on only the local copies are used; `store` must not be read again.
    store_guard.unlock();

    // A chosen format whose template cannot be read is no choice: the pick copies the other.
    std::optional<FormatTemplate> chosen;
    for (OwnFormat& format : own_formats) {
        TemplateReading reading = read_template(format.text);
        // A chosen id whose template fails to read sets neither `chosen` nor view.own_format.
        // Every history item's `own` then stays empty, as if no format were chosen.
        if (reading.format && own_choice == format.id) {
            chosen = reading.format;
            view.own_format = format.id;
        }
        // Name and text are moved out of the local copy, not the store's vectors.
        view.own_formats.push_back(OwnFormatView{
            .id = format.id,
            .name = std::move(format.name),
            .text = std::move(format.text),
            .sample = reading.format ? format_colour(*reading.format, SAMPLE_COLOUR) : "",
            .error = reading.format ? std::nullopt : std::optional(std::move(reading.error)),
        });
    }

    view.history.reserve(picked.size());
    // Each entry's codes and name are made here, outside every lock, once per history entry.
    for (const Picked& entry : picked) {
        const ColourName name = colour_name(entry.color);
        view.history.push_back(HistoryItem{
            .id = entry.id,
            .hex = hex_code(entry.color),
            .rgb = rgb_code(entry.color),
            .hsl = hsl_code(entry.color),
            .picked_at = entry.picked_at,
            .oklch = oklch_code(entry.color),
            .name = std::string(name.name),
            .name_exact = name.exact,
            .own = chosen ? std::optional(format_colour(*chosen, entry.color)) : std::nullopt,
        });
    }
    return view;
}

void send_view(const App& app) {
    try {
        std::string json = view_json(build_view(*app.state));
        app.desktop->emit("state-changed", std::move(json));
    } catch (const std::exception&) {
        // Out of memory or a desktop that cannot deliver: the page keeps its last View.
    }
}

}  // namespace zelk
