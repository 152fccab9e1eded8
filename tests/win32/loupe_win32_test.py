#!/usr/bin/env python3
"""The Win32 loupe under Wine, on a private Xvfb driven with xdotool.

One Wine session serves every case: a striped target window covering the whole screen (Wine's
low-level hooks only see input over Wine windows) that logs the input reaching it, and a program
that runs one loupe per "pick" on the same thread and prints its result.

Environment (set by ctest): ZELK_WINE_RUN (scripts/wine-run), ZELK_WINEPREFIX (the desktop
prefix), ZELK_WIN32_TARGET and ZELK_WIN32_LOUPE_RUNNER (the two programs).
"""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineDesktop, wait_until, xdotool  # noqa: E402

SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080
# tests/x11/target_colours.h: the target's eight stripes, left to right.
STRIPES = ["#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF", "#123456", "#FEDCBA"]
BLACK, WHITE = "#000000", "#FFFFFF"
# At 96 DPI, Wine's default.
CELL = 10
WIDTH, HEIGHT = 15 * CELL, 18 * CELL
GAP = 2 * CELL + 7


def screen_colour(x, y):
    """What the screen shows at (x, y): the target covers it all."""
    if 0 <= x < SCREEN_WIDTH and 0 <= y < SCREEN_HEIGHT:
        return STRIPES[x * 8 // SCREEN_WIDTH]
    return BLACK


def stripe_middle(i):
    return (2 * i + 1) * SCREEN_WIDTH // 16


def stripe_start(i):
    return i * SCREEN_WIDTH // 8


class LoupeWin32Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = WineDesktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.addClassCleanup(cls.desktop.stop)
        cls.target = cls.desktop.start("target", os.environ["ZELK_WIN32_TARGET"],
                                       0, 0, SCREEN_WIDTH, SCREEN_HEIGHT)
        # The first start may make the prefix: generous.
        cls.target.wait_for(r"READY [0-9a-f]+")
        cls.runner = cls.desktop.start("runner", os.environ["ZELK_WIN32_LOUPE_RUNNER"])
        cls.runner.wait_for("READY")
        cls.desktop.focus_pointer_root()
        cls.marks = 0

    # --- Helpers ------------------------------------------------------------------------------

    def loupe_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Color ZELK$"],
                               capture_output=True, text=True)
        return found.stdout.split()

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
        self.runner.process.stdin.write(b"pick\n")
        self.runner.process.stdin.flush()
        windows = wait_until(self.loupe_windows, "the loupe to show")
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
                    self.runner.wait_for(done, self.runner_start, timeout=2.0)
                    break
                except AssertionError:
                    pass
            raise
        wait_until(lambda: not self.loupe_windows(), "the loupe to go")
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

    # --- Keys ---------------------------------------------------------------------------------

    def pointer(self):
        out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True,
                             check=True).stdout
        return int(re.search(r"x:(-?\d+)", out).group(1)), int(re.search(r"y:(-?\d+)", out).group(1))

    def loupe_keys_seen(self, seen):
        """What reached the target of the loupe's keys: the arrows, Enter, Space (key codes 37
        to 40, 13 and 32, and their characters)."""
        keys = {"37", "38", "39", "40", "13", "32"}
        return [line for line in seen
                if line.startswith(("WM_KEY", "WM_SYSKEY", "WM_CHAR", "WM_SYSCHAR"))
                and line.split()[1] in keys]

    def test_arrow_keys_move_the_pointer_and_enter_or_space_picks(self):
        # Stripe 0 (red) ends at x = 239, stripe 1 (green) starts at 240.
        edge = stripe_start(1)
        cases = [
            ("Right onto the next stripe, Enter", (edge - 1, 300), ["Right", "Return"],
             (edge, 300)),
            ("Left onto the stripe before, Space", (edge, 300), ["Left", "space"], (edge - 1, 300)),
            ("Right, keypad Enter", (edge - 1, 300), ["Right", "KP_Enter"], (edge, 300)),
            ("Shift+Right moves ten", (edge - 10, 300), ["shift+Right", "Return"], (edge, 300)),
            ("Shift+Left moves ten", (edge + 9, 300), ["shift+Left", "space"], (edge - 1, 300)),
            ("Down and Up", (edge - 1, 300), ["Down", "shift+Down", "Up", "Return"],
             (edge - 1, 310)),
            ("the right and bottom edges stop it", (SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1),
             ["Right", "Down", "shift+Right", "shift+Down", "Return"],
             (SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1)),
            ("the left and top edges", (0, 0), ["Left", "Up", "shift+Left", "shift+Up", "space"],
             (0, 0)),
            ("ten towards an edge stop at it", (4, SCREEN_HEIGHT - 5),
             ["shift+Left", "shift+Down", "Return"], (0, SCREEN_HEIGHT - 1)),
        ]
        for name, at, keys, to in cases:
            with self.subTest(name, at=at):
                self.open_loupe(at)
                for key in keys:
                    xdotool("key", key)
                colour = self.result()
                pointer = self.pointer()
                seen = self.target_saw()
                self.assertEqual(colour, screen_colour(*to))
                self.assertEqual(pointer, to)
                self.assertEqual(self.loupe_keys_seen(seen), [], seen)

    def test_a_held_arrow_repeats_at_the_keyboards_rate(self):
        self.open_loupe((300, 250))
        xdotool("keydown", "Right", "sleep", "1.5", "keyup", "Right")
        moved = self.pointer()
        xdotool("key", "Return")
        colour = self.result()
        seen = self.target_saw()
        # A first press, then after the repeat delay a press every few tens of milliseconds.
        self.assertEqual(moved[1], 250)
        self.assertGreaterEqual(moved[0], 300 + 5, "the held key did not repeat")
        self.assertEqual(colour, screen_colour(*moved))
        self.assertEqual(self.loupe_keys_seen(seen), [], seen)

    def test_arrows_redraw_other_keys_pass_and_no_loupe_takes_nothing(self):
        edge = stripe_start(1)
        window = self.open_loupe((edge - 1, 300))
        xdotool("key", "Right")
        # The loupe follows the pointer it moved: placed beside it, showing its pixel.
        left, top = edge + GAP, 300 + GAP
        wait_until(lambda: self.geometry(window)[:2] == (left, top), "the loupe at the new pixel")
        centre = (7 * CELL + CELL // 2, 7 * CELL + CELL // 2)
        wait_until(lambda: self.desktop.colours(left, top, WIDTH, HEIGHT, [centre])
                   == [STRIPES[1]], "the new pixel in the loupe")
        xdotool("key", "a")
        # The mouse goes on from where the keys left the pointer.
        xdotool("mousemove_relative", "--", "-1", "0")
        self.assertEqual(self.pointer(), (edge - 1, 300))
        xdotool("click", "1")
        self.assertEqual(self.result(), STRIPES[0])
        seen = self.target_saw()
        self.assertEqual(self.loupe_keys_seen(seen), [], seen)
        self.assertEqual([line for line in seen if line.startswith("WM_KEY")],
                         ["WM_KEYDOWN 65", "WM_KEYUP 65"])
        self.assertNoneSeen(seen, "WM_LBUTTONDOWN", "WM_LBUTTONUP")

        # With no loupe open the keys are the window's and move nothing.
        start = self.target.count()
        xdotool("mousemove", 500, 500, "key", "Right", "key", "Return", "key", "space")
        self.assertEqual(self.pointer(), (500, 500))
        self.target_start = start
        seen = self.target_saw()
        self.assertEqual([line for line in seen if line.startswith("WM_KEY")],
                         ["WM_KEYDOWN 39", "WM_KEYUP 39", "WM_KEYDOWN 13", "WM_KEYUP 13",
                          "WM_KEYDOWN 32", "WM_KEYUP 32"])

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
                    wait_until(placed, f"the loupe at {corner}")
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
                    last[:] = [self.desktop.colours(left, top, WIDTH, HEIGHT, points)]
                    return last[0] == expected

                try:
                    wait_until(drawn, "the loupe's drawing")
                except AssertionError:
                    self.assertEqual(last[0], expected)
                # The label: white text somewhere in the band.
                band = [(x, y) for y in range(CELL * 15, HEIGHT) for x in range(WIDTH)]
                self.assertIn(WHITE, self.desktop.colours(left, top, WIDTH, HEIGHT, band))
        xdotool("mousemove", 500, 500, "key", "Escape")
        self.assertIsNone(self.result())
        self.target_saw()


if __name__ == "__main__":
    unittest.main(verbosity=2)
