"""A private Wayland desktop for end-to-end tests of the real app, native on Wayland.

`WaylandDesktop` starts, all in a temporary folder and stopped again by PID:
  Xvfb           only as the screen and input devices of the compositor: xdotool drives the
                 pointer and the keyboard here, and weston's x11 backend passes them on
  weston         x11 backend, pixman renderer, --debug (for weston-screenshooter), XWayland
                 (tests read and set the clipboard through it with xclip), at a given scale
  a session bus  that starts Debian's xdg-desktop-portal and permission store on demand
  standin_portal the desktop behind the portal (screenshots, PickColor, Access, optionally
                 GlobalShortcuts and a tray watcher), steered by the test over the bus
with HOME, every XDG folder and XDG_RUNTIME_DIR inside the temporary folder, and
XDG_CURRENT_DESKTOP naming the stand-in. The app gets WAYLAND_DISPLAY and the XWayland DISPLAY,
as on a desktop a new user logs into. Coordinates are the output's physical pixels, as in
weston-screenshooter's images: at scale 2 the Xvfb pointer position is that pixel.

Use it as a context manager, so everything stops also when a check fails.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import (APP_ID, ARTIFACTS, App, Box, Failure, Image, check,  # noqa: E402
                     end_with_parent, log, read_line, stop_process, wait_until)

DESKTOP_NAME = "zelktest"
STANDIN_NAME = "org.freedesktop.impl.portal.desktop.zelktest"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL = "app.zelk.test.StandIn"
PYTHON = sys.executable  # Debian's, with gi and dbus (tests/wayland/CMakeLists.txt)

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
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

# What the bus starts on demand: Debian's portal frontend and its permission store.
SERVICES = {
    "org.freedesktop.portal.Desktop": "/usr/libexec/xdg-desktop-portal",
    "org.freedesktop.impl.portal.PermissionStore": "/usr/libexec/xdg-permission-store",
}

WESTON_INI = """[core]
idle-time=0
require-input=false

[shell]
background-color=0xff30343f
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
"""


def read_png(path: Path) -> Image:
    raw = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return Image.from_ppm(raw, path)


class WaylandDesktop:
    def __init__(self, test: str, scale: int = 1, size: tuple[int, int] = (1024, 768),
                 shortcuts: bool = True, tray: bool = False, keep_folder: bool | None = None):
        self.test = test
        self.scale = scale
        self.size = size  # logical
        self.with_shortcuts = shortcuts
        self.with_tray = tray
        self.keep_folder = (os.environ.get("ZELK_E2E_KEEP") == "1"
                            if keep_folder is None else keep_folder)
        self.artifacts = ARTIFACTS / test
        self.folder: Path | None = None
        self.env: dict[str, str] = {}
        self.x_display = ""  # Xvfb: input only
        self.xwayland = ""  # the compositor's X server: the clipboard
        self.processes: list[tuple[str, subprocess.Popen]] = []
        self.apps: list[App] = []
        self.shots = 0
        self.bus: dbus.bus.BusConnection | None = None

    # -- lifecycle ---------------------------------------------------------------------------

    def __enter__(self) -> "WaylandDesktop":
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
        try:
            self.start()
        except BaseException:
            self.dump_logs()
            self.stop()
            raise
        return self

    def __exit__(self, kind, value, tb) -> None:
        try:
            if kind is not None:
                self.dump_logs()
        finally:
            self.stop()

    @property
    def width(self) -> int:
        """The output's width in physical pixels."""
        return self.size[0] * self.scale

    @property
    def height(self) -> int:
        return self.size[1] * self.scale

    def start(self) -> None:
        shutil.rmtree(self.artifacts, ignore_errors=True)  # only this run's screenshots
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.folder = Path(tempfile.mkdtemp(prefix=f"zelk-wl-{self.test}-"))
        home = self.folder / "home"
        dirs = {
            "HOME": home,
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local" / "share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local" / "state",
            "XDG_RUNTIME_DIR": self.folder / "runtime",
            "XDG_DESKTOP_PORTAL_DIR": self.folder / "portals",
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
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": DESKTOP_NAME,
            **{key: str(value) for key, value in dirs.items()},
        }
        self._write_portal_file()
        self._start_xvfb()
        self._start_weston()
        self._start_bus()
        self._start_standin()
        log(f"{self.test}: weston {self.env['WAYLAND_DISPLAY']} at scale {self.scale} on "
            f"{self.x_display}, XWayland {self.xwayland}, folder {self.folder}")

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

    def _write_portal_file(self) -> None:
        assert self.folder is not None
        interfaces = ["org.freedesktop.impl.portal.Screenshot",
                      "org.freedesktop.impl.portal.Access"]
        if self.with_shortcuts:
            interfaces.append("org.freedesktop.impl.portal.GlobalShortcuts")
        (self.folder / "portals" / f"{DESKTOP_NAME}.portal").write_text(
            f"[portal]\nDBusName={STANDIN_NAME}\nInterfaces={';'.join(interfaces)};\n"
            f"UseIn={DESKTOP_NAME}\n")

    def _start_xvfb(self) -> None:
        read_end, write_end = os.pipe()
        try:
            self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                f"{self.width}x{self.height}x24", "-nolisten", "tcp",
                                "-noreset"], pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            self.x_display = ":" + read_line(pipe, 20, "Xvfb's display number").strip()

    def _start_weston(self) -> None:
        assert self.folder is not None
        config = self.folder / "weston.ini"
        config.write_text(WESTON_INI)
        socket = f"zelk-{os.getpid()}"
        log_path = self.folder / "logs" / "weston.err"
        self.spawn("weston", [
            "weston", "--backend=x11-backend.so", "--use-pixman", "--debug", "--xwayland",
            f"--config={config}", f"--socket={socket}", f"--width={self.size[0]}",
            f"--height={self.size[1]}", f"--scale={self.scale}", "--idle-time=0"],
            env={**self.env, "DISPLAY": self.x_display})
        runtime = Path(self.env["XDG_RUNTIME_DIR"])
        wait_until("weston's socket", lambda: (runtime / socket).exists(), timeout=30)
        self.env["WAYLAND_DISPLAY"] = socket

        def xwayland() -> str | None:
            found = re.search(r"xserver listening on display (:\d+)",
                              log_path.read_text(errors="replace"))
            return found.group(1) if found else None
        self.xwayland = wait_until("weston's X server", xwayland, timeout=30)
        self.env["DISPLAY"] = self.xwayland

    def _start_bus(self) -> None:
        assert self.folder is not None
        services = self.folder / "services"
        services.mkdir()
        for name, program in SERVICES.items():
            (services / f"{name}.service").write_text(
                f"[D-BUS Service]\nName={name}\nExec={program}\n")
        socket = self.folder / "bus"
        config = self.folder / "session-bus.conf"
        config.write_text(BUS_CONFIG.format(socket=socket, services=services))
        # The bus hands its own environment to what it starts: the portal frontend finds the
        # stand-in through XDG_DESKTOP_PORTAL_DIR and XDG_CURRENT_DESKTOP.
        bus = self.spawn("dbus", ["dbus-daemon", f"--config-file={config}", "--nofork",
                                  "--print-address=1"], stdout=subprocess.PIPE)
        address = read_line(bus.stdout, 10, "the session bus address").strip()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = dbus.bus.BusConnection(address)

    def _start_standin(self) -> None:
        assert self.folder is not None
        argv = [PYTHON, str(HERE / "standin_portal.py"), str(self.folder / "standin")]
        if self.with_tray:
            argv.append("--tray")
        process = self.spawn("standin", argv, stdout=subprocess.PIPE)
        line = read_line(process.stdout, 30, "the stand-in portal")
        check(line.strip() == "ready", f"the stand-in portal said {line!r}")

    # -- the stand-in ----------------------------------------------------------------------------

    def standin(self, method: str, *args):
        assert self.bus is not None
        proxy = self.bus.get_object(STANDIN_NAME, PORTAL_PATH)
        return proxy.get_dbus_method(method, CONTROL)(*args)

    def standin_calls(self) -> list[str]:
        return [str(call) for call in self.standin("Calls")]

    def sessions(self) -> dict[str, dict[str, dict[str, str]]]:
        """Every GlobalShortcuts session the stand-in holds: its shortcuts by id."""
        return {str(path): {str(i): {str(k): str(v) for k, v in p.items()} for i, p in bound}
                for path, bound in self.standin("Sessions")}

    # -- input and output ------------------------------------------------------------------------

    def run(self, argv: list[str], env: dict[str, str] | None = None, timeout: float = 30,
            check_rc: bool = True) -> subprocess.CompletedProcess:
        result = subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                                timeout=timeout, stdin=subprocess.DEVNULL)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): {result.stderr.strip()}")
        return result

    def xdotool(self, *args: str | int) -> str:
        """xdotool on the compositor's input devices."""
        return self.run(["xdotool", *map(str, args)],
                        env={**self.env, "DISPLAY": self.x_display}).stdout.strip()

    def pointer_to(self, x: int, y: int) -> None:
        """Moves the pointer to a physical pixel of the output. The compositor follows the
        Xvfb pointer by its moves, so it starts from the corner, where both agree."""
        self.xdotool("mousemove", 0, 0)
        self.xdotool("mousemove", x, y)

    def click(self, button: int = 1) -> None:
        self.xdotool("click", button)

    def key(self, *keys: str) -> None:
        self.xdotool("key", *keys)

    def clipboard(self) -> str | None:
        """The clipboard's text as an X client reads it through XWayland; nothing when that
        fails or stalls (the bridge in between answers late at times: ask again)."""
        try:
            result = self.run(["xclip", "-o", "-selection", "clipboard"], check_rc=False,
                              timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    def set_clipboard(self, text: str) -> None:
        """Another client takes the clipboard (through XWayland, so the compositor gives the
        selection a newer serial than any input the app has seen so far)."""
        assert self.folder is not None
        source = self.folder / "clipboard.txt"
        source.write_text(text)
        self.spawn("xclip", ["xclip", "-quiet", "-i", "-selection", "clipboard", str(source)])
        wait_until(f"{text!r} on the clipboard", lambda: self.clipboard() == text, timeout=30)

    def screenshot(self, name: str) -> Image:
        """The compositor's output as weston-screenshooter takes it, kept under artifacts."""
        assert self.folder is not None
        self.shots += 1
        scratch = Path(tempfile.mkdtemp(dir=self.folder))
        # It writes its image into the working folder.
        subprocess.run(["weston-screenshooter"], cwd=scratch, env=self.env, check=True,
                       capture_output=True, timeout=30)
        made = list(scratch.glob("*.png"))
        check(len(made) == 1, f"weston-screenshooter made {len(made)} images")
        path = self.artifacts / f"{self.shots:02d}-{name}.png"
        shutil.move(made[0], path)
        scratch.rmdir()
        return read_png(path)

    # -- the app and its neighbours ----------------------------------------------------------------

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
                  env: dict[str, str] | None = None) -> App:
        assert self.folder is not None
        process = self.spawn(name, [str(binary)], env={**self.env, "ZELK_TRACE": "1",
                                                       **(env or {})})
        # The X11 harness's App: its trace reading works on any desktop.
        app = App(self, name, process, self.folder / "logs" / f"{name}.err")  # type: ignore
        self.apps.append(app)
        return app

    def start_fixture(self, shortcuts: bool = False) -> str | None:
        """The window of stripes; with `shortcuts` its GlobalShortcuts session's handle."""
        argv = [PYTHON, str(HERE / "fixture_window.py")] + (["--shortcuts"] if shortcuts else [])
        process = self.spawn("fixture", argv, env={**self.env, "GDK_BACKEND": "wayland"},
                             stdout=subprocess.PIPE)
        session = None
        while True:
            line = read_line(process.stdout, 30, "the fixture window").strip()
            if line.startswith("session "):
                session = line.split(" ", 1)[1]
            if line == "ready" and (session or not shortcuts):
                return session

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


# ----------------------------------------------------------------------------------------------
# What the tests look for on the output.

PAGE_BACKGROUND = (0xF6, 0xF6, 0xF7)  # the page's light background
ACCENT = (0x5B, 0x4B, 0xFF)  # the pick button
SHORTCUT_CHIP = (0x7F, 0x72, 0xFF)  # the shortcut shown on the pick button, when it works


def hex_of(rgb: tuple[int, int, int]) -> str:
    return "#{:02X}{:02X}{:02X}".format(*rgb)


def count_in(image: Image, box: Box, rgb: tuple[int, int, int]) -> tuple[int, int | None]:
    """How many pixels of a colour lie in a box, and the top row of the first of them."""
    count, top = 0, None
    for y in range(max(box.top, 0), min(box.bottom, image.height)):
        for x in range(max(box.left, 0), min(box.right, image.width)):
            if image.pixel(x, y) == rgb:
                count += 1
                top = y if top is None else top
    return count, top


def clipboard_written_while_held(app: App) -> None:
    """The pick's window stayed up, focused, until the clipboard had the code: the compositor
    hands the clipboard only to a client the user has just dealt with."""
    lines = app.trace()
    end = max(i for i, line in enumerate(lines) if line.startswith("loupe-end"))
    after = [line for line in lines[end + 1:]
             if line.startswith(("clipboard", "pick-hold"))][:2]
    check(after == ["clipboard written", "pick-hold released"],
          f"after the pick: {after}, not the clipboard and then the window")


def page_area(image: Image, scale: int) -> Box:
    """The app's page: the biggest area of its background colour."""
    boxes = image.boxes(hex_of(PAGE_BACKGROUND), min_pixels=2000 * scale * scale)
    check(boxes, "the page is not on the screen")
    return max(boxes, key=lambda box: box.pixels)


def pick_button(image: Image, scale: int) -> Box:
    """The page's "Pick a colour" button: the widest accent area."""
    boxes = [b for b in image.boxes(hex_of(ACCENT), min_pixels=400 * scale * scale)
             if b.width > 250 * scale]
    check(boxes, "the pick button is not on the screen")
    return boxes[0]
