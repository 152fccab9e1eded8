#include "pick.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "colour.h"
#include "platform/desktop.h"
#include "store.h"
#include "upload.h"
#include "view.h"
#include "worker.h"

namespace zelk {

namespace {

// One whole line per write, so lines of threads that fail at once do not interleave.
void report(std::string_view prefix, std::string_view text) {
    std::string line(prefix);
    line += text;
    line += '\n';
    std::cerr << line << std::flush;
}

}  // namespace

void start_pick(const App& app) {
    if (app.state->picking.exchange(true)) {
        return;  // a loupe is open: the request is dropped, not queued
    }
    if (!start_worker([app] { run_pick(app); })) {
        // No thread, no loupe: the next request must be able to try again.
        app.state->picking.exchange(false);
    }
}

void run_pick(const App& app) {
    const std::optional<Rgb> rgb = app.desktop->run_loupe();
    app.state->picking.exchange(false);
    if (!rgb) {
        return;  // cancelled: no trace anywhere
    }

    std::string code;
    {
        std::lock_guard lock(app.state->store_lock);
        Store& store = app.state->store;
        if (auto added = add_entry(store, *rgb); !added) {
            // Without a uid the entry could never be uploaded or told apart online.
            report("could not record the pick: ", added.error());
            return;
        }
        if (auto saved = save_store(store); !saved) {
            report("could not save history: ", saved.error());
        }
        // The format of this moment, also when the page changed it while the loupe was open.
        code = copied_code(store, *rgb);
    }

    if (auto copied = app.desktop->write_clipboard(code); !copied) {
        report("could not copy to the clipboard: ", copied.error());
    }
    send_view(app);
    // Every recorded pick gets an upload run; it decides itself whether there is work.
    start_worker([app] { sync_picks(app); });
}

}  // namespace zelk
