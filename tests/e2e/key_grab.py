#!/usr/bin/env python3
"""Another program that holds a global shortcut: a small X client that grabs a key with
modifiers on the root window, as any program with a system-wide shortcut does, and reports
on standard output "grabbed" (or "refused" and exit 1 when someone else holds it) and then
one line per "press" and "release" of the combination it receives.

    key_grab.py c alt+shift

Runs until it is stopped. Only the standard library: Xlib through ctypes. `KeyGrab` runs it
on a Desktop of the harness."""

from __future__ import annotations

import ctypes
import sys
from pathlib import Path

SHIFT, LOCK, CONTROL, MOD1, MOD2 = 1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 4
MODIFIERS = {"shift": SHIFT, "ctrl": CONTROL, "alt": MOD1}
# A grab is for exact modifiers; Caps Lock and Num Lock must not hide a press.
IGNORED = [0, LOCK, MOD2, LOCK | MOD2]
KEY_PRESS, KEY_RELEASE = 2, 3
GRAB_MODE_ASYNC = 1
BAD_ACCESS = 10


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))


def say(line: str) -> None:
    print(line, flush=True)


def main() -> int:
    key, combination = sys.argv[1], sys.argv[2]
    modifiers = 0
    for name in combination.split("+"):
        modifiers |= MODIFIERS[name]

    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XSetErrorHandler.argtypes = [ERROR_HANDLER]

    display = x.XOpenDisplay(None)
    if not display:
        say("no display")
        return 1
    errors: list[int] = []

    def on_error(_display, event) -> int:
        errors.append(event.contents.error_code)
        return 0
    handler = ERROR_HANDLER(on_error)
    x.XSetErrorHandler(handler)

    root = x.XDefaultRootWindow(display)
    keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(key.encode()))
    for extra in IGNORED:
        x.XGrabKey(display, keycode, modifiers | extra, root, 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    x.XSync(display, 0)
    if BAD_ACCESS in errors:
        say("refused")
        return 1
    say("grabbed")

    event = XEvent()
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        if event.type == KEY_PRESS:
            say("press")
        elif event.type == KEY_RELEASE:
            say("release")


class KeyGrab:
    """The grabbing client on a Desktop, stopped with it; waits until the key is held."""

    def __init__(self, desk, key: str, combination: str):
        from harness import Failure, wait_until
        assert desk.folder is not None
        self.log_path = desk.folder / "logs" / "key-grab.out"
        self.process = desk.spawn("key-grab", [sys.executable, str(Path(__file__).resolve()),
                                               key, combination],
                                  stdout=open(self.log_path, "ab"))

        def settled() -> str | None:
            lines = self.lines()
            if lines:
                return lines[0]
            if self.process.poll() is not None:
                raise Failure(f"the key grab ended with {self.process.returncode}")
            return None
        first = wait_until(f"the grab of {combination}+{key}", settled, timeout=20)
        if first != "grabbed":
            raise Failure(f"the key grab says {first!r}")

    def lines(self) -> list[str]:
        try:
            return self.log_path.read_text().splitlines()
        except OSError:
            return []

    def presses(self) -> int:
        return self.lines().count("press")


if __name__ == "__main__":
    sys.exit(main())
