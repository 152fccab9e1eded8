#include "pick.h"

#include <iostream>
#include <mutex>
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
    const LoupeOutcome outcome = app.desktop->run_loupe();
    app.state->picking.exchange(false);
    if (outcome.end == LoupeEnd::cancelled) {
        return;  // no trace anywhere
    }
    if (outcome.end == LoupeEnd::failed) {
        // The user asked and nothing opened: say why, on the page and, since the window may
        // well be hidden, beside whatever they are doing. The history stays as it is.
        {
            std::lock_guard lock(app.state->problem_lock);
            app.state->pick_problem = outcome.failure;
        }
        send_view(app);
        app.desktop->notify(std::string(PICK_FAILED_SUMMARY), outcome.failure);
        return;
    }
    const Rgb rgb = outcome.colour;

    std::string code;
    {
        std::lock_guard lock(app.state->store_lock);
        Store& store = app.state->store;
        if (auto added = add_entry(store, rgb); !added) {
            // Without a uid the entry could never be uploaded or told apart online.
            report("could not record the pick: ", added.error());
            return;
        }
        if (auto saved = save_store(store); !saved) {
            report("could not save history: ", saved.error());
        }
        // The format of this moment, also when the page changed it while the loupe was open.
        code = copied_code(store, rgb);
    }
    {
        std::lock_guard lock(app.state->problem_lock);
        app.state->pick_problem.reset();  // picking works again
    }

    if (auto copied = app.desktop->write_clipboard(code); !copied) {
        report("could not copy to the clipboard: ", copied.error());
    }
    send_view(app);
    // Every recorded pick gets an upload run; it decides itself whether there is work.
    start_worker([app] { sync_picks(app); });
}

}  // namespace zelk
