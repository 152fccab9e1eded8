"""A private X desktop for end-to-end tests of the real app.

`Desktop` starts, all in a temporary folder and stopped again by PID: Xvfb on a free display
(-nolisten tcp), a private session bus that activates nothing, openbox, optionally a tray
host (trayer, which embeds the app's XEmbed icon), with HOME and every XDG folder inside the
temporary folder and NO_AT_BRIDGE=1. `Desktop.start_app` runs the app there with its trace
lines on (ZELK_TRACE), and `App` waits for its window, the page and its trace. Helpers drive
xdotool, wmctrl, xclip and import; screenshots go to build/artifacts/e2e/<test>/.

Use it as a context manager, so everything stops also when a check fails:

    with Desktop("window") as desk:
        app = desk.start_app(binary)
        window = app.main_window()
        ...

Only the standard library; the tools come from scripts/install-deps.
"""

from __future__ import annotations

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Iterable, TypeVar

ROOT = Path(__file__).resolve().parents[2]
ARTIFACTS = Path(os.environ.get("ZELK_E2E_ARTIFACTS", ROOT / "build" / "artifacts" / "e2e"))
APP_ID = "app.zelk.colorzelk"
WINDOW_TITLE = "Color ZELK"
TRAY_ITEMS = ["Pick a colour", "Show history", "Quit Color ZELK"]

T = TypeVar("T")
D = TypeVar("D", bound="PrivateDesktop")


class Failure(AssertionError):
    pass


def check(condition: object, message: str) -> None:
    if not condition:
        raise Failure(message)


def log(message: str) -> None:
    print(f"[e2e] {message}", flush=True)


def wait_until(what: str, probe: Callable[[], T], timeout: float = 30.0,
               interval: float = 0.1) -> T:
    """Polls `probe` until it returns something truthy; bounded by `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# ----------------------------------------------------------------------------------------------
# Images: screenshots are read back as PPM, no imaging library needed.

@dataclass
class Image:
    width: int
    height: int
    data: bytes  # RGB, row by row
    path: Path | None = None

    @staticmethod
    def from_ppm(raw: bytes, path: Path | None = None) -> "Image":
        # P6 <w> <h> <maxval> <one whitespace> <pixels>; no comments from ImageMagick.
        fields = []
        at = 0
        while len(fields) < 4:
            while raw[at:at + 1].isspace():
                at += 1
            start = at
            while not raw[at:at + 1].isspace():
                at += 1
            fields.append(raw[start:at])
        at += 1
        check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, raw[at:at + width * height * 3], path)

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def mask(self, colour: str, tolerance: int = 0) -> list[bool]:
        r, g, b = parse_colour(colour)
        d = self.data
        return [abs(d[i] - r) <= tolerance and abs(d[i + 1] - g) <= tolerance
                and abs(d[i + 2] - b) <= tolerance for i in range(0, len(d), 3)]

    def count(self, colour: str, tolerance: int = 0) -> int:
        return sum(self.mask(colour, tolerance))

    def boxes(self, colour: str, tolerance: int = 0, min_pixels: int = 20) -> list["Box"]:
        """Bounding boxes of the 8-connected areas of a colour, top to bottom."""
        mask = self.mask(colour, tolerance)
        w, h = self.width, self.height
        seen = bytearray(w * h)
        found = []
        for start in range(w * h):
            if not mask[start] or seen[start]:
                continue
            seen[start] = 1
            stack = [start]
            x0 = y0 = 1 << 30
            x1 = y1 = -1
            n = 0
            while stack:
                i = stack.pop()
                x, y = i % w, i // w
                n += 1
                x0, x1, y0, y1 = min(x0, x), max(x1, x), min(y0, y), max(y1, y)
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        nx, ny = x + dx, y + dy
                        if 0 <= nx < w and 0 <= ny < h:
                            j = ny * w + nx
                            if mask[j] and not seen[j]:
                                seen[j] = 1
                                stack.append(j)
            if n >= min_pixels:
                found.append(Box(x0, y0, x1 + 1, y1 + 1, n))
        return sorted(found, key=lambda box: (box.top, box.left))


@dataclass
class Box:
    left: int
    top: int
    right: int  # exclusive
    bottom: int  # exclusive
    pixels: int

    @property
    def width(self) -> int:
        return self.right - self.left

    @property
    def height(self) -> int:
        return self.bottom - self.top

    @property
    def centre(self) -> tuple[int, int]:
        return (self.left + self.right) // 2, (self.top + self.bottom) // 2


def parse_colour(colour: str) -> tuple[int, int, int]:
    text = colour.lstrip("#")
    return int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16)


def read_png(path: Path) -> Image:
    raw = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return Image.from_ppm(raw, path)


# ----------------------------------------------------------------------------------------------
# The state file.

def state_entry(entry_id: int, colour: str, picked_at: int = 1_700_000_000_000,
                synced: bool = False) -> dict:
    r, g, b = parse_colour(colour)
    return {"id": entry_id, "color": {"r": r, "g": g, "b": b}, "picked_at": picked_at,
            "uid": str(uuid.uuid4()), "synced": synced}


def state_text(format_name: str, history: list[dict], next_id: int) -> str:
    return json.dumps({"format": format_name, "history": history, "next_id": next_id}, indent=2)


# ----------------------------------------------------------------------------------------------
# The private desktops.

SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateDesktop:
    """What the X11 and the Wayland desktop share: the temporary folder with HOME, every XDG
    folder and the logs; processes started there and stopped again by PID; a private session
    bus; Xvfb; the app and its state file. `start` is the desktop's own."""

    TOOL_TIMEOUT: float = 20  # seconds a tool of `run` may take unless told

    def __init__(self, test: str, keep_folder: bool | None = None):
        self.test = test
        self.keep_folder = (os.environ.get("ZELK_E2E_KEEP") == "1"
                            if keep_folder is None else keep_folder)
        self.artifacts = ARTIFACTS / test
        self.folder: Path | None = None
        self.env: dict[str, str] = {}
        self.processes: list[tuple[str, subprocess.Popen]] = []
        self.apps: list[App] = []
        self.shots = 0

    # -- lifecycle ---------------------------------------------------------------------------

    def __enter__(self: D) -> D:
        # A test stopped from outside (ctest's time limit, Ctrl+C) still cleans up.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self.start()
        except BaseException:
            try:
                self.dump_logs()
            finally:
                self.stop()
            raise
        return self

    def __exit__(self, kind, value, tb) -> None:
        try:
            if kind is not None:
                self.dump_logs()
        except Exception:  # noqa: BLE001 - the logs are a courtesy, stopping is not
            pass
        finally:
            self.stop()

    def start(self) -> None:
        raise NotImplementedError

    def _make_folder(self, prefix: str, session_type: str, folders: dict[str, str] | None = None,
                     env: dict[str, str] | None = None) -> None:
        """The temporary folder and the environment of the desktop's processes; `folders` are
        more variables naming a folder inside it, `env` more variables."""
        shutil.rmtree(self.artifacts, ignore_errors=True)  # only this run's screenshots
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.folder = Path(tempfile.mkdtemp(prefix=f"{prefix}-{self.test}-"))
        home = self.folder / "home"
        dirs = {
            "HOME": home,
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local" / "share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local" / "state",
            "XDG_RUNTIME_DIR": self.folder / "runtime",
            **{key: self.folder / name for key, name in (folders or {}).items()},
        }
        for path in dirs.values():
            path.mkdir(parents=True, exist_ok=True)
        (self.folder / "runtime").chmod(0o700)
        (self.folder / "logs").mkdir()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "XDG_SESSION_TYPE": session_type,
            **(env or {}),
            **{key: str(value) for key, value in dirs.items()},
        }

    def stop(self) -> None:
        for _name, process in reversed(self.processes):
            stop_process(process)
        self.processes.clear()
        if self.folder is not None and not self.keep_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def spawn(self, name: str, argv: list[str], env: dict[str, str] | None = None,
              **kwargs) -> subprocess.Popen:
        """Starts a process of this desktop; it is stopped by PID at the end."""
        assert self.folder is not None
        if "stdout" not in kwargs:
            kwargs["stdout"] = open(self.folder / "logs" / f"{name}.out", "ab")
        if "stderr" not in kwargs:
            kwargs["stderr"] = open(self.folder / "logs" / f"{name}.err", "ab")
        if "stdin" not in kwargs:
            kwargs["stdin"] = subprocess.DEVNULL
        process = subprocess.Popen(argv, env=env or self.env, start_new_session=True,
                                   preexec_fn=end_with_parent, **kwargs)
        self.processes.append((name, process))
        return process

    def _start_bus(self, services: dict[str, str] | None = None) -> str:
        """A private session bus that starts only `services` (name: program) on demand; sets
        DBUS_SESSION_BUS_ADDRESS and returns the address. The bus hands its own environment to
        what it starts."""
        assert self.folder is not None
        service_dir = self.folder / "services"
        service_dir.mkdir()
        for name, program in (services or {}).items():
            (service_dir / f"{name}.service").write_text(
                f"[D-BUS Service]\nName={name}\nExec={program}\n")
        socket = self.folder / "bus"
        config = self.folder / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG.format(socket=socket, services=service_dir))
        bus = self.spawn("dbus", ["dbus-daemon", f"--config-file={config}", "--nofork",
                                  "--print-address=1"], stdout=subprocess.PIPE)
        address = read_line(bus.stdout, 10, "the session bus address").strip()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return address

    def _start_xvfb(self, screen: str) -> str:
        """Xvfb on a free display (-nolisten tcp) with a screen of `screen` (WxHxD); returns
        the display."""
        read_end, write_end = os.pipe()
        try:
            self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                                "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            return ":" + read_line(pipe, 20, "Xvfb's display number").strip()

    # -- running tools -------------------------------------------------------------------------

    def run(self, argv: list[str], timeout: float | None = None, check_rc: bool = True,
            input: str | None = None,
            env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        result = subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                                timeout=self.TOOL_TIMEOUT if timeout is None else timeout,
                                input=input,
                                stdin=None if input is not None else subprocess.DEVNULL)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
        return result

    def clipboard(self, timeout: float = 10) -> str | None:
        result = self.run(["xclip", "-o", "-selection", "clipboard"], check_rc=False,
                          timeout=timeout)
        return result.stdout if result.returncode == 0 else None

    def _shot_path(self, name: str) -> Path:
        """Where the next screenshot goes: numbered in order under artifacts."""
        self.shots += 1
        return self.artifacts / f"{self.shots:02d}-{name}.png"

    # -- the app ---------------------------------------------------------------------------------

    @property
    def state_file(self) -> Path:
        return Path(self.env["XDG_DATA_HOME"]) / APP_ID / "state.json"

    def seed_state(self, text: str) -> None:
        self.state_file.parent.mkdir(parents=True, exist_ok=True)
        self.state_file.write_text(text)

    def read_state(self) -> dict | None:
        try:
            return json.loads(self.state_file.read_text())
        except (OSError, ValueError):
            return None

    def start_app(self, binary: str | Path, name: str = "app",
                  env: dict[str, str] | None = None) -> "App":
        full_env = {**self.env, "ZELK_TRACE": "1", **(env or {})}
        process = self.spawn(name, [str(binary)], env=full_env)
        assert self.folder is not None
        app = App(self, name, process, self.folder / "logs" / f"{name}.err")
        self.apps.append(app)
        return app

    def dump_logs(self) -> None:
        if self.folder is None:
            return
        for path in sorted((self.folder / "logs").glob("*")):
            try:
                text = path.read_text(errors="replace")
            except OSError:
                continue
            if text.strip():
                print(f"----- {path.name} (last 40 lines)", file=sys.stderr)
                print("\n".join(text.splitlines()[-40:]), file=sys.stderr)


class Desktop(PrivateDesktop):
    """The X11 desktop: Xvfb, openbox and optionally the tray host."""

    def __init__(self, test: str, tray: bool = True, screen: str = "1280x800x24",
                 keep_folder: bool | None = None):
        super().__init__(test, keep_folder)
        self.want_tray = tray
        self.screen = screen
        self.display = ""

    def start(self) -> None:
        self._make_folder("zelk-e2e", "x11", env={"GDK_BACKEND": "x11"})
        self._start_bus()
        self._start_x()
        self._start_window_manager()
        if self.want_tray:
            self._start_tray_host()
        log(f"{self.test}: display {self.display}, folder {self.folder}")

    def _start_x(self) -> None:
        self.display = self._start_xvfb(self.screen)
        self.env["DISPLAY"] = self.display
        wait_until("the X server", lambda: self.run(["xdpyinfo"], check_rc=False).returncode == 0,
                   timeout=20)

    def _start_window_manager(self) -> None:
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until("openbox", lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check_rc=False).stdout, timeout=20)

    def _start_tray_host(self) -> None:
        # An XEmbed tray in the top right corner; the app's indicator falls back to an XEmbed
        # icon here, since no StatusNotifier host runs on the private bus.
        self.spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype",
                              "pixel", "--width", "120", "--height", "40", "--SetDockType",
                              "true", "--expand", "false", "--transparent", "false"])
        self.tray_window = wait_until("the tray host", lambda: next(
            iter(self.search("--onlyvisible", "--class", "trayer")), None), timeout=20)

    # -- the X tools ---------------------------------------------------------------------------

    def xdotool(self, *args: str | int) -> str:
        return self.run(["xdotool", *map(str, args)]).stdout.strip()

    def search(self, *args: str | int) -> list[int]:
        """xdotool search; no match is an empty list."""
        result = self.run(["xdotool", "search", *map(str, args)], check_rc=False)
        return [int(line) for line in result.stdout.split()]

    def key(self, *keys: str) -> None:
        self.xdotool("key", "--clearmodifiers", *keys)

    def click(self, x: int, y: int, button: int = 1) -> None:
        """Clicks at a position on the screen."""
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)

    def click_in(self, window: int, x: int, y: int, button: int = 1) -> None:
        """Clicks at a position inside a window, as seen on its screenshot."""
        box = self.geometry(window)
        self.click(box.left + x, box.top + y, button)

    def wmctrl(self, *args: str) -> str:
        return self.run(["wmctrl", *args]).stdout

    def close_window(self, window: int) -> None:
        """A polite close request, as the title bar's button sends (never XDestroyWindow)."""
        self.wmctrl("-i", "-c", hex(window))

    def active_window(self) -> int | None:
        result = self.run(["xdotool", "getactivewindow"], check_rc=False)
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None

    def window_info(self, window: int) -> dict[str, str]:
        text = self.run(["xwininfo", "-id", str(window)], check_rc=False).stdout
        info = {}
        for line in text.splitlines():
            key, sep, value = line.strip().partition(": ")
            if sep:
                info[key] = value.strip()
        return info

    def viewable(self, window: int) -> bool:
        return self.window_info(window).get("Map State") == "IsViewable"

    def window_box(self, window: int) -> Box | None:
        """Where a window is on the screen; nothing when it is gone."""
        info = self.window_info(window)
        try:
            x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
            w, h = int(info["Width"]), int(info["Height"])
        except (KeyError, ValueError):
            return None
        return Box(x, y, x + w, y + h, w * h)

    def geometry(self, window: int) -> Box:
        box = self.window_box(window)
        if box is None:
            raise Failure(f"window 0x{window:x} is gone")
        return box

    def prop(self, window: int, name: str) -> str:
        return self.run(["xprop", "-id", str(window), name], check_rc=False).stdout.strip()

    @staticmethod
    def children(pid: int) -> list[int]:
        """The processes whose parent is `pid`."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    stat = Path(f"/proc/{entry}/stat").read_text()
                except OSError:
                    continue
                if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        return found

    @staticmethod
    def process_name(pid: int) -> str:
        try:
            return Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            return ""

    def screenshot(self, window: int | str, name: str) -> Image:
        """Saves a PNG of a window (or "root") and reads its pixels back."""
        path = self._shot_path(name)
        target = "root" if window == "root" else str(window)
        self.run(["import", "-window", target, str(path)], timeout=30)
        log(f"screenshot {path}")
        return read_png(path)

    # -- the tray --------------------------------------------------------------------------------

    def tray_icon(self, app: "App") -> Box:
        """Where the app's XEmbed icon sits in the tray host."""
        tray = self.geometry(self.tray_window)

        def embedded() -> Box | None:
            for window in self.search("--all", "--pid", app.pid, "--name", "."):
                if window == app.window:
                    continue
                box = self.window_box(window)  # tooltips and menus come and go meanwhile
                if box is None:
                    continue
                inside = (tray.left <= box.left and box.right <= tray.right
                          and tray.top <= box.top and box.bottom <= tray.bottom)
                if inside and box.width >= 8 and self.viewable(window):
                    return box
            return None

        return wait_until("the tray icon in the tray host", embedded, timeout=30)

    def tray_menu(self, app: "App", item: str, button: int = 1) -> None:
        """Opens the app's tray menu with a click on its icon and chooses an item."""
        check(item in TRAY_ITEMS, f"no tray item {item!r}")
        icon = self.tray_icon(app)
        before = set(self.visible_windows(app))
        self.click(*icon.centre, button=button)
        menu = wait_until("the tray menu", lambda: [
            w for w in self.visible_windows(app) if w not in before and
            "POPUP_MENU" in self.prop(w, "_NET_WM_WINDOW_TYPE")], timeout=15)[0]
        self.screenshot(menu, "tray-menu")
        # The menu's items have equal heights and the separator is thin: aim by keyboard.
        self.key(*["Down"] * (TRAY_ITEMS.index(item) + 1), "Return")
        wait_until("the tray menu to close", lambda: not self.viewable(menu), timeout=15)

    def visible_windows(self, app: "App") -> list[int]:
        return self.search("--all", "--onlyvisible", "--pid", app.pid, "--name", ".*")


class App:
    """One running instance of the app on a private desktop; its window only on X11."""

    def __init__(self, desk: PrivateDesktop, name: str, process: subprocess.Popen, stderr_path: Path):
        self.desk = desk
        self.name = name
        self.process = process
        self.pid = process.pid
        self.stderr_path = stderr_path
        self.window: int | None = None

    def stderr(self) -> str:
        try:
            return self.stderr_path.read_text(errors="replace")
        except OSError:
            return ""

    def trace(self, what: str | None = None) -> list[str]:
        """The trace lines so far (without the time), optionally only those starting with `what`."""
        lines = []
        for line in self.stderr().splitlines():
            match = re.match(r"zelk-trace [0-9.]+ (.*)$", line)
            if match and (what is None or match.group(1).startswith(what)):
                lines.append(match.group(1))
        return lines

    def trace_times(self, what: str) -> list[float]:
        """Monotonic milliseconds of the trace lines starting with `what`."""
        times = []
        for line in self.stderr().splitlines():
            match = re.match(r"zelk-trace ([0-9.]+) (.*)$", line)
            if match and match.group(2).startswith(what):
                times.append(float(match.group(1)))
        return times

    def wait_trace(self, what: str, count: int = 1, timeout: float = 60) -> list[str]:
        def seen():
            self.check_running()
            lines = self.trace(what)
            return lines if len(lines) >= count else None
        return wait_until(f"{count} × trace {what!r} from {self.name}", seen, timeout=timeout)

    def running(self) -> bool:
        return self.process.poll() is None

    def check_running(self) -> None:
        if not self.running():
            raise Failure(f"{self.name} ended with {self.process.returncode}:\n{self.stderr()}")

    def main_window(self, timeout: float = 60) -> int:
        """Waits for the app's main window (role "main") to be mapped; returns its id."""
        desk = self.desk
        assert isinstance(desk, Desktop), "the window is found with the X tools"

        def find() -> int | None:
            self.check_running()
            for window in desk.search("--all", "--onlyvisible", "--pid", self.pid, "--name",
                                      f"^{WINDOW_TITLE}$"):
                if '"main"' in desk.prop(window, "WM_WINDOW_ROLE"):
                    return window
            return None
        self.window = wait_until(f"the main window of {self.name}", find, timeout=timeout)
        return self.window

    def wait_painted(self, timeout: float = 60) -> None:
        """Waits until the page has asked for the View and painted it."""
        self.wait_trace("view-painted", timeout=timeout)

    def wait_exit(self, timeout: float = 30) -> int:
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} did not end within {timeout:.0f} s") from None

    def terminate(self) -> None:
        stop_process(self.process)


def end_with_parent() -> None:
    """In the child before exec: SIGTERM when the test process dies, however it dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def read_line(stream, timeout: float, what: str) -> str:
    deadline = time.monotonic() + timeout
    data = b""
    fd = stream.fileno()
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure(f"timed out waiting for {what}")
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure(f"no {what}: the process ended")
        data += chunk
    return data.decode()


def stop_process(process: subprocess.Popen) -> None:
    if process.poll() is None:
        try:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)
        except ProcessLookupError:
            pass
    for stream in (process.stdout, process.stderr):
        if stream is not None:
            stream.close()


def binary_from_argv() -> Path:
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PATH-TO-color-zelk")
    binary = Path(sys.argv[1]).resolve()
    if not os.access(binary, os.X_OK):
        sys.exit(f"{binary} is not an executable")
    return binary


def run_checks(checks: Iterable[Callable[[], None]]) -> None:
    """Runs the named checks of a test script in order and exits non-zero on the first failure."""
    for step in checks:
        log(f"--- {step.__name__}")
        step()
    log("all checks passed")
