#!/usr/bin/python3
"""A stand-in desktop for the portal frontend, on a test's private session bus.

It is the backend Debian's xdg-desktop-portal hands our calls to (declared by a .portal file
in the test's XDG_DESKTOP_PORTAL_DIR):
  org.freedesktop.impl.portal.Screenshot      Screenshot: the compositor's real output, taken
                                              with weston-screenshooter (or a refusal, or a file
                                              that is no image); PickColor: a colour the test
                                              chose, answered at once or when released
  org.freedesktop.impl.portal.Access          the permission question, answered allow or deny
  org.freedesktop.impl.portal.GlobalShortcuts sessions, bindings, and activations on request
with --notifications, a notification server (org.freedesktop.Notifications) that keeps what it
was asked to show,
and, with --tray, a StatusNotifierWatcher that items register with. The test steers it and
reads what it saw through app.zelk.test.StandIn on the same object.

Usage: standin_portal.py FOLDER [--tray]   (FOLDER: where screenshots go; WAYLAND_DISPLAY set)
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BACKEND_NAME = "org.freedesktop.impl.portal.desktop.zelktest"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENSHOT = "org.freedesktop.impl.portal.Screenshot"
ACCESS = "org.freedesktop.impl.portal.Access"
SHORTCUTS = "org.freedesktop.impl.portal.GlobalShortcuts"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "app.zelk.test.StandIn"
WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.shortcuts = []  # (id, properties) as bound

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, folder: Path):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.handed = folder / "handed"  # what the frontend passes on; the app deletes it
        self.kept = folder / "kept"  # a copy of each, for the test to compare with
        self.handed.mkdir(parents=True, exist_ok=True)
        self.kept.mkdir(parents=True, exist_ok=True)
        self.access = "allow"
        self.screenshot_answer = "real"  # or "refuse" (response 2), "garbage" (no image)
        self.pick_colour = (0.0, 0.0, 0.0)
        self.pick_held = False
        self.pick_response = 0  # 1: the user cancelled the desktop's picker
        self.pending_picks = []  # (reply, error) of PickColor calls waiting for release
        self.calls = []
        self.screenshots = []  # (handed path, kept path)
        self.sessions = {}
        self.tray_items = []
        self.notifications = []  # (app name, summary, body)
        self.watcher = None  # the tray's watcher and its bus name, once there is one

    # -- Screenshot ----------------------------------------------------------------------------

    @dbus.service.method(SCREENSHOT, in_signature="ossa{sv}", out_signature="ua{sv}")
    def Screenshot(self, handle, app_id, parent_window, options):
        interactive = bool(options.get("interactive", False))
        self.calls.append(f"Screenshot interactive={interactive}")
        if self.screenshot_answer == "refuse":
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        if self.screenshot_answer == "garbage":
            handed = self.handed / f"garbage-{len(self.screenshots) + 1}.png"
            handed.write_bytes(b"not an image")
            self.screenshots.append((str(handed), ""))
            return dbus.UInt32(0), dbus.Dictionary({"uri": f"file://{handed}"}, signature="sv")
        before = set(self.handed.iterdir())
        result = subprocess.run(["weston-screenshooter"], cwd=self.handed, capture_output=True,
                                timeout=30)
        made = sorted(set(self.handed.iterdir()) - before)
        if result.returncode != 0 or not made:
            self.calls.append(f"Screenshot failed: {result.stderr.decode(errors='replace')}")
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        # A name of our own, so that two in one second never collide.
        handed = self.handed / f"screenshot-{len(self.screenshots) + 1}.png"
        made[0].rename(handed)
        kept = self.kept / handed.name
        shutil.copyfile(handed, kept)
        self.screenshots.append((str(handed), str(kept)))
        return dbus.UInt32(0), dbus.Dictionary({"uri": f"file://{handed}"}, signature="sv")

    @dbus.service.method(SCREENSHOT, in_signature="ossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def PickColor(self, handle, app_id, parent_window, options, reply, error):
        self.calls.append("PickColor")
        if self.pick_held:
            self.pending_picks.append(reply)
            return
        reply(*self._colour_answer())

    def _colour_answer(self):
        if self.pick_response != 0:
            return dbus.UInt32(self.pick_response), dbus.Dictionary({}, signature="sv")
        colour = dbus.Struct([dbus.Double(c) for c in self.pick_colour], signature="ddd")
        return dbus.UInt32(0), dbus.Dictionary({"color": colour}, signature="sv")

    # -- Access ----------------------------------------------------------------------------------

    @dbus.service.method(ACCESS, in_signature="osssssa{sv}", out_signature="ua{sv}")
    def AccessDialog(self, handle, app_id, parent_window, title, subtitle, body, options):
        self.calls.append(f"AccessDialog {self.access}")
        return dbus.UInt32(0 if self.access == "allow" else 2), dbus.Dictionary({}, signature="sv")

    # -- GlobalShortcuts -------------------------------------------------------------------------

    @dbus.service.method(SHORTCUTS, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.calls.append("CreateSession")
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(SHORTCUTS, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        self.calls.append("BindShortcuts")
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        session.shortcuts = [(str(i), {str(k): str(v) for k, v in p.items()}) for i, p in shortcuts]
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": self._bound(session)},
                                               signature="sv")

    @dbus.service.method(SHORTCUTS, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        session = self.sessions.get(str(session_handle))
        bound = self._bound(session) if session else []
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": bound}, signature="sv")

    @staticmethod
    def _bound(session):
        return dbus.Array([
            dbus.Struct((i, dbus.Dictionary({
                "description": p.get("description", ""),
                "trigger_description": p.get("preferred_trigger", "")}, signature="sv")))
            for i, p in session.shortcuts], signature="(sa{sv})")

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    # Screenshot version 2: the frontend asks Access and keeps the answer in its permission
    # store before it asks for a quiet screenshot.
    VERSIONS = {SCREENSHOT: 2, SHORTCUTS: 1}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        found = self.GetAll(interface)
        if name not in found:
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return found[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        version = self.VERSIONS.get(str(interface))
        found = {"version": dbus.UInt32(version)} if version else {}
        return dbus.Dictionary(found, signature="sv")

    # -- the test's controls ---------------------------------------------------------------------

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetAccess(self, answer):
        self.access = str(answer)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetScreenshotAnswer(self, answer):
        self.screenshot_answer = str(answer)

    @dbus.service.method(CONTROL, in_signature="dddbu", out_signature="")
    def SetPickColour(self, red, green, blue, held, response):
        self.pick_colour = (float(red), float(green), float(blue))
        self.pick_held = bool(held)
        self.pick_response = int(response)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def ReleasePicks(self):
        waiting, self.pending_picks = self.pending_picks, []
        for reply in waiting:
            reply(*self._colour_answer())
        return dbus.UInt32(len(waiting))

    @dbus.service.method(CONTROL, in_signature="os", out_signature="")
    def Activate(self, session_handle, shortcut_id):
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        empty = dbus.Dictionary({}, signature="sv")
        self.Activated(session_handle, shortcut_id, stamp, empty)
        self.Deactivated(session_handle, shortcut_id, stamp, empty)

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(sa(sa{ss}))")
    def Sessions(self):
        return dbus.Array([
            dbus.Struct((path, dbus.Array([
                dbus.Struct((i, dbus.Dictionary(p, signature="ss"))) for i, p in s.shortcuts],
                signature="(sa{ss})")))
            for path, s in self.sessions.items()], signature="(sa(sa{ss}))")

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Calls(self):
        return dbus.Array(self.calls, signature="s")

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(ss)")
    def Screenshots(self):
        return dbus.Array([dbus.Struct(s) for s in self.screenshots], signature="(ss)")

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(ss)")
    def TrayItems(self):
        return dbus.Array([dbus.Struct(item) for item in self.tray_items], signature="(ss)")

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def StartTray(self):
        """A tray comes later, as a panel that starts after the app."""
        if self.watcher is None:
            self.watcher = (Watcher(self.bus, self), dbus.service.BusName(WATCHER, self.bus))

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(sss)")
    def Notifications(self):
        return dbus.Array([dbus.Struct(n) for n in self.notifications], signature="(sss)")


class Notifications(dbus.service.Object):
    """The desktop's notification server, as far as an app sees it."""

    def __init__(self, bus, portal: Portal):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.portal = portal

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.portal.notifications.append((str(app_name), str(summary), str(body)))
        return dbus.UInt32(len(self.portal.notifications))

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("zelktest", "zelk", "1", "1.2")


class Watcher(dbus.service.Object):
    """Where StatusNotifier items register: what a panel's tray runs."""

    def __init__(self, bus, portal: Portal):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.portal = portal

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items name either their object path (then the sender is the bus name) or a bus name.
        if str(service).startswith("/"):
            item = (str(sender), str(service))
        else:
            item = (str(service), "/StatusNotifierItem")
        self.portal.tray_items.append(item)
        self.StatusNotifierItemRegistered(f"{item[0]}{item[1]}")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        items = [f"{bus}{path}" for bus, path in self.portal.tray_items]
        return dbus.Dictionary({
            "RegisteredStatusNotifierItems": dbus.Array(items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0)}, signature="sv")


def main() -> None:
    if len(sys.argv) < 2 or not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("usage: WAYLAND_DISPLAY=... standin_portal.py FOLDER [--tray]")
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, Path(sys.argv[1]))
    names = [dbus.service.BusName(BACKEND_NAME, bus)]
    if "--notifications" in sys.argv[2:]:
        Notifications(bus, portal)
        names.append(dbus.service.BusName(NOTIFICATIONS, bus))
    if "--tray" in sys.argv[2:]:
        portal.StartTray()
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
