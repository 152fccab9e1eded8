#include "trace.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelk::gtk {

bool tracing() {
    static const bool on = [] {
        const char* value = std::getenv("ZELK_TRACE");
        return value != nullptr && *value != '\0';
    }();
    return on;
}

void trace(std::string_view what) {
    if (!tracing()) {
        return;
    }
    // Milliseconds of CLOCK_MONOTONIC, the clock a launcher compares against.
    const gint64 us = g_get_monotonic_time();
    std::string line =
        "zelk-trace " + std::to_string(us / 1000) + "." + std::to_string((us % 1000) / 100) + " ";
    line += what;
    line += '\n';
    // One write per line, so lines of different threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zelk::gtk
