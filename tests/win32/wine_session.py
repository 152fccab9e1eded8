"""A Wine desktop for the Windows tests and benchmarks: the desktop prefix taken for one session
at a time, a private Xvfb, Wine programs started on it through scripts/wine-run, the lines they
print, the X windows Wine made and their pixels, and the page of color-zelk-scripted.exe played
over its socket.

Environment: ZELK_WINE_RUN (scripts/wine-run) and ZELK_WINEPREFIX (the prefix), set by ctest.
"""

import ctypes
import fcntl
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


def wait_until(condition, what, timeout=WAIT, interval=0.02):
    """The first true value of `condition()`; raises AssertionError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def take_prefix(prefix):
    """Low-level hooks, focus, the clipboard and the shortcuts are shared by every program of a
    Wine prefix, whatever its X display: one session at a time. ctest's resource lock only
    covers one run, so the lock is a file next to the prefix, held until the returned file is
    closed. Wine still running in the prefix without it (a session that did not take it, or
    one cut short) is waited for too."""
    lock = open(prefix.rstrip("/") + ".session-lock", "w")
    try:
        deadline = time.monotonic() + 300
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{prefix} stays in use by another session") from None
                time.sleep(0.5)
        if os.path.isdir(prefix):
            try:
                subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix),
                               timeout=120)
            except subprocess.TimeoutExpired:
                raise RuntimeError(f"{prefix} stays in use by another session") from None
    except BaseException:
        lock.close()
        raise
    return lock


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


class XDisplay:
    """The few X calls xdotool has no word for, on one connection."""

    POINTER_ROOT = 1
    ZPIXMAP = 2

    def __init__(self, name):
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
        self.display = x11.XOpenDisplay(name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {name}")
        self.root = x11.XDefaultRootWindow(self.display)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def focus_pointer_root(self):
        """Keys go to the window under the pointer again, whatever Wine focused before."""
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


class WineDesktop:
    """The desktop prefix for this session, Xvfb on a display it picks itself, and the Wine
    programs started on it. Everything ends with stop()."""

    def __init__(self, width, height):
        self.wine_run = os.environ["ZELK_WINE_RUN"]
        self.prefix = os.environ["ZELK_WINEPREFIX"]
        self.processes = []
        self.keeper = None
        self.lock = take_prefix(self.prefix)
        try:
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
            self.x = XDisplay(self.display)
        except BaseException:
            if getattr(self, "xvfb", None) is not None:
                self.xvfb.kill()
                self.xvfb.wait()
            self.lock.close()
            raise
        os.environ["DISPLAY"] = self.display  # for xdotool and xclip
        self.env = dict(os.environ, ZELK_WINE_DISPLAY=self.display, ZELK_WINEPREFIX=self.prefix)

    def popen(self, program, *args, **options):
        process = subprocess.Popen([self.wine_run, program, *map(str, args)], env=self.env,
                                   **options)
        self.processes.append(process)
        return process

    def start(self, name, program, *args):
        """Starts a program whose standard output is collected as Lines; the process is the
        Lines' `process`, its standard input a pipe."""
        process = self.popen(program, *args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        lines = Lines(process.stdout, name)
        lines.process = process
        return lines

    def keep_wine(self, state):
        """One Wine process kept alive until stop() (scripts/wine-keeper, its files in the
        folder `state`), so that many short Wine programs each find Wine's services up instead
        of starting them afresh."""
        keeper = os.path.join(os.path.dirname(self.wine_run), "wine-keeper")
        self.keeper = (keeper, str(state))
        subprocess.run([keeper, "start", str(state)], env=self.env, timeout=WAIT * 15,
                       check=True)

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

    def loupe_shown(self):
        """Whether the loupe's window (150 × 180, titled like the program) is mapped."""
        return any(w[2:] == LOUPE_SIZE for w in self.windows_named("Color ZELK"))

    def wait_for_loupe(self, shown):
        """Until the loupe's window is shown or gone."""
        wait_until(lambda: self.loupe_shown() == shown,
                   "the loupe to show" if shown else "the loupe to go", interval=0.05)

    def focus_pointer_root(self):
        self.x.focus_pointer_root()

    def colours(self, left, top, width, height, points):
        return self.x.colours(left, top, width, height, points)

    def stop(self):
        """Ends every program, Wine's own with them, then the X server, and leaves the prefix
        to the next session."""
        try:
            for process in reversed(self.processes):
                if process.poll() is None:
                    process.kill()
            wineserver = dict(self.env, WINEPREFIX=self.prefix)
            subprocess.run(["wineserver", "-k"], env=wineserver, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=wineserver, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WAIT * 3)
            for process in self.processes:
                try:
                    process.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    pass
            if self.keeper is not None:
                # Its Wine process has gone with the rest; this ends what holds its pipe.
                keeper, state = self.keeper
                subprocess.run([keeper, "stop", state], env=self.env, timeout=WAIT * 3)
            self.x.close()
            self.xvfb.terminate()
            self.xvfb.wait(timeout=WAIT)
        finally:
            self.lock.close()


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
