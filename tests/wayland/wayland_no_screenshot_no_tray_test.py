#!/usr/bin/python3
"""A Wayland desktop that gives no screenshot and shows no tray, as Sway does out of the box.

The stand-in portal desktop offers neither Screenshot nor PickColor (as xdg-desktop-portal 1.16
with xdg-desktop-portal-wlr alone) and no StatusNotifierWatcher runs (as on GNOME without the
AppIndicator extension, or a bar without a tray). Then:
- the page says that the app runs without a tray icon, how to get one and how to quit;
- a pick asked for (the menu entry's "Pick a colour", twice) opens nothing and says why and
  what would help, once per pick, in the page's sentence and in one desktop notification each,
  and leaves the history, state.json and the clipboard as they were;
- a tray that comes later (a panel started after the app) takes the note about it away;
- the running copy offers "pick" and "quit" on its bus name, and the menu entry's "Quit" ends it
  with status 0.
"""

from __future__ import annotations

import configparser
import shlex
from pathlib import Path

# First: it puts the X11 tests' harness on the path.
from wayland_desktop import WaylandDesktop

from harness import (binary_from_argv, check, run_checks, state_entry, state_text,  # noqa: I001
                     wait_until)

SEEDED = "#2E8B57"
NO_TRAY = "Color ZELK runs without a tray icon here"
NO_SCREENSHOT = "This desktop's portal offers no screenshot, so nothing can be picked"
SUMMARY = "Color ZELK cannot pick a colour"


def entry_action(binary: Path, action: str) -> list[str]:
    """The command of one of the menu entry's actions, as the build made the entry."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str  # keys keep their case
    entry.read(binary.parent / "packaging" / "app.zelk.colorzelk.desktop")
    check(action in entry["Desktop Entry"]["Actions"].split(";"), f"the entry has no {action}")
    return shlex.split(entry[f"Desktop Action {action}"]["Exec"])


def main() -> None:
    binary = binary_from_argv()
    pick_command = entry_action(binary, "pick")
    quit_command = entry_action(binary, "quit")
    with WaylandDesktop("wayland_no_screenshot_no_tray", shortcuts=False, notifications=True,
                        screenshot=False) as desk:
        desk.seed_state(state_text("hex", [state_entry(3, SEEDED)], 3))
        seeded = desk.read_state()
        app = desk.start_app(binary)

        def without_a_tray_the_page_says_so_and_how_to_quit() -> None:
            app.wait_painted(timeout=90)
            app.wait_trace("tray-host absent")
            # The answer about the tray may come before the page has loaded or after.
            notes = wait_until("the page's note about the tray", lambda: next(
                (n for n in app.trace("page-notes") if NO_TRAY in n), None), timeout=60)
            check("gapplication action app.zelk.colorzelk quit" in notes,
                  f"the page says {notes!r}")
            actions = desk.bus.get_object("app.zelk.colorzelk", "/app/zelk/colorzelk").List(
                dbus_interface="org.gtk.Actions")
            check(sorted(actions) == ["pick", "quit"], f"the app offers {list(actions)}")

        def a_pick_without_a_screenshot_says_why_once_and_changes_nothing() -> None:
            desk.set_clipboard("taken before the pick")
            for attempt in (1, 2):
                desk.run(pick_command)
                ended = app.wait_trace("loupe-end", count=attempt)[-1]
                check(ended.startswith(f"loupe-end failed {NO_SCREENSHOT}"),
                      f"the pick ended with {ended!r}")
                why = ended.removeprefix("loupe-end failed ")
                told = wait_until("the notification", lambda: (
                    n := desk.notifications()) and len(n) >= attempt and n, timeout=30)
                check(told == [("Color ZELK", SUMMARY, why)] * attempt,
                      f"the desktop was told {told}")
                notes = wait_until("the page's sentence", lambda: (
                    [n for n in app.trace("page-notes") if why in n] or None), timeout=30)
                check(NO_TRAY in notes[-1], f"the page lost its tray note: {notes[-1]!r}")
            check(not app.trace("picker-fallback ended"), "a desktop picker was asked for")
            check(desk.read_state() == seeded, "the failed pick changed state.json")
            check(desk.clipboard() == "taken before the pick", "the failed pick took the clipboard")
            check(not [c for c in desk.standin_calls() if c.startswith(("Screenshot", "PickColor"))],
                  f"the desktop was asked {desk.standin_calls()}")

        def a_tray_that_comes_later_takes_the_note_away() -> None:
            shown = len(app.trace("page-notes"))
            desk.standin("StartTray")
            app.wait_trace("tray-host present")
            notes = app.wait_trace("page-notes", count=shown + 1)[-1]
            check(NO_TRAY not in notes and NO_SCREENSHOT in notes, f"the page says {notes!r}")

        def the_entrys_quit_ends_the_app() -> None:
            desk.run(quit_command)
            check(app.wait_exit(timeout=60) == 0, "the app did not end with 0")
            check(app.trace("quit action") == ["quit action"], "not ended by its quit action")
            check(desk.read_state() == seeded, "quitting changed state.json")

        run_checks([without_a_tray_the_page_says_so_and_how_to_quit,
                    a_pick_without_a_screenshot_says_why_once_and_changes_nothing,
                    a_tray_that_comes_later_takes_the_note_away,
                    the_entrys_quit_ends_the_app])


if __name__ == "__main__":
    main()
