#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store.h"

namespace zelk {

// What one loupe did, for the benchmark.
struct LoupeX11Stats {
    std::uint64_t ticks = 0;
    std::chrono::nanoseconds tick_cpu{0};          // the thread's CPU time inside the timed ticks
    std::chrono::nanoseconds until_mapped{0};      // from the call to the window being on screen
    std::chrono::nanoseconds until_mapped_cpu{0};  // the thread's CPU time until then
};

// Runs the loupe on the calling thread, on a display connection of its own ($DISPLAY), and
// returns the colour of the left click, or of Enter or Space at the pointer (the arrow keys move
// the pointer by one pixel, ten with Shift), or nothing after a right click, Escape, or when the
// loupe cannot be set up (no display, the mouse buttons or the pointer held by another client,
// another loupe running in this process). Blocks until then. The process must have called
// XInitThreads before any other Xlib call. Never ends the process on an X error; every path
// releases the grabs, destroys the window and closes the connection.
std::optional<Rgb> run_loupe_x11(LoupeX11Stats* stats = nullptr);

// The system DPI from the text of the Xft.dpi resource: a positive number, rounded; 96 when it
// is not one; at most 960.
int loupe_dpi_from_xft(std::string_view value);

}  // namespace zelk
