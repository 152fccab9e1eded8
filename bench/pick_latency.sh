#!/usr/bin/env bash
# Latency of a pick in the real app, on a private X display (Xvfb + openbox + session bus) with
# windows of known colours: from the shortcut press to the loupe window being mapped, and from
# the left click to the clipboard holding the code. Input is sent with XTEST and the results are
# seen as X events (the loupe's MapNotify; the SelectionClear of a clipboard the script owned
# before the click), all from one connection of the script's own, so no process start is in the
# numbers. The app's trace lines split both into their parts. Medians over RUNS (default 10),
# and once more with the keys held for 0.1 s as a hand does (the loupe opens on the press).
# HIDDEN=1: each pick with the window closed, once the hidden app and page have rested (let go
# of their memory); the window is shown again between picks, so each one follows a new rest. A
# build that does not rest picks 2 s after the hide.
#   bench/pick_latency.sh [build-dir]    (default build/bench; needs ZELK_BUILD_APP=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
binary=$build/color-zelk
target=$build/tests/x11/zelk_x11_target
for f in "$binary" "$target"; do
  [ -x "$f" ] || { echo "pick_latency: $f is missing; build with ZELK_BUILD_APP=ON" >&2; exit 1; }
done
export ZELK_X11_TARGET=$PWD/$target
export ZELK_E2E_ARTIFACTS="$PWD/build/artifacts/bench"
HIDDEN=${HIDDEN:-} RUNS=${RUNS:-10} exec python3 - "$binary" <<'PY'
import ctypes
import os
import select
import statistics
import sys
import time

sys.path.insert(0, "tests/e2e")
from colour_targets import SCREEN, STRIPES, Targets, hex_of, pointer_to
from harness import Desktop, Failure, binary_from_argv, check, wait_until

binary = binary_from_argv()
runs = int(os.environ["RUNS"])
hidden = bool(os.environ["HIDDEN"])

MAP_NOTIFY, DESTROY_NOTIFY, SELECTION_CLEAR = 19, 17, 29
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


class Watcher:
    """One X connection: sends keys and clicks with XTEST and timestamps what comes back."""

    def __init__(self, display: str):
        x = self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name, res, args in [
            ("XDefaultRootWindow", ctypes.c_ulong, [ctypes.c_void_p]),
            ("XSelectInput", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]),
            ("XPending", ctypes.c_int, [ctypes.c_void_p]),
            ("XEventsQueued", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
            ("XNextEvent", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p]),
            ("XConnectionNumber", ctypes.c_int, [ctypes.c_void_p]),
            ("XFlush", ctypes.c_int, [ctypes.c_void_p]),
            ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
            ("XStringToKeysym", ctypes.c_ulong, [ctypes.c_char_p]),
            ("XKeysymToKeycode", ctypes.c_ubyte, [ctypes.c_void_p, ctypes.c_ulong]),
            ("XInternAtom", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
            ("XCreateSimpleWindow", ctypes.c_ulong,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]),
            ("XSetSelectionOwner", ctypes.c_int,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]),
            ("XGetSelectionOwner", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_ulong]),
            ("XGetClassHint", ctypes.c_int,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]),
            ("XFree", ctypes.c_int, [ctypes.c_void_p]),
            ("XCloseDisplay", ctypes.c_int, [ctypes.c_void_p]),
        ]:
            getattr(x, name).restype = res
            getattr(x, name).argtypes = args
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        # An X error (a window gone before it was asked about) must not end the script.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.on_error = handler_type(lambda display, error: 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        x.XSetErrorHandler(self.on_error)
        self.d = x.XOpenDisplay(display.encode())
        check(self.d, f"cannot open {display}")
        self.root = x.XDefaultRootWindow(self.d)
        x.XSelectInput(self.d, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.clipboard = x.XInternAtom(self.d, b"CLIPBOARD", 0)
        self.own = x.XCreateSimpleWindow(self.d, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.fd = x.XConnectionNumber(self.d)
        self.event = (ctypes.c_long * 24)()
        self.seen: list[tuple[int, int, float]] = []
        self.keys = [x.XKeysymToKeycode(self.d, x.XStringToKeysym(k))
                     for k in (b"Alt_L", b"Shift_L", b"c")]
        x.XSync(self.d, 0)

    def close(self) -> None:
        self.x.XCloseDisplay(self.d)

    def take_clipboard(self) -> None:
        """Owns the clipboard, so that the app taking it is an event here."""
        self.x.XSetSelectionOwner(self.d, self.clipboard, self.own, 0)
        self.x.XSync(self.d, 0)
        check(self.x.XGetSelectionOwner(self.d, self.clipboard) == self.own,
              "could not own the clipboard")

    def press_shortcut(self) -> float:
        """Alt+Shift+C pressed (and held until release_shortcut)."""
        t = time.monotonic()
        for code in self.keys:
            self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.x.XFlush(self.d)
        return t

    def release_shortcut(self) -> None:
        for code in reversed(self.keys):
            self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x.XFlush(self.d)

    def click(self) -> float:
        t = time.monotonic()
        self.xtst.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XFlush(self.d)
        return t

    def mark(self) -> int:
        return len(self.seen)

    def wait(self, what: str, since: int, wanted, timeout: float = 30.0):
        """The first event from the `since`-th on for which `wanted(type, window)` is true:
        its window and the time it was read."""
        deadline = time.monotonic() + timeout
        while True:
            while self.x.XPending(self.d) > 0:
                self.x.XNextEvent(self.d, self.event)
                # type, then serial, send_event, display, event window, window
                self.seen.append((self.event[0] & 0xFFFFFFFF, self.event[5], time.monotonic()))
            for kind, window, at in self.seen[since:]:
                if wanted(kind, window):
                    return window, at
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"timed out waiting for {what}")
            # Asking about a window (is_loupe) may have read more events off the connection
            # into Xlib's queue, where the socket no longer shows them.
            if self.x.XEventsQueued(self.d, 0) == 0:
                select.select([self.fd], [], [], left)

    def is_loupe(self, window: int) -> bool:
        hint = XClassHint()
        if not self.x.XGetClassHint(self.d, window, ctypes.byref(hint)):
            return False
        name = ctypes.string_at(hint.res_class) if hint.res_class else b""
        for text in (hint.res_name, hint.res_class):
            if text:
                self.x.XFree(text)
        return name == b"ColorZelkLoupe"


def med(values):
    return statistics.median(values)


with Desktop("pick-latency", tray=False, screen=SCREEN) as desk:
    app = desk.start_app(binary)
    window = app.main_window()
    app.wait_painted()
    desk.xdotool("windowmove", "--sync", window, 1000, 150)
    Targets(desk)
    watcher = Watcher(desk.display)
    rows, held = [], []
    resting = None  # whether the build rests while hidden, once seen
    try:
        for run in range(2 * runs):
            # The keys released at once, then held for 0.1 s; each run on another stripe.
            hold = 0.0 if run < runs else 0.1
            stripe = run % len(STRIPES)
            x, y = 150 + stripe * 100, 250
            if hidden:
                rests = len(app.trace("app-rest"))
                desk.close_window(window)
                wait_until("the window hidden", lambda: not desk.viewable(window), timeout=15)
                # As long as a rest takes, so that a build that does not rest is measured alike.
                time.sleep(2)
                if resting is not False:
                    try:
                        app.wait_trace("app-rest", count=rests + 1,
                                       timeout=60 if resting else 10)
                        app.wait_trace("page-rest", count=rests + 1)
                        resting = True
                    except Failure:
                        if resting:
                            raise
                        resting = False  # a build from before the rest
            pointer_to(desk, x, y)
            watcher.take_clipboard()
            presses = len(app.trace_times("shortcut pressed"))
            since = watcher.mark()
            # Keys released at once (as xdotool's key does), or held 0.1 s as a hand does: the
            # map is read while they are still down.
            t_key = watcher.press_shortcut()
            if hold == 0:
                watcher.release_shortcut()
            loupe, t_mapped = watcher.wait(
                "the loupe mapped", since,
                lambda kind, window: kind == MAP_NOTIFY and watcher.is_loupe(window))
            if hold > 0:
                time.sleep(max(0.0, t_key + hold - time.monotonic()))
                watcher.release_shortcut()
            app.wait_trace("shortcut pressed", count=presses + 1)
            t_handler = app.trace_times("shortcut pressed")[-1] / 1000
            t_start = app.trace_times("loupe-start")[-1] / 1000
            # The first frame is drawn in the same flush as the map; give it a few ticks.
            time.sleep(0.1)
            ends = len(app.trace_times("loupe-end"))
            since = watcher.mark()
            t_click = watcher.click()
            _, t_clip = watcher.wait("the clipboard taken by the app", since,
                                     lambda kind, window: kind == SELECTION_CLEAR)
            watcher.wait("the loupe destroyed", since,
                         lambda kind, window: kind == DESTROY_NOTIFY and window == loupe)
            app.wait_trace("loupe-end", count=ends + 1)
            t_end = app.trace_times("loupe-end")[-1] / 1000
            want = hex_of(STRIPES[stripe])
            check(app.trace("loupe-end")[-1] == f"loupe-end {want}", "picked the wrong colour")
            wait_until(f"{want} on the clipboard", lambda: desk.clipboard() == want, timeout=15)
            if hidden:
                check(not desk.viewable(window), "the pick showed the window")
                desk.start_app(binary, name=f"again{run}").wait_exit()  # shows the window
                wait_until("the window shown", lambda: desk.viewable(window), timeout=15)
            if hold > 0:
                held.append(t_mapped - t_key)
                continue
            rows.append({
                "press to mapped": t_mapped - t_key,
                "  press to shortcut handler": t_handler - t_key,
                "  handler to loupe thread": t_start - t_handler,
                "  loupe thread to mapped": t_mapped - t_start,
                "click to clipboard": t_clip - t_click,
                "  click to loupe closed": t_end - t_click,
                "  loupe closed to clipboard": t_clip - t_end,
            })
    finally:
        watcher.close()
    print(f"binary: {binary}; {runs} picks, 1920x1080 Xvfb, openbox"
          f"{'; each with the window hidden, after the rest' if hidden else ''}")
    for key in rows[0]:
        values = [r[key] * 1000 for r in rows]
        print(f"{key:<30} median {med(values):7.2f} ms   "
              f"(min {min(values):.2f}, max {max(values):.2f})")
    values = [v * 1000 for v in held]
    print(f"{'keys held 100 ms: to mapped':<30} median {med(values):7.2f} ms   "
          f"(min {min(values):.2f}, max {max(values):.2f})")
PY
