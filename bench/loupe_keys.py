#!/usr/bin/env python3
"""Key press to loupe redrawn at the new pixel, on X11 (the X11 loupe under a private Xvfb) and
under Wine (the Win32 loupe on a private Xvfb). Prints figures; asserts nothing (the machine is
noisy).

The pointer sits on the last column of a stripe; the arrow keys then go Right, Left, Right, ...
so that every press moves the stripes' edge by one block in the magnifier. A press is sent
through XTEST on a connection of our own and timed from the moment it is flushed to the server
until the screen shows the loupe beside the new pixel with the magnifier's middle row and its
centre frame as they must be for it (the label is drawn in the same pass). Each press is also
released before the next one. The time until the server had the pointer at the new pixel is
printed too: the part of the latency before the loupe's drawing.

  bench/loupe_keys.py [x11|wine|both] [PRESSES]     (default both, 50)

X11 uses zelk_loupe_driver and zelk_x11_target of $ZELK_X11_BUILD (default build/bench, which
`make bench` builds; build/release works too); Wine uses zelk_win32_loupe_runner.exe and
zelk_win32_target.exe of $ZELK_WIN32_BUILD (default build/windows, `make windows`) and the
desktop prefix there.
"""

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "win32"))

CELL = 10  # 96 DPI on both
GAP = 2 * CELL + 7
WIDTH, HEIGHT = 1920, 1080
XK_LEFT, XK_RIGHT, XK_ESCAPE = 0xFF51, 0xFF53, 0xFF1B
ZPIXMAP = 2
LIMIT = 2.0  # seconds to wait for one redraw before counting it as missed


class Input:
    """XTEST key presses and screen reads on a connection of our own."""

    def __init__(self, display):
        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.POINTER(ctypes.c_ulong)] * 2 + [ctypes.POINTER(ctypes.c_int)] * 4 + \
            [ctypes.POINTER(ctypes.c_uint)]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        self.x11, self.xtst = x11, xtst
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XSync(self.display, 0)

    def key(self, keysym, press):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1 if press else 0, 0)
        self.x11.XFlush(self.display)

    def pointer_x(self):
        window = ctypes.c_ulong()
        child = ctypes.c_ulong()
        x, y, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        self.x11.XQueryPointer(self.display, self.root, ctypes.byref(window), ctypes.byref(child),
                               ctypes.byref(x), ctypes.byref(y), ctypes.byref(wx),
                               ctypes.byref(wy), ctypes.byref(mask))
        return x.value

    def row(self, left, top, width):
        """One row of screen pixels as 0xRRGGBB values."""
        image = self.x11.XGetImage(self.display, self.root, left, top, width, 1, 0xFFFFFFFF,
                                   ZPIXMAP)
        if not image:
            return None
        try:
            return [self.x11.XGetPixel(image, x, 0) & 0xFFFFFF for x in range(width)]
        finally:
            self.x11.XDestroyImage(image)


def expected_row(screen_row, row_left, px):
    """The magnifier's middle row for a pointer at column px: the block centres' colours, and
    the inner centre frame's white on its left edge."""
    blocks = [screen_row[px - 7 + c - row_left] for c in range(15)]
    return blocks + [0xFFFFFF]


def drawn_row(inp, px, py):
    left, top = px + GAP, py + GAP
    pixels = inp.row(left, top + 7 * CELL + CELL // 2, 15 * CELL)
    if pixels is None:
        return None
    return [pixels[c * CELL + CELL // 2] for c in range(15)] + [pixels[7 * CELL]]


def measure(inp, px, py, presses):
    """Presses Right and Left in turn from (px, py); the latency of each until the loupe is
    redrawn, and until the pointer had moved, in ms."""
    screen_row = inp.row(px - 20, py, 41)  # before the loupe covers anything near it
    inp.move(px, py)
    deadline = time.monotonic() + 10
    while drawn_row(inp, px, py) != expected_row(screen_row, px - 20, px):
        if time.monotonic() > deadline:
            raise RuntimeError("the loupe did not show at the start point")
        time.sleep(0.01)
    latencies, moves, missed = [], [], 0
    x = px
    for i in range(presses):
        keysym, step = (XK_RIGHT, 1) if i % 2 == 0 else (XK_LEFT, -1)
        x += step
        want = expected_row(screen_row, px - 20, x)
        inp.key(keysym, True)
        sent = time.perf_counter()
        moved = False
        while True:
            if not moved and inp.pointer_x() == x:
                moves.append((time.perf_counter() - sent) * 1000)
                moved = True
            if drawn_row(inp, x, py) == want:
                latencies.append((time.perf_counter() - sent) * 1000)
                break
            if time.perf_counter() - sent > LIMIT:
                missed += 1
                break
        inp.key(keysym, False)
        time.sleep(0.05)  # a human's pace; the next press starts from a settled loupe
    return latencies, moves, missed


def report(name, latencies, moves, missed):
    if not latencies:
        print(f"{name:<6} no redraw seen ({missed} missed)")
        return
    print(f"{name:<6} presses {len(latencies) + missed:3d}  redrawn: median "
          f"{statistics.median(latencies):6.2f} ms  max {max(latencies):6.2f} ms  min "
          f"{min(latencies):5.2f} ms  missed {missed}")
    if moves:
        print(f"{'':<6} pointer moved (seen at or before the redraw): median "
              f"{statistics.median(moves):6.2f} ms  max {max(moves):6.2f} ms")


def run_x11(presses):
    build = Path(os.environ.get("ZELK_X11_BUILD", ROOT / "build" / "bench"))
    driver = build / "tests" / "x11" / "zelk_loupe_driver"
    target = build / "tests" / "x11" / "zelk_x11_target"
    for program in (driver, target):
        if not program.exists():
            sys.exit(f"loupe_keys: {program} is missing; build with ZELK_BUILD_APP=ON")
    processes = []
    with tempfile.TemporaryDirectory() as tmp:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
             "-nolisten", "tcp", "-br", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        processes.append(xvfb)
        inp = None
        try:
            with os.fdopen(read_end) as numbers:
                display = ":" + numbers.readline().strip()
            env = dict(os.environ, DISPLAY=display)
            log = Path(tmp) / "target.log"
            with open(log, "w") as out:
                processes.append(subprocess.Popen([str(target)], env=env, stdout=out))
            deadline = time.monotonic() + 20
            while "ready" not in log.read_text():
                if time.monotonic() > deadline:
                    raise RuntimeError("the test windows did not show")
                time.sleep(0.05)
            inp = Input(display)
            # The red stripe's last column on the target: x = 199 at y = 200.
            inp.move(199, 200)
            loupe = subprocess.Popen([str(driver), "0"], env=env, stdout=subprocess.DEVNULL)
            processes.append(loupe)
            latencies, moves, missed = measure(inp, 199, 200, presses)
            inp.key(XK_ESCAPE, True)
            inp.key(XK_ESCAPE, False)
            loupe.wait(timeout=10)
            report("X11", latencies, moves, missed)
        finally:
            if inp is not None:
                inp.close()
            for process in reversed(processes):
                if process.poll() is None:
                    process.terminate()
                    process.wait()


def run_wine(presses):
    build = Path(os.environ.get("ZELK_WIN32_BUILD", ROOT / "build" / "windows"))
    os.environ.setdefault("ZELK_WINE_RUN", str(ROOT / "scripts" / "wine-run"))
    os.environ.setdefault("ZELK_WINEPREFIX", str(build / "wine-prefix-desktop"))
    from wine_session import WineDesktop, wait_until  # noqa: E402

    target = build / "tests" / "win32" / "zelk_win32_target.exe"
    runner = build / "tests" / "win32" / "zelk_win32_loupe_runner.exe"
    for program in (target, runner):
        if not program.exists():
            sys.exit(f"loupe_keys: {program} is missing; run make windows")
    desktop = WineDesktop(WIDTH, HEIGHT)
    inp = None
    try:
        shown = desktop.start("target", target, 0, 0, WIDTH, HEIGHT)
        shown.wait_for("READY.*", timeout=60)
        loupes = desktop.start("runner", runner)
        loupes.wait_for("READY", timeout=60)
        desktop.focus_pointer_root()
        inp = Input(desktop.display)
        # The red stripe's last column on the full-screen target: x = 239.
        px, py = WIDTH // 8 - 1, 300
        inp.move(px, py)
        start = loupes.count()
        loupes.process.stdin.write(b"pick\n")
        loupes.process.stdin.flush()
        wait_until(desktop.loupe_shown, "the loupe", timeout=60)
        latencies, moves, missed = measure(inp, px, py, presses)
        inp.key(XK_ESCAPE, True)
        inp.key(XK_ESCAPE, False)
        loupes.wait_for("NOTHING", start)
        report("Wine", latencies, moves, missed)
    finally:
        if inp is not None:
            inp.close()
        desktop.stop()


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else "both"
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    if which not in ("x11", "wine", "both"):
        sys.exit(__doc__)
    print(f"key press to loupe redrawn at the new pixel, {presses} presses")
    if which in ("x11", "both"):
        run_x11(presses)
    if which in ("wine", "both"):
        run_wine(presses)


if __name__ == "__main__":
    main()
