#pragma once

// No mouse pointer in the screenshot. KDE Plasma draws the pointer into every screenshot, so a
// pick without moving would record the pointer's own colour. There, for the moment of the
// screenshot, a transparent full-screen window of ours lies on each monitor and shows no
// pointer, so the desktop has none to draw. Desktops whose screenshots leave the pointer out
// (GNOME) get no veil: they, like weston, paint a black backdrop under every full-screen window,
// which would then be all their screenshot showed.

namespace zelk::wayland {

// From the picker thread: lays the veil where the desktop's screenshots show the pointer and
// waits until it is ready (the pointer inside it, or a short while after it is on the screen
// when the pointer never enters), a few seconds at most. Nothing elsewhere.
void lay_pointer_veil();

// From any thread: takes the veil away, if there is one.
void lift_pointer_veil();

}  // namespace zelk::wayland
