#!/usr/bin/env python3
"""The Win32 loupe under Wine, on a private Xvfb driven with xdotool.

One Wine session serves every case: a striped target window covering the whole screen (Wine's
low-level hooks only see input over Wine windows) that logs the input reaching it, and a program
that runs one loupe per "pick" on the same thread and prints its result.

Environment (set by ctest): ZELK_WINE_RUN (scripts/wine-run), ZELK_WINEPREFIX (the desktop
prefix), ZELK_WIN32_TARGET and ZELK_WIN32_LOUPE_RUNNER (the two programs).
"""

import ctypes
import fcntl
import os
import re
import subprocess
import threading
import time
import unittest

SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080
# tests/x11/target_colours.h: the target's eight stripes, left to right.
STRIPES = ["#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF", "#123456", "#FEDCBA"]
BLACK, WHITE = "#000000", "#FFFFFF"
# At 96 DPI, Wine's default.
CELL = 10
WIDTH, HEIGHT = 15 * CELL, 18 * CELL
GAP = 2 * CELL + 7
WAIT = 20.0  # seconds; a deadline for things that come, never a measure


def screen_colour(x, y):
    """What the screen shows at (x, y): the target covers it all."""
    if 0 <= x < SCREEN_WIDTH and 0 <= y < SCREEN_HEIGHT:
        return STRIPES[x * 8 // SCREEN_WIDTH]
    return BLACK


def stripe_middle(i):
    return (2 * i + 1) * SCREEN_WIDTH // 16


def stripe_start(i):
    return i * SCREEN_WIDTH // 8


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


class Lines:
    """The lines a process prints, collected as they come."""

    def __init__(self, stream, name):
        self.lines = []
        self.name = name
        self.changed = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\r\n"))
                self.changed.notify_all()

    def wait_for(self, pattern, start=0, wait=WAIT):
        """Index of the first line from `start` that matches `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + wait
        with self.changed:
            while True:
                for i in range(start, len(self.lines)):
                    if regex.fullmatch(self.lines[i]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"{self.name}: no line {pattern!r} after line {start}: {self.lines[start:]}")
                self.changed.wait(left)

    def count(self):
        with self.changed:
            return len(self.lines)

    def since(self, start, end):
        with self.changed:
            return self.lines[start:end]


class X:
    """The few X calls xdotool has no word for."""

    POINTER_ROOT = 1
    ZPIXMAP = 2

    def __init__(self, display):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def focus_pointer_root(self):
        """Keys go to the window under the pointer, whatever Wine focused before."""
        self.x11.XSetInputFocus(self.display, self.POINTER_ROOT, self.POINTER_ROOT, 0)
        self.x11.XSync(self.display, 0)

    def colours(self, left, top, width, height, points):
        """The screen colours at `points`, relative to (left, top), as "#RRGGBB"."""
        image = self.x11.XGetImage(self.display, self.root, left, top, width, height,
                                   0xFFFFFFFF, self.ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            # The 24-bit true-colour screen of Xvfb: 0xRRGGBB.
            return ["#%06X" % (self.x11.XGetPixel(image, x, y) & 0xFFFFFF) for x, y in points]
        finally:
            self.x11.XDestroyImage(image)


class LoupeWin32Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine_run = os.environ["ZELK_WINE_RUN"]
        cls.prefix = os.environ["ZELK_WINEPREFIX"]
        cls.processes = []
        cls.take_the_prefix()
        cls.addClassCleanup(cls.stop_everything)

        # A free display, chosen by the server itself.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        cls.display = f":{number}"
        os.environ["DISPLAY"] = cls.display  # for xdotool
        cls.x = X(cls.display)
        cls.addClassCleanup(cls.x.close)

        cls.env = dict(os.environ, ZELK_WINE_DISPLAY=cls.display, ZELK_WINEPREFIX=cls.prefix)
        cls.target = cls.start("target", os.environ["ZELK_WIN32_TARGET"],
                               "0", "0", str(SCREEN_WIDTH), str(SCREEN_HEIGHT))
        # The first start may make the prefix: generous.
        cls.target.wait_for(r"READY [0-9a-f]+")
        cls.runner_process = None
        cls.runner = cls.start("runner", os.environ["ZELK_WIN32_LOUPE_RUNNER"])
        cls.runner.wait_for("READY")
        cls.x.focus_pointer_root()
        cls.marks = 0

    @classmethod
    def take_the_prefix(cls):
        """Low-level hooks, focus and the clipboard are shared by every program of a Wine prefix,
        whatever its X display: one session at a time. The lock file next to the prefix is
        held until the end; a session that did not take it is waited for too."""
        cls.lock = open(cls.prefix.rstrip("/") + ".session-lock", "w")
        cls.addClassCleanup(cls.lock.close)
        deadline = time.monotonic() + 300
        while True:
            try:
                fcntl.flock(cls.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{cls.prefix} stays in use by another session")
                time.sleep(0.5)
        if os.path.isdir(cls.prefix):
            try:
                subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=cls.prefix),
                               timeout=120)
            except subprocess.TimeoutExpired:
                raise RuntimeError(f"{cls.prefix} stays in use by another session") from None

    @classmethod
    def start(cls, name, program, *args):
        process = subprocess.Popen([cls.wine_run, program, *args], env=cls.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        cls.processes.append(process)
        if name == "runner":
            cls.runner_process = process
        return Lines(process.stdout, name)

    @classmethod
    def stop_everything(cls):
        runner = getattr(cls, "runner_process", None)
        if runner is not None and runner.poll() is None:
            try:
                runner.stdin.write(b"quit\n")
                runner.stdin.close()
                runner.wait(timeout=WAIT)
            except (OSError, subprocess.TimeoutExpired):
                pass
        # The target and then the X server, last started first; Wine's own processes follow
        # the last program of the prefix.
        for process in reversed(cls.processes[1:]):
            if process.poll() is None:
                process.terminate()
        for process in reversed(cls.processes[1:]):
            try:
                process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        env = dict(os.environ, WINEPREFIX=cls.prefix)
        try:
            subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=env)
        if cls.processes:
            cls.processes[0].terminate()
            cls.processes[0].wait()

    # --- Helpers ------------------------------------------------------------------------------

    def loupe_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Color ZELK$"],
                               capture_output=True, text=True)
        return found.stdout.split()

    def wait_until(self, condition, what):
        deadline = time.monotonic() + WAIT
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail(f"timed out waiting for {what}")
            time.sleep(0.02)

    def geometry(self, window):
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                              check=True).stdout
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def open_loupe(self, at):
        """Puts the pointer at `at`, opens a loupe and waits until it shows; its X window."""
        xdotool("mousemove", *at)
        self.runner_start = self.runner.count()
        self.target_start = self.target.count()
        self.runner_process.stdin.write(b"pick\n")
        self.runner_process.stdin.flush()
        windows = self.wait_until(self.loupe_windows, "the loupe to show")
        self.assertEqual(len(windows), 1, windows)
        return windows[0]

    def result(self):
        """The loupe's result, once it has closed: the colour or None."""
        done = r"PICKED #[0-9A-F]{6}|NOTHING"
        try:
            line = self.runner.lines[self.runner.wait_for(done, self.runner_start)]
        except AssertionError:
            # A loupe left open would take the next cases' input: close it, then fail.
            for action in (["key", "Escape"], ["click", "3"]):
                xdotool("mousemove", SCREEN_WIDTH // 2, SCREEN_HEIGHT // 2, *action)
                try:
                    self.runner.wait_for(done, self.runner_start, wait=2.0)
                    break
                except AssertionError:
                    pass
            raise
        self.wait_until(lambda: not self.loupe_windows(), "the loupe to go")
        return line.split()[1] if line.startswith("PICKED") else None

    def target_saw(self):
        """Everything that reached the target since the loupe opened. A middle click in a place
        of its own marks the end: what came before it has arrived once it is logged."""
        type(self).marks += 1
        mark = (SCREEN_WIDTH - 10 - self.marks, SCREEN_HEIGHT - 5)
        xdotool("mousemove", *mark, "click", "2")
        end = self.target.wait_for(rf"WM_MBUTTONDOWN {mark[0]} {mark[1]}", self.target_start)
        self.target.wait_for(rf"WM_MBUTTONUP {mark[0]} {mark[1]}", end)
        return self.target.since(self.target_start, end)

    def pick(self, at, *actions):
        """One loupe: opens at `at`, then `actions` (xdotool argument lists); its result and what
        reached the target meanwhile."""
        self.open_loupe(at)
        for action in actions:
            xdotool(*action)
        colour = self.result()
        return colour, self.target_saw()

    def assertNoneSeen(self, seen, *messages):
        hits = [line for line in seen if line.split()[0] in messages]
        self.assertEqual(hits, [], f"reached the target: {seen}")

    # --- Picking ------------------------------------------------------------------------------

    def test_left_click_picks_the_colour_under_the_pointer(self):
        cases = [
            ("middle of a stripe", (stripe_middle(2), 300)),
            ("middle of a dark stripe", (stripe_middle(6), 700)),
            ("middle of a light stripe", (stripe_middle(7), 100)),
            ("first column of a stripe", (stripe_start(1), 400)),
            ("last column of a stripe", (stripe_start(1) - 1, 400)),
            ("first column of the last stripe", (stripe_start(7), 900)),
        ]
        for name, at in cases:
            with self.subTest(name, at=at):
                colour, seen = self.pick(at, ["click", "1"])
                self.assertEqual(colour, screen_colour(*at))
                self.assertNoneSeen(seen, "WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_LBUTTONDBLCLK")

    def test_colour_is_the_one_at_the_press(self):
        press, release = (stripe_middle(3), 500), (stripe_middle(5), 520)
        colour, seen = self.pick(press, ["mousedown", "1"], ["mousemove", *release],
                                 ["sleep", "0.1"], ["mouseup", "1"])
        self.assertEqual(colour, screen_colour(*press))
        self.assertNoneSeen(seen, "WM_LBUTTONDOWN", "WM_LBUTTONUP")

    def test_loupes_one_after_another_in_one_process(self):
        # The window class stays registered from the first loupe and is used again.
        for i in (4, 0, 4):
            at = (stripe_middle(i), 250)
            with self.subTest(at=at):
                colour, _ = self.pick(at, ["click", "1"])
                self.assertEqual(colour, STRIPES[i])

    # --- Cancelling and passing on ------------------------------------------------------------

    def test_cancels_and_what_reaches_the_target(self):
        at = (stripe_middle(1), 600)
        cases = [
            ("right click", [["click", "3"]],
             ["WM_RBUTTONDOWN", "WM_RBUTTONUP", "WM_RBUTTONDBLCLK"]),
            ("Escape", [["key", "Escape"]], ["WM_KEYDOWN 27", "WM_SYSKEYDOWN 27"]),
            ("Alt+Escape", [["key", "alt+Escape"]], ["WM_KEYDOWN 27", "WM_SYSKEYDOWN 27"]),
            ("right press, moved, released", [["mousedown", "3"], ["mousemove", 700, 650],
                                              ["mouseup", "3"]],
             ["WM_RBUTTONDOWN", "WM_RBUTTONUP"]),
        ]
        for name, actions, unseen in cases:
            with self.subTest(name):
                colour, seen = self.pick(at, *actions)
                self.assertIsNone(colour)
                hits = [line for line in seen
                        if line in unseen or line.split()[0] in unseen]
                self.assertEqual(hits, [], f"reached the target: {seen}")

    def test_escape_while_left_is_held_cancels_and_the_late_release_passes(self):
        at = (stripe_middle(2), 200)
        self.open_loupe(at)
        xdotool("mousedown", "1")
        xdotool("key", "Escape")
        self.assertIsNone(self.result())
        # The loupe has gone: the release is the target's, its press never was.
        xdotool("mouseup", "1")
        seen = self.target_saw()
        self.assertNoneSeen(seen, "WM_LBUTTONDOWN")
        self.assertIn(f"WM_LBUTTONUP {at[0]} {at[1]}", seen)

    def test_middle_button_and_wheel_reach_the_target_while_open(self):
        at = (stripe_middle(5), 300)
        colour, seen = self.pick(at, ["click", "2"], ["click", "4"], ["click", "5"],
                                 ["sleep", "0.1"], ["key", "Escape"])
        self.assertIsNone(colour)
        self.assertEqual(
            [line for line in seen if line.startswith(("WM_MBUTTON", "WM_MOUSEWHEEL"))],
            [f"WM_MBUTTONDOWN {at[0]} {at[1]}", f"WM_MBUTTONUP {at[0]} {at[1]}",
             f"WM_MOUSEWHEEL 120 {at[0]} {at[1]}", f"WM_MOUSEWHEEL -120 {at[0]} {at[1]}"])

    # --- The window ---------------------------------------------------------------------------

    def test_window_follows_the_pointer_and_flips_at_the_edges(self):
        right_limit = SCREEN_WIDTH - (GAP + WIDTH)  # the last pointer x that keeps it right
        bottom_limit = SCREEN_HEIGHT - (GAP + HEIGHT)
        cases = [
            ("right of and below", (500, 400), (500 + GAP, 400 + GAP)),
            ("at the right limit", (right_limit, 400), (right_limit + GAP, 400 + GAP)),
            ("past the right limit", (right_limit + 1, 400),
             (right_limit + 1 - GAP - WIDTH, 400 + GAP)),
            ("at the bottom limit", (500, bottom_limit), (500 + GAP, bottom_limit + GAP)),
            ("past the bottom limit", (500, bottom_limit + 1),
             (500 + GAP, bottom_limit + 1 - GAP - HEIGHT)),
            ("bottom-right corner", (1910, 1075), (1910 - GAP - WIDTH, 1075 - GAP - HEIGHT)),
            ("top-left corner: no flip", (0, 0), (GAP, GAP)),
        ]
        # Placed before it shows, then moved on ticks: the first case is seen at once.
        window = self.open_loupe(cases[0][1])
        self.assertEqual(self.geometry(window), (*cases[0][2], WIDTH, HEIGHT))
        for name, pointer, corner in cases[1:]:
            with self.subTest(name, pointer=pointer):
                xdotool("mousemove", *pointer)
                expected = (*corner, WIDTH, HEIGHT)
                last = []

                def placed():
                    last[:] = [self.geometry(window)]
                    return last[0] == expected

                try:
                    self.wait_until(placed, f"the loupe at {corner}")
                except AssertionError:
                    self.assertEqual(last[0], expected)
        xdotool("mousemove", *cases[0][1], "key", "Escape")
        self.assertIsNone(self.result())
        self.target_saw()

    def test_window_shows_the_pixels_around_the_pointer(self):
        def block(column, row):
            return (column * CELL + CELL // 2, row * CELL + CELL // 2)

        cases = [
            ("on a stripe boundary", (stripe_start(1), 300)),
            # Off the screen's top-left corner the magnifier shows black.
            ("at the top-left corner", (3, 2)),
        ]
        window = None
        for name, pointer in cases:
            with self.subTest(name, pointer=pointer):
                if window is None:
                    window = self.open_loupe(pointer)
                else:
                    xdotool("mousemove", *pointer)
                left, top = pointer[0] + GAP, pointer[1] + GAP
                blocks = [(c, r) for r in range(15) for c in range(15)]
                points = [block(c, r) for c, r in blocks]
                frames = [
                    (CELL * 7, CELL * 7, WHITE),  # inner centre frame
                    (CELL * 8 - 1, CELL * 8 - 1, WHITE),
                    (CELL * 7 - 1, CELL * 7 - 1, BLACK),  # outer centre frame
                    (CELL * 8, CELL * 8, BLACK),
                    (0, 0, BLACK),  # border
                    (WIDTH - 1, HEIGHT - 1, BLACK),
                    (WIDTH - 1, CELL * 3, BLACK),
                    (2, CELL * 15 + 2, BLACK),  # the label band
                ]
                expected = [screen_colour(pointer[0] - 7 + c, pointer[1] - 7 + r)
                            for c, r in blocks] + [colour for _, _, colour in frames]
                points += [(x, y) for x, y, _ in frames]
                last = []

                def drawn():
                    last[:] = [self.x.colours(left, top, WIDTH, HEIGHT, points)]
                    return last[0] == expected

                try:
                    self.wait_until(drawn, "the loupe's drawing")
                except AssertionError:
                    self.assertEqual(last[0], expected)
                # The label: white text somewhere in the band.
                band = [(x, y) for y in range(CELL * 15, HEIGHT) for x in range(WIDTH)]
                self.assertIn(WHITE, self.x.colours(left, top, WIDTH, HEIGHT, band))
        xdotool("mousemove", 500, 500, "key", "Escape")
        self.assertIsNone(self.result())
        self.target_saw()


if __name__ == "__main__":
    unittest.main(verbosity=2)
