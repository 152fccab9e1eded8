"""A Wine desktop for the Windows tests: a private Xvfb, Wine programs started on it through
scripts/wine-run in the desktop prefix, the lines they print, and the X windows Wine made.

Environment: ZELK_WINE_RUN (scripts/wine-run) and ZELK_WINEPREFIX (the prefix), set by ctest.
"""

import ctypes
import os
import re
import subprocess
import threading
import time

WAIT = 20.0  # seconds; a deadline for things that come, never a measure


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


class Lines:
    """The lines a stream prints, collected as they come."""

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

    def wait_for(self, pattern, start=0, timeout=WAIT):
        """Index of the first line from `start` that matches `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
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

    def since(self, start, end=None):
        with self.changed:
            return self.lines[start:end]


class WineDesktop:
    """Xvfb on a display it picks itself, and the Wine programs started on it."""

    def __init__(self, width, height):
        self.wine_run = os.environ["ZELK_WINE_RUN"]
        self.prefix = os.environ["ZELK_WINEPREFIX"]
        self.processes = []
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        os.environ["DISPLAY"] = self.display  # for xdotool and xclip
        self.env = dict(os.environ, ZELK_WINE_DISPLAY=self.display, ZELK_WINEPREFIX=self.prefix)

    def popen(self, program, *args, **options):
        process = subprocess.Popen([self.wine_run, program, *map(str, args)], env=self.env,
                                   **options)
        self.processes.append(process)
        return process

    def start(self, name, program, *args):
        """Starts a program whose standard output is collected as Lines."""
        process = self.popen(program, *args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        return Lines(process.stdout, name)

    def windows_named(self, name, ids=False):
        """(x, y, width, height) of each mapped X window with this exact name; with `ids`,
        (window id, x, y, width, height)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                               capture_output=True, text=True)
        windows = []
        for window in found.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                      capture_output=True, text=True)
            values = dict(line.split("=", 1) for line in geometry.stdout.split() if "=" in line)
            if {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
                place = (int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                         int(values["HEIGHT"]))
                windows.append((int(window), *place) if ids else place)
        return windows

    def focus_pointer_root(self):
        """Keys go to the window under the pointer again, whatever Wine focused before."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if display:
            pointer_root = 1
            x11.XSetInputFocus(display, pointer_root, pointer_root, 0)
            x11.XSync(display, 0)
            x11.XCloseDisplay(display)

    def stop(self):
        """Ends every program, Wine's own with them, then the X server."""
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
        subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=self.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=dict(self.env, WINEPREFIX=self.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT * 3)
        for process in self.processes:
            try:
                process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                pass
        self.xvfb.terminate()
        self.xvfb.wait(timeout=WAIT)
