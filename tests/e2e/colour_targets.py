"""Windows of known colours for the pick tests, on a 1920 × 1080 Desktop of the harness.

The program is the loupe's own test window (tests/x11/target_window.cpp, target
`zelk_x11_target`, path in $ZELK_X11_TARGET): two override-redirect windows that log every
button and key event they receive on standard output ("main ButtonPress 1"). `screen_colour`
is what the screen shows at a point while they are up; it follows tests/x11/target_colours.h.
"""

from __future__ import annotations

import os
from pathlib import Path

from harness import Box, Desktop, Failure, wait_until

# The main window: eight stripes in its upper half, a gradient in its lower half.
MAIN = Box(100, 100, 900, 700, 800 * 600)
# A small window of one colour in the bottom-right corner.
CORNER = Box(1820, 980, 1920, 1080, 100 * 100)
CORNER_COLOUR = (0x3C, 0x8D, 0x2F)
STRIPES = [(0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0x00, 0x00, 0xFF), (0xFF, 0xFF, 0x00),
           (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0x12, 0x34, 0x56), (0xFE, 0xDC, 0xBA)]
SCREEN = "1920x1080x24"


def inside(box: Box, x: int, y: int) -> bool:
    return box.left <= x < box.right and box.top <= y < box.bottom


def screen_colour(x: int, y: int) -> tuple[int, int, int]:
    """The colour on screen at (x, y): the windows, else the black root."""
    if inside(MAIN, x, y):
        mx, my = x - MAIN.left, y - MAIN.top
        half = MAIN.height // 2
        if my < half:
            return STRIPES[mx // (MAIN.width // 8)]
        return (mx * 255 // (MAIN.width - 1), (my - half) * 255 // (half - 1), 0x80)
    if inside(CORNER, x, y):
        return CORNER_COLOUR
    return (0, 0, 0)


def hex_of(rgb: tuple[int, int, int]) -> str:
    return "#{:02X}{:02X}{:02X}".format(*rgb)


def pointer_to(desk: Desktop, x: int, y: int) -> None:
    """Moves the pointer and waits until it is there. (xdotool's --sync waits for a motion,
    which never comes when the pointer already is there: it would stall for 15 s.)"""
    where = dict(line.split("=", 1) for line in
                 desk.xdotool("getmouselocation", "--shell").splitlines() if "=" in line)
    if (int(where["X"]), int(where["Y"])) != (x, y):
        desk.xdotool("mousemove", "--sync", x, y)


def click_at(desk: Desktop, x: int, y: int, button: int = 1) -> None:
    pointer_to(desk, x, y)
    desk.xdotool("click", button)


def target_program() -> Path:
    path = os.environ.get("ZELK_X11_TARGET", "")
    if not path or not os.access(path, os.X_OK):
        raise Failure("ZELK_X11_TARGET must name the built zelk_x11_target program")
    return Path(path)


class Targets:
    """The running test windows and their event log."""

    def __init__(self, desk: Desktop):
        assert desk.folder is not None
        self.desk = desk
        self.log_path = desk.folder / "logs" / "targets.out"
        self.process = desk.spawn("targets", [str(target_program())],
                                  stdout=open(self.log_path, "ab"))
        wait_until("the test windows", lambda: self._ready(), timeout=30)

    def _ready(self) -> bool:
        if self.process.poll() is not None:
            raise Failure(f"the test windows ended with {self.process.returncode}")
        return any(line.startswith("ready ") for line in self.lines())

    def lines(self) -> list[str]:
        try:
            return self.log_path.read_text().splitlines()
        except OSError:
            return []

    def barrier(self) -> list[str]:
        """A middle click on the main window, which no loupe takes: once the window has logged
        it, every input sent before it has been delivered. Returns the log lines before it."""
        count = self.lines().count("main ButtonRelease 2")
        click_at(self.desk, MAIN.left + 20, MAIN.bottom - 20, button=2)
        wait_until("the middle click on the test window",
                   lambda: self.lines().count("main ButtonRelease 2") > count, timeout=30)
        lines = self.lines()
        last_press = len(lines) - 1 - lines[::-1].index("main ButtonPress 2")
        return lines[:last_press]

    def received_since(self, since: int, *events: str) -> list[str]:
        """After a barrier: the lines past the first `since` that end with one of the events
        ("ButtonPress 1", "KeyPress Escape")."""
        return [line for line in self.barrier()[since:]
                if any(line.endswith(" " + event) for event in events)]
