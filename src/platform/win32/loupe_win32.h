#pragma once

#include <optional>

#include "colour.h"

namespace zelk::win32 {

// The loupe on Win32: a non-activating topmost window that follows the pointer, low-level
// mouse and keyboard hooks that take the left and right button, Escape, the arrows (which move
// the pointer by one pixel, ten with Shift), Enter and Space, all on the calling thread, which
// must have no windows and no message loop of its own. Returns the colour under the left press
// or under the pointer at Enter or Space, or nothing after a right click, Escape or a loupe
// that could not be set up.
std::optional<Rgb> run_loupe();

}  // namespace zelk::win32
