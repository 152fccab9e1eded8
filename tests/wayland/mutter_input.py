#!/usr/bin/python3
"""The tests' hand on GNOME: pointer moves, buttons and keys through mutter's RemoteDesktop
D-Bus API, from this one long-lived process (mutter takes a session's calls only from the
client that created it).

Reads one command a line from standard input and answers "ok" once mutter has taken it, or
"error ...":
  rel DX DY       moves the pointer by DX, DY (logical pixels; mutter scales them)
  button B S      a pointer button (evdev code, 272 is the left one), S 1 pressed, 0 released
  keysym K S      a key by its keysym, S 1 pressed, 0 released
Prints "ready" when the session runs.
"""

import sys

import dbus

NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
# Mutter answers the session's set-up from its main loop, which GNOME Shell's start-up may keep
# busy for longer than D-Bus's default 25 s on a loaded machine: the start-up's own bound.
STARTUP_SECONDS = 120


def main() -> None:
    bus = dbus.SessionBus()
    remote = bus.get_object(NAME, "/org/gnome/Mutter/RemoteDesktop")
    path = remote.CreateSession(dbus_interface=NAME, timeout=STARTUP_SECONDS)
    session = dbus.Interface(bus.get_object(NAME, path), SESSION)
    session.Start(timeout=STARTUP_SECONDS)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if len(words) == 3 and words[0] == "rel":
                session.NotifyPointerMotionRelative(float(words[1]), float(words[2]))
            elif len(words) == 3 and words[0] == "button":
                session.NotifyPointerButton(dbus.Int32(int(words[1])), words[2] == "1")
            elif len(words) == 3 and words[0] == "keysym":
                session.NotifyKeyboardKeysym(dbus.UInt32(int(words[1], 0)), words[2] == "1")
            else:
                print("error unknown command", flush=True)
                continue
        except dbus.exceptions.DBusException as error:
            print(f"error {error.get_dbus_message()}", flush=True)
            continue
        print("ok", flush=True)


if __name__ == "__main__":
    main()
