"""A Wine desktop for the Windows tests: a private Xvfb, Wine programs started on it through
scripts/wine-run in the desktop prefix, the lines they print, the X windows Wine made, and the
page of color-zelk-scripted.exe played over its socket.

Environment: ZELK_WINE_RUN (scripts/wine-run) and ZELK_WINEPREFIX (the prefix), set by ctest.
"""

import ctypes
import glob
import json
import os
import queue
import re
import socket
import subprocess
import threading
import time

WAIT = 20.0  # seconds; a deadline for things that come, never a measure
LOUPE_SIZE = (150, 180)  # at Wine's 96 DPI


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

    def data_folder(self):
        """The program's data folder in the prefix: the user's roaming AppData."""
        pattern = os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Roaming")
        folders = [f for f in glob.glob(pattern) if os.sep + "Public" + os.sep not in f]
        if not folders:
            raise AssertionError(f"no AppData in the prefix {self.prefix}")
        return os.path.join(folders[0], "app.zelk.colorzelk")

    def wait_for_loupe(self, shown):
        """Until the loupe's window (150 × 180, titled like the program) is shown or gone."""
        deadline = time.monotonic() + WAIT
        while (any(w[2:] == LOUPE_SIZE for w in self.windows_named("Color ZELK")) != shown):
            if time.monotonic() > deadline:
                raise AssertionError("no loupe appeared" if shown else "the loupe stayed open")
            time.sleep(0.05)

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


class ScriptedPage:
    """The page's end of the scripted page host: calls with ids, answers and events."""

    def __init__(self, port):
        deadline = time.monotonic() + WAIT * 3
        while True:
            try:
                self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        # Answers and events may be far apart; each wait has its own deadline.
        self.socket.settimeout(None)
        self.reader = self.socket.makefile("rb")
        self.answers = queue.Queue()
        self.events = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.reader:
            message = json.loads(raw)
            (self.events if "event" in message else self.answers).put(message)

    def call(self, command, args=None):
        """The command's result; raises with the error text when it is refused."""
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "command": command, "args": json.dumps(args or {})})
        self.socket.sendall(line.encode() + b"\n")
        answer = self.answers.get(timeout=WAIT)
        assert answer["id"] == request_id, answer
        if not answer["ok"]:
            raise RuntimeError(answer["error"])
        return answer["result"]

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def next_view(self, timeout=WAIT):
        event = self.events.get(timeout=timeout)
        assert event["event"] == "state-changed", event
        return event["payload"]

    def view_where(self, wanted, timeout=WAIT):
        """The first View from now on for which `wanted` holds; earlier ones are passed over."""
        deadline = time.monotonic() + timeout
        while True:
            view = self.next_view(timeout=max(0.0, deadline - time.monotonic()))
            if wanted(view):
                return view

    def close(self):
        self.socket.close()
