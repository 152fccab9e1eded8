#!/usr/bin/python3
"""A native Wayland window of known colours for the pick tests: maximised and undecorated, it
fills the output with vertical stripes STRIPE device pixels wide in the colours of COLOURS,
drawn in the output's own pixels (a stripe boundary falls on an odd physical column as often as
on an even one, also at scale 2). Prints "ready" once it has drawn itself.

With --fullscreen N it fills monitor N instead (on desktops whose panels a maximised window
leaves free). With --shortcuts it also holds a GlobalShortcuts session of its own with a shortcut "pick",
as another app on the desktop would, and prints "session <handle>".
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

STRIPE = 7
COLOURS = [(0xE4, 0x1B, 0x6C), (0x12, 0xA5, 0x3F), (0x0B, 0x3D, 0xD9), (0xF2, 0xC1, 0x0E),
           (0x6A, 0x0D, 0x83), (0x01, 0x02, 0x03)]


def draw(widget, cr):
    scale = widget.get_scale_factor()
    width = widget.get_allocated_width() * scale
    height = widget.get_allocated_height() * scale
    cr.scale(1 / scale, 1 / scale)
    for index, left in enumerate(range(0, width, STRIPE)):
        r, g, b = COLOURS[index % len(COLOURS)]
        cr.set_source_rgb(r / 255, g / 255, b / 255)
        cr.rectangle(left, 0, STRIPE, height)
        cr.fill()
    if not getattr(widget, "announced", False):
        widget.announced = True
        GLib.idle_add(lambda: print("ready", flush=True) and False)
    return True


def hold_shortcuts_session(keep: list) -> None:
    """A session of this client with a shortcut "pick"; its handle goes to standard output."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    unique = bus.get_unique_name()[1:].replace(".", "_")
    keep.append(bus)

    def request(method, parameters, token, then):
        path = f"/org/freedesktop/portal/desktop/request/{unique}/{token}"

        def on_response(_bus, _sender, _path, _iface, _signal, params):
            then(params.unpack()[1])
        keep.append(bus.signal_subscribe(None, "org.freedesktop.portal.Request", "Response",
                                         path, None, Gio.DBusSignalFlags.NONE, on_response))
        bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                      "org.freedesktop.portal.GlobalShortcuts", method, parameters, None,
                      Gio.DBusCallFlags.NONE, 60000, None)

    def bound(_results):
        print(f"session {session[0]}", flush=True)

    session = []

    def created(results):
        session.append(str(results["session_handle"]))
        shortcut = ("pick", {"description": GLib.Variant("s", "Fixture pick"),
                             "preferred_trigger": GLib.Variant("s", "CTRL+ALT+p")})
        request("BindShortcuts", GLib.Variant(
            "(oa(sa{sv})sa{sv})", (session[0], [shortcut], "",
                                   {"handle_token": GLib.Variant("s", "fixture_bind")})),
            "fixture_bind", bound)

    request("CreateSession", GLib.Variant("(a{sv})", ({
        "handle_token": GLib.Variant("s", "fixture_session"),
        "session_handle_token": GLib.Variant("s", "fixture_session")},)),
        "fixture_session", created)


def main() -> None:
    window = Gtk.Window(title="Fixture")
    window.set_decorated(False)
    area = Gtk.DrawingArea()
    area.connect("draw", draw)
    window.add(area)
    if "--fullscreen" in sys.argv[1:]:
        # Full screen on one monitor: its stripes then start at the monitor's left edge.
        monitor = int(sys.argv[sys.argv.index("--fullscreen") + 1])
        window.fullscreen_on_monitor(window.get_screen(), monitor)
    else:
        window.maximize()
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    keep: list = []
    if "--shortcuts" in sys.argv[1:]:
        hold_shortcuts_session(keep)
    Gtk.main()


if __name__ == "__main__":
    main()
