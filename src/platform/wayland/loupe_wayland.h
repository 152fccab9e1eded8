#pragma once

// The loupe on Wayland, where a client can neither read the screen nor take the pointer: the
// screenshot portal freezes the desktop in an image, and our own loupe runs over that image in
// a full-screen window on each monitor. It is the loupe of every desktop (loupe.h): the same
// 15 × 15 magnifier, frames, HEX label and placement beside the pointer, with the cell taken from
// the output's scale; a left click picks the image pixel under it, a right click or Escape
// cancels. The arrow keys move the sampled pixel within the image (one pixel, ten with Shift),
// as no program may move the pointer, and Enter or Space picks it. When the desktop refuses the
// screenshot or it fails, the desktop's own picker (the portal's PickColor) picks instead; when
// that fails too, or the desktop has no portal or no screenshot at all, the pick has failed and
// says why.
//
// A compositor hands the clipboard only to a client that the user has just dealt with (a
// recent input event, the keyboard focus). So a pick that found a colour leaves a window of
// ours up and focused: the frozen image itself, or, around the desktop's picker, an invisible
// window that takes the focus before the picker opens and gets it back after. The clipboard
// write that follows the pick closes it (end_pick_hold), and it closes by itself after a short
// while when no write comes.

#include "loupe_outcome.h"

namespace zelk::wayland {

// Runs one pick from the picker thread and returns its colour; cancelled when the user
// cancelled it, in the loupe or in the desktop's picker; failed, with why and what would help,
// when neither a screenshot nor the desktop's picker could be had. The windows live on the UI
// thread.
LoupeOutcome run_loupe_wayland();

// On the UI thread: closes what the last pick left up for the clipboard; nothing when there is
// nothing.
void end_pick_hold();

}  // namespace zelk::wayland
