"""A private Wayland desktop for end-to-end tests of the real app, native on Wayland.

`WaylandDesktop` starts, all in a temporary folder and stopped again by PID:
  Xvfb           only as the screen and input devices of the compositor: xdotool drives the
                 pointer and the keyboard here, and weston's x11 backend passes them on
  weston         x11 backend, pixman renderer, --debug (for weston-screenshooter), XWayland
                 (tests read and set the clipboard through it with xclip), at a given scale
  a session bus  that starts Debian's xdg-desktop-portal and permission store on demand
  standin_portal the desktop behind the portal (screenshots, PickColor, Access, optionally
                 GlobalShortcuts and a tray watcher) and its notification server, steered by
                 the test over the bus
with HOME, every XDG folder and XDG_RUNTIME_DIR inside the temporary folder, and
XDG_CURRENT_DESKTOP naming the stand-in. The app gets WAYLAND_DISPLAY and the XWayland DISPLAY,
as on a desktop a new user logs into. Coordinates are the output's physical pixels, as in
weston-screenshooter's images: at scale 2 the Xvfb pointer position is that pixel.

Use it as a context manager, so everything stops also when a check fails.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import (App, Box, Image, PrivateDesktop, check, log, read_line,  # noqa: E402
                     read_png, wait_until)

DESKTOP_NAME = "zelktest"
STANDIN_NAME = "org.freedesktop.impl.portal.desktop.zelktest"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL = "app.zelk.test.StandIn"
PYTHON = sys.executable  # Debian's, with gi and dbus (tests/wayland/CMakeLists.txt)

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


class WaylandDesktop(PrivateDesktop):
    TOOL_TIMEOUT = 30  # seconds for xdotool and the tests' own commands, unless told

    def __init__(self, test: str, scale: int = 1, size: tuple[int, int] = (1024, 768),
                 shortcuts: bool = True, tray: bool = False, screenshot: bool = True,
                 notifications: bool = False, keep_folder: bool | None = None):
        super().__init__(test, keep_folder)
        self.scale = scale
        self.size = size  # logical
        self.with_shortcuts = shortcuts
        self.with_tray = tray
        # Without it the portal offers no Screenshot (nor PickColor), as with a wlroots backend
        # alone on xdg-desktop-portal 1.16.
        self.with_screenshot = screenshot
        # A notification server only where a test reads what it was told: with it on the bus,
        # a GlobalShortcuts session asked for by the fixture window was at times never answered.
        self.with_notifications = notifications
        self.x_display = ""  # Xvfb: input only
        self.xwayland = ""  # the compositor's X server: the clipboard
        self.bus: dbus.bus.BusConnection | None = None

    # -- the desktop -------------------------------------------------------------------------

    @property
    def width(self) -> int:
        """The output's width in physical pixels."""
        return self.size[0] * self.scale

    @property
    def height(self) -> int:
        return self.size[1] * self.scale

    def start(self) -> None:
        self._make_folder("zelk-wl", "wayland", folders={"XDG_DESKTOP_PORTAL_DIR": "portals"},
                          env={"XDG_CURRENT_DESKTOP": DESKTOP_NAME})
        self._write_portal_file()
        self.x_display = self._start_xvfb(f"{self.width}x{self.height}x24")
        self._start_weston()
        # The portal frontend the bus starts finds the stand-in through XDG_DESKTOP_PORTAL_DIR
        # and XDG_CURRENT_DESKTOP.
        self.bus = dbus.bus.BusConnection(self._start_bus(SERVICES))
        self._start_standin()
        log(f"{self.test}: weston {self.env['WAYLAND_DISPLAY']} at scale {self.scale} on "
            f"{self.x_display}, XWayland {self.xwayland}, folder {self.folder}")

    def _write_portal_file(self) -> None:
        assert self.folder is not None
        interfaces = ["org.freedesktop.impl.portal.Access"]
        if self.with_screenshot:
            interfaces.insert(0, "org.freedesktop.impl.portal.Screenshot")
        if self.with_shortcuts:
            interfaces.append("org.freedesktop.impl.portal.GlobalShortcuts")
        (self.folder / "portals" / f"{DESKTOP_NAME}.portal").write_text(
            f"[portal]\nDBusName={STANDIN_NAME}\nInterfaces={';'.join(interfaces)};\n"
            f"UseIn={DESKTOP_NAME}\n")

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

    def _start_standin(self) -> None:
        assert self.folder is not None
        argv = [PYTHON, str(HERE / "standin_portal.py"), str(self.folder / "standin")]
        if self.with_tray:
            argv.append("--tray")
        if self.with_notifications:
            argv.append("--notifications")
        process = self.spawn("standin", argv, stdout=subprocess.PIPE)
        line = read_line(process.stdout, 30, "the stand-in portal")
        check(line.strip() == "ready", f"the stand-in portal said {line!r}")

    # -- the stand-in ----------------------------------------------------------------------------

    def standin(self, method: str, *args):
        assert self.bus is not None
        proxy = self.bus.get_object(STANDIN_NAME, PORTAL_PATH)
        return proxy.get_dbus_method(method, CONTROL)(*args)

    def notifications(self) -> list[tuple[str, str, str]]:
        """Every notification shown: app name, summary and body."""
        return [tuple(map(str, n)) for n in self.standin("Notifications")]

    def standin_calls(self) -> list[str]:
        return [str(call) for call in self.standin("Calls")]

    def sessions(self) -> dict[str, dict[str, dict[str, str]]]:
        """Every GlobalShortcuts session the stand-in holds: its shortcuts by id."""
        return {str(path): {str(i): {str(k): str(v) for k, v in p.items()} for i, p in bound}
                for path, bound in self.standin("Sessions")}

    # -- input and output ------------------------------------------------------------------------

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

    def clipboard(self, timeout: float = 5) -> str | None:
        """The clipboard's text as an X client reads it through XWayland; nothing when that
        fails or stalls (the bridge in between answers late at times: ask again)."""
        try:
            return super().clipboard(timeout)
        except subprocess.TimeoutExpired:
            return None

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
        path = self._shot_path(name)
        scratch = Path(tempfile.mkdtemp(dir=self.folder))
        # It writes its image into the working folder.
        subprocess.run(["weston-screenshooter"], cwd=scratch, env=self.env, check=True,
                       capture_output=True, timeout=30)
        made = list(scratch.glob("*.png"))
        check(len(made) == 1, f"weston-screenshooter made {len(made)} images")
        shutil.move(made[0], path)
        scratch.rmdir()
        return read_png(path)

    # -- the app's neighbours --------------------------------------------------------------------

    def start_fixture(self, shortcuts: bool = False) -> str | None:
        """The window of stripes; with `shortcuts` its GlobalShortcuts session's handle."""
        argv = [PYTHON, str(HERE / "fixture_window.py")] + (["--shortcuts"] if shortcuts else [])
        process = self.spawn("fixture", argv, env={**self.env, "GDK_BACKEND": "wayland"},
                             stdout=subprocess.PIPE)
        session = None
        while True:
            # Its first frame waits for weston's shell and, with shortcuts, for the portal's
            # frontend started on demand: both slow on a loaded machine.
            line = read_line(process.stdout, 90, "the fixture window").strip()
            if line.startswith("session "):
                session = line.split(" ", 1)[1]
            if line == "ready" and (session or not shortcuts):
                return session


# ----------------------------------------------------------------------------------------------
# What the tests look for on the output.

PAGE_BACKGROUND = (0xF6, 0xF6, 0xF7)  # the page's light background
ACCENT = (0x5B, 0x4B, 0xFF)  # the pick button
# The frame of the shortcut shown on the pick button, when it works: white at 60 % over the accent.
SHORTCUT_CHIP = (0xBD, 0xB7, 0xFF)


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
