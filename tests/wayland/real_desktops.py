"""The real Wayland desktops people use, headless, for end-to-end tests of the real app.

`KdeDesktop`: KDE Plasma 5.27's compositor (kwin_wayland --virtual, one or more outputs, at a
scale) with KDE's portal backend; input through KWin's fake-input protocol (kwin_fake_input.c),
which KWin offers only to a program whose .desktop file asks for it.

`GnomeDesktop`: GNOME 43 (gnome-shell --headless with a virtual monitor, at scale 1 or 2) with
GNOME's portal backend and GNOME Shell's permission dialogs; input through mutter's
RemoteDesktop API from one long-lived process (mutter_input.py).

Each runs in a temporary folder with HOME, every XDG folder and XDG_RUNTIME_DIR inside it, on a
private session bus that starts Debian's portal frontend, the permission store and the desktop's
portal backend on demand (GNOME also on a private system bus, without which it dies at start).
Processes are stopped again by PID. The pointer is aimed in the desktop's logical coordinates;
the app is native on Wayland. Use them as context managers.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Failure, PrivateDesktop, check, log, read_line, wait_until  # noqa: E402

PYTHON = sys.executable  # Debian's, with gi and dbus (tests/wayland/CMakeLists.txt)
PORTALS = Path("/usr/share/xdg-desktop-portal/portals")
FRONTEND = {
    "org.freedesktop.portal.Desktop": "/usr/libexec/xdg-desktop-portal",
    "org.freedesktop.impl.portal.PermissionStore": "/usr/libexec/xdg-permission-store",
}
PERMISSION_STORE = "org.freedesktop.impl.portal.PermissionStore"
PERMISSION_PATH = "/org/freedesktop/impl/portal/PermissionStore"

BTN_LEFT, BTN_RIGHT = 272, 273


class RealDesktop(PrivateDesktop):
    """What both desktops share: the fixture windows, the clipboard, the permission store."""

    TOOL_TIMEOUT = 60
    NAME = ""
    # Whether a window that appears under a resting pointer hears of it at once.
    POINTER_ENTERS_NEW_WINDOWS = True

    def __init__(self, test: str, scale: int = 1, keep_folder: bool | None = None):
        super().__init__(test, keep_folder)
        self.scale = scale
        self.bus: dbus.bus.BusConnection | None = None
        self.monitors: list[tuple[int, int, int, int]] = []  # logical x, y, width, height
        self.fixtures: dict[int, subprocess.Popen] = {}

    def _portal_folder(self, files: list[str]) -> None:
        """Only this desktop's .portal files: the frontend would otherwise route what the
        desktop lacks to another desktop's backend."""
        assert self.folder is not None
        for name in files:
            shutil.copy(PORTALS / name, self.folder / "portals" / name)

    def _socket(self) -> str:
        socket = f"zelk-{self.NAME}-{os.getpid()}"
        self.env["WAYLAND_DISPLAY"] = socket
        return socket

    def _wait_socket(self, socket: str, what: str) -> None:
        runtime = Path(self.env["XDG_RUNTIME_DIR"])
        wait_until(f"{what}'s socket", lambda: (runtime / socket).exists(), timeout=120)

    def _read_monitors(self) -> None:
        """The monitors as a GTK client of this desktop sees them (logical)."""
        script = ("import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
                  "d = Gdk.Display.get_default();"
                  "[print(g.x, g.y, g.width, g.height, m.get_scale_factor()) for m, g in "
                  "((d.get_monitor(i), d.get_monitor(i).get_geometry()) "
                  "for i in range(d.get_n_monitors()))]")
        out = self.run([PYTHON, "-c", script], env={**self.env, "GDK_BACKEND": "wayland"}).stdout
        log(f"{self.test}: GDK's monitors (x y width height scale): {out.strip()!r}")

    # -- windows of other apps ---------------------------------------------------------------

    def start_fixture(self, monitor: int = 0) -> None:
        """The window of stripes, full screen on a monitor."""
        process = self.spawn(f"fixture{monitor}",
                             [PYTHON, str(HERE / "fixture_window.py"), "--fullscreen",
                              str(monitor)],
                             env={**self.env, "GDK_BACKEND": "wayland"}, stdout=subprocess.PIPE)
        line = read_line(process.stdout, 120, "the fixture window").strip()
        check(line == "ready", f"the fixture said {line!r}")
        self.fixtures[monitor] = process

    # -- the clipboard ---------------------------------------------------------------------------

    def clipboard(self, timeout: float = 10) -> str | None:
        try:
            result = self.run(["wl-paste", "--no-newline"], check_rc=False, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    # -- the session bus --------------------------------------------------------------------------

    def watch_bus(self, name: str, match: str) -> Path:
        """Starts dbus-monitor on the session bus with a match rule; returns its log."""
        assert self.folder is not None
        self.spawn(name, ["dbus-monitor", "--address", self.env["DBUS_SESSION_BUS_ADDRESS"],
                          match])
        return self.folder / "logs" / f"{name}.out"

    # -- the permission store -------------------------------------------------------------------

    def screenshot_permission(self) -> list[str] | None:
        assert self.bus is not None
        store = self.bus.get_object(PERMISSION_STORE, PERMISSION_PATH)
        try:
            apps, _data = store.Lookup("screenshot", "screenshot",
                                       dbus_interface=PERMISSION_STORE)
        except dbus.exceptions.DBusException:
            return None
        return [str(a) for a in apps.get("", [])] or None

    def set_screenshot_permission(self, answer: str) -> None:
        assert self.bus is not None
        store = self.bus.get_object(PERMISSION_STORE, PERMISSION_PATH)
        store.SetPermission("screenshot", True, "screenshot", "", [answer],
                            dbus_interface=PERMISSION_STORE)


class InputProcess:
    """A long-lived helper that takes one command a line and answers "ok"."""

    def __init__(self, process: subprocess.Popen, what: str):
        self.process = process
        self.what = what
        line = read_line(process.stdout, 120, what).strip()
        check(line == "ready", f"{what} said {line!r}")

    def send(self, command: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        line = read_line(self.process.stdout, 60, f"{self.what}'s answer to {command!r}").strip()
        if line != "ok":
            raise Failure(f"{self.what}: {command!r} answered {line!r}")


# ----------------------------------------------------------------------------------------------
# KDE Plasma

KDE_BACKEND = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
KEY_ESC, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_C = 1, 56, 42, 46


class KdeDesktop(RealDesktop):
    NAME = "kde"

    def __init__(self, test: str, fake_input: Path, scale: int = 1, outputs: int = 1,
                 size: tuple[int, int] = (1280, 800), keep_folder: bool | None = None):
        super().__init__(test, scale, keep_folder)
        self.fake_input = fake_input
        self.outputs = outputs
        self.size = size  # logical, of each output
        self.hand: InputProcess | None = None

    def start(self) -> None:
        self._make_folder("zelk-kde", "wayland", folders={"XDG_DESKTOP_PORTAL_DIR": "portals"},
                          env={"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5",
                               "QT_QPA_PLATFORM": "wayland"})
        assert self.folder is not None
        self._portal_folder(["kde.portal"])
        # KDE's backend keeps its screenshots here and fails without it (a login makes it).
        (Path(self.env["HOME"]) / "Pictures").mkdir()
        socket = self._socket()
        # The bus starts the portal and KDE's backend with its own environment: this one.
        self.bus = dbus.bus.BusConnection(self._start_bus(
            {**FRONTEND, "org.freedesktop.impl.portal.desktop.kde": KDE_BACKEND}))
        # The installed binary carries a file capability that a container refuses to run; a
        # copy has none.
        kwin = self.folder / "kwin_wayland"
        shutil.copy("/usr/bin/kwin_wayland", kwin)
        width, height = self.size
        # --width and --height are logical.
        self.spawn("kwin", [str(kwin), "--virtual", "--width", str(width),
                            "--height", str(height), "--output-count",
                            str(self.outputs), "--scale", str(self.scale), "--socket", socket,
                            "--no-lockscreen"], env={**self.env, "QT_QPA_PLATFORM": ""})
        self._wait_socket(socket, "KWin")
        self.monitors = [(i * width, 0, width, height) for i in range(self.outputs)]
        self._start_hand()
        self._read_monitors()
        log(f"{self.test}: KWin {socket} with {self.outputs} output(s) of {width}x{height} at "
            f"scale {self.scale}, folder {self.folder}")

    def _start_hand(self) -> None:
        """The fake-input client, from a path its .desktop file names."""
        assert self.folder is not None
        program = self.folder / "kwin-fake-input"
        shutil.copy(self.fake_input, program)
        applications = Path(self.env["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "zelk-fake-input.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test input\nNoDisplay=true\n"
            f"Exec={program}\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
        process = self.spawn("fake-input", [str(program)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
        self.hand = InputProcess(process, "the fake-input client")

    # -- input -----------------------------------------------------------------------------------

    def pointer_to(self, x: float, y: float) -> None:
        """To a logical position; KWin rounds it to a whole logical pixel."""
        assert self.hand is not None
        self.hand.send(f"move {x} {y}")

    def click(self, button: int = BTN_LEFT) -> None:
        assert self.hand is not None
        self.hand.send(f"button {button} 1")
        self.hand.send(f"button {button} 0")

    def keys(self, *codes: int) -> None:
        """Presses the keys in order and releases them in reverse."""
        assert self.hand is not None
        for code in codes:
            self.hand.send(f"key {code} 1")
        for code in reversed(codes):
            self.hand.send(f"key {code} 0")

    def shortcut(self) -> None:
        self.keys(KEY_LEFTALT, KEY_LEFTSHIFT, KEY_C)

    def escape(self) -> None:
        self.keys(KEY_ESC)


# ----------------------------------------------------------------------------------------------
# GNOME

GNOME_BACKEND = "/usr/libexec/xdg-desktop-portal-gnome"
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
XK_Escape, XK_Tab, XK_Return, XK_Left, XK_Right, XK_Shift_L = (
    0xFF1B, 0xFF09, 0xFF0D, 0xFF51, 0xFF53, 0xFFE1)
DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig"


class GnomeDesktop(RealDesktop):
    NAME = "gnome"
    POINTER_ENTERS_NEW_WINDOWS = False

    def __init__(self, test: str, scale: int = 1, size: tuple[int, int] = (1280, 800),
                 keep_folder: bool | None = None):
        super().__init__(test, scale, keep_folder)
        self.size = size  # logical
        self.hand: InputProcess | None = None
        self.pointer = (0.0, 0.0)
        self.homed = False

    def start(self) -> None:
        self._make_folder("zelk-gnome", "wayland", folders={"XDG_DESKTOP_PORTAL_DIR": "portals"},
                          env={"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_DESKTOP": "gnome",
                               "GSETTINGS_BACKEND": "dconf"})
        assert self.folder is not None
        self._portal_folder(["gnome.portal", "gnome-shell.portal"])
        self._start_system_bus()
        socket = self._socket()
        self.bus = dbus.bus.BusConnection(self._start_bus({
            **FRONTEND, "org.freedesktop.impl.portal.desktop.gnome": GNOME_BACKEND,
            "ca.desrt.dconf": "/usr/libexec/dconf-service"}))
        for schema, key, value in [("org.gnome.desktop.notifications", "show-banners", "false"),
                                   ("org.gnome.desktop.interface", "enable-hot-corners", "false"),
                                   ("org.gnome.desktop.screensaver", "lock-enabled", "false"),
                                   ("org.gnome.desktop.session", "idle-delay", "uint32 0")]:
            self.run(["gsettings", "set", schema, key, value])
        width, height = self.size
        self.spawn("gnome-shell", ["gnome-shell", "--headless", "--wayland", "--no-x11",
                                   "--wayland-display", socket, "--virtual-monitor",
                                   f"{width * self.scale}x{height * self.scale}"])
        self._wait_socket(socket, "GNOME Shell")
        wait_until("mutter's RemoteDesktop", lambda: self.bus.name_has_owner(
            "org.gnome.Mutter.RemoteDesktop"), timeout=120)
        if self.scale != 1:
            self._apply_scale()
        self.monitors = [(0, 0, width, height)]
        process = self.spawn("mutter-input", [PYTHON, str(HERE / "mutter_input.py")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.hand = InputProcess(process, "the RemoteDesktop driver")
        # Devices appear at their first event: a key (GNOME starts in the overview, which
        # Escape leaves) and a move (a new pointer's first click is dropped until it moved).
        time.sleep(1)  # the shell's start-up animation takes the first key otherwise
        self.keysym(XK_Escape)
        self.pointer_to(width // 2, height // 2)
        self._read_monitors()
        log(f"{self.test}: GNOME Shell {socket} {width}x{height} at scale {self.scale}, "
            f"folder {self.folder}")

    def _start_system_bus(self) -> None:
        assert self.folder is not None
        config = self.folder / "system-bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG.format(socket=self.folder / "system-bus"))
        bus = self.spawn("system-bus", ["dbus-daemon", f"--config-file={config}", "--nofork",
                                        "--print-address=1"], stdout=subprocess.PIPE)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = read_line(bus.stdout, 10,
                                                        "the system bus address").strip()

    def _apply_scale(self) -> None:
        """The virtual monitor at the scale, for this session (ApplyMonitorsConfig, method 1)."""
        assert self.bus is not None
        config = dbus.Interface(self.bus.get_object(DISPLAY_CONFIG,
                                                    "/org/gnome/Mutter/DisplayConfig"),
                                DISPLAY_CONFIG)
        serial, monitors, _logical, _props = config.GetCurrentState()
        (connector, *_rest), modes, _mprops = monitors[0]
        mode = next(m for m in modes if m[6].get("is-current", False))
        check(any(abs(s - self.scale) < 0.01 for s in mode[5]),
              f"mode {mode[0]} offers the scales {list(mode[5])}")
        config.ApplyMonitorsConfig(
            serial, dbus.UInt32(1),
            [(dbus.Int32(0), dbus.Int32(0), dbus.Double(self.scale), dbus.UInt32(0), True,
              [(connector, mode[0], dbus.Dictionary({}, signature="sv"))])],
            dbus.Dictionary({}, signature="sv"))

    # -- input -----------------------------------------------------------------------------------

    def pointer_to(self, x: float, y: float) -> None:
        """To a logical position: mutter moves only by relative steps, so the first time into
        the top left corner (which holds nothing: hot corners are off) and from there; later
        straight from where it is (a hop through the corner would pass over other colours)."""
        assert self.hand is not None
        if self.homed:
            self.hand.send(f"rel {x - self.pointer[0]} {y - self.pointer[1]}")
        else:
            self.hand.send("rel -100000 -100000")
            self.hand.send(f"rel {x} {y}")
            self.homed = True
        self.pointer = (x, y)

    def click(self, button: int = BTN_LEFT) -> None:
        assert self.hand is not None
        self.hand.send(f"button {button} 1")
        self.hand.send(f"button {button} 0")

    def keysym(self, *keysyms: int) -> None:
        assert self.hand is not None
        for k in keysyms:
            self.hand.send(f"keysym {k:#x} 1")
        for k in reversed(keysyms):
            self.hand.send(f"keysym {k:#x} 0")

    def escape(self) -> None:
        self.keysym(XK_Escape)


# ----------------------------------------------------------------------------------------------
# Picks over the fixture's stripes

from fixture_window import COLOURS, STRIPE  # noqa: E402


def hex_of(rgb: tuple[int, int, int]) -> str:
    return "#{:02X}{:02X}{:02X}".format(*rgb)


class Picks:
    """The app on a real desktop over full-screen stripes, and how its picks went. The pointer
    is aimed at whole logical pixels next to a stripe boundary, so that the pixel beside the
    right one (or the pixel at the logical instead of the physical position, or the pointer's
    own colour) gives another colour. Targets keep clear of the app's window and its shadow,
    which the desktop places in the middle or at the top left."""

    def __init__(self, desk: RealDesktop, binary: Path):
        self.desk = desk
        self.app = desk.start_app(binary)
        self.tried = 0
        self.exact = 0

    def stripe(self, x: int, y: int) -> tuple[int, int, int]:
        """The colour the fixture shows under a logical position."""
        for mx, my, mw, mh in self.desk.monitors:
            if mx <= x < mx + mw and my <= y < my + mh:
                column = (x - mx) * self.desk.scale
                return COLOURS[(column // STRIPE) % len(COLOURS)]
        raise Failure(f"({x}, {y}) is on no monitor")

    def target(self, monitor: int, x: int, y: int, after: bool) -> tuple[int, int]:
        """A logical position from (x, y) rightwards on a monitor (x relative to it) whose
        physical pixel is the first (after=True) or the last of a stripe."""
        mx, my, _mw, _mh = self.desk.monitors[monitor]
        for lx in range(x, x + 4 * STRIPE):
            column = lx * self.desk.scale
            if column % STRIPE == (0 if after else STRIPE - 1):
                return mx + lx, my + y
        raise Failure("no stripe boundary")

    def open_loupe(self, start, at_rest: bool = False) -> None:
        """Starts a pick and waits for the frozen screen with the loupe; with the pointer at
        rest only for the frozen screen where the desktop tells a new window nothing of a
        resting pointer (GNOME: the loupe follows once it moves, and a click reaches it)."""
        starts = len(self.app.trace("loupe-start"))
        shown = len(self.app.trace("loupe-shown"))
        painted = len(self.app.trace("frozen-screen painted"))
        start()
        line = self.app.wait_trace("loupe-start", count=starts + 1, timeout=120)[-1]
        check(line == "loupe-start wayland", f"not the Wayland loupe: {line}")
        if at_rest and not self.desk.POINTER_ENTERS_NEW_WINDOWS:
            self.app.wait_trace("frozen-screen painted", count=painted + 1, timeout=120)
            time.sleep(2)  # its windows take the screen
        else:
            self.app.wait_trace("loupe-shown", count=shown + 1, timeout=120)

    def click_and_check(self, x: int, y: int, what: str, button: int = BTN_LEFT) -> str:
        """Clicks and checks what the pick recorded: the trace, state.json and the clipboard
        against the stripe under (x, y)."""
        want = hex_of(self.stripe(x, y))
        state = self.desk.read_state()
        assert state is not None
        ends = len(self.app.trace("loupe-end"))
        self.desk.click(button)
        line = self.app.wait_trace("loupe-end", count=ends + 1, timeout=120)[-1]
        self.tried += 1
        got = line.removeprefix("loupe-end ")
        log(f"{what}: picked {got} at ({x}, {y}), the screen shows {want}")
        check(got == want, f"{what}: picked {got}, not the screen's {want} at ({x}, {y})")
        self.exact += 1
        wait_until(f"{want} on the clipboard", lambda: self.desk.clipboard() == want,
                   timeout=60)
        new_id = state["next_id"] + 1
        now = wait_until("the pick in state.json", lambda: (
            (s := self.desk.read_state()) and s["next_id"] == new_id and s), timeout=60)
        r, g, b = self.stripe(x, y)
        check(now["history"][0]["color"] == {"r": r, "g": g, "b": b},
              f"the newest entry is {now['history'][0]}")
        return got

    def cancelled(self, cancel, what: str) -> None:
        state = self.desk.read_state()
        ends = len(self.app.trace("loupe-end"))
        cancel()
        line = self.app.wait_trace("loupe-end", count=ends + 1, timeout=120)[-1]
        check(line == "loupe-end none", f"{what} ended the loupe with {line}")
        check(self.desk.read_state() == state, f"{what} changed state.json")

    def clean_stderr(self) -> None:
        """Nothing on standard error but the trace: no criticals, no warnings."""
        noise = [line for line in self.app.stderr().splitlines()
                 if line.strip() and not line.startswith("zelk-trace ")]
        check(not noise, f"the app wrote to standard error: {noise[:5]}")

    def report(self) -> None:
        log(f"{self.desk.test}: {self.exact} of {self.tried} picks exact")
