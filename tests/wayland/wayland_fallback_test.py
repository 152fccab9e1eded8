#!/usr/bin/python3
"""Picking on a Wayland desktop without GlobalShortcuts and without a screenshot for us.

The app runs native on a nested weston whose stand-in portal desktop offers no GlobalShortcuts
(as GNOME before 48 and wlroots desktops): the shortcut is not ok and the page says so, and the
running copy offers a "pick" action on its bus name instead, which the menu entry's "Pick a
colour" action starts (`gapplication action app.zelk.colorzelk pick`; twice in a row: one
pick). When the screenshot is denied by the user, denied by an answer stored earlier, refused by
the desktop, or hands over a file that is no image, the desktop's own picker (PickColor) picks;
its colour is decoded exactly whichever way the desktop wrote it, copied (although another
client took the clipboard after the app's last input, and no input reached the app since),
recorded and shown; a file the portal handed over is deleted. A cancelled desktop picker leaves
nothing behind; a desktop picker that fails too is no cancel: the page and a notification say
why, nothing else changes, and the next pick that works takes the sentence away.
"""

from __future__ import annotations

import configparser
import os
import shlex
import struct
import time
from pathlib import Path

# First: it puts the X11 tests' harness on the path.
from wayland_desktop import (SHORTCUT_CHIP, WaylandDesktop, clipboard_written_while_held,
                             count_in, hex_of, page_area, pick_button)

from harness import (binary_from_argv, check, log, run_checks, state_entry,  # noqa: I001
                     state_text, wait_until)

SEEDED = "#6A5ACD"
SEEDED_ID = 7
PERMISSION_STORE = "org.freedesktop.impl.portal.PermissionStore"
PERMISSION_PATH = "/org/freedesktop/impl/portal/PermissionStore"
HOLD_LIMIT = 3  # seconds the app keeps a pick's window up waiting for the clipboard
BACKEND_FAILED = "The desktop could not take a screenshot or open its own colour picker"


def as_float(value: float) -> float:
    """A double as a float would hold it, as a desktop that keeps colours in floats sends it."""
    return struct.unpack("f", struct.pack("f", value))[0]


def entry_action(binary: Path) -> list[str]:
    """The command of the menu entry's "Pick a colour" action, as the build made the entry."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str  # keys keep their case
    entry.read(binary.parent / "packaging" / "app.zelk.colorzelk.desktop")
    check("pick" in entry["Desktop Entry"]["Actions"].split(";"), "the entry has no pick action")
    group = entry["Desktop Action pick"]
    check(group["Name"] == "Pick a colour", f"the action is named {group['Name']!r}")
    return shlex.split(group["Exec"])


def main() -> None:
    binary = binary_from_argv()
    pick_command = entry_action(binary)
    with WaylandDesktop("wayland_fallback", shortcuts=False, notifications=True) as desk:
        desk.seed_state(state_text("hex", [state_entry(SEEDED_ID, SEEDED)], SEEDED_ID))
        app = desk.start_app(binary)
        shown = [SEEDED]

        def action() -> None:
            desk.run(pick_command)

        def no_portal_shortcut_so_the_page_warns_and_the_bus_offers_a_pick_action() -> None:
            app.wait_painted(timeout=90)
            check(app.trace("session") == ["session wayland"], f"{app.trace('session')}")
            refused = app.trace("shortcut")
            check(len(refused) == 1 and refused[0].startswith("shortcut refused"),
                  f"shortcut: {refused}")
            check(not desk.sessions(), f"the desktop holds sessions: {desk.sessions()}")
            shot = desk.screenshot("started")
            chip, _ = count_in(shot, pick_button(shot, 1), SHORTCUT_CHIP)
            check(chip < 50, "the page shows a shortcut that does not work")
            actions = desk.bus.get_object("app.zelk.colorzelk", "/app/zelk/colorzelk").List(
                dbus_interface="org.gtk.Actions")
            check(sorted(actions) == ["pick", "quit"], f"the app offers {list(actions)}")

        def allow_again_but(answer: str):
            """The permission back to yes; the desktop answers the screenshot with `answer`."""
            def setup() -> None:
                desk.bus.get_object(PERMISSION_STORE, PERMISSION_PATH).SetPermission(
                    "screenshot", True, "screenshot", "", ["yes"],
                    dbus_interface=PERMISSION_STORE)
                desk.standin("SetScreenshotAnswer", answer)
            return setup

        # How the screenshot fails, whether the user is asked and the desktop is asked for it, the
        # colour the desktop's picker answers and how it writes it.
        table = [
            ("the user denies the permission", lambda: desk.standin("SetAccess", "deny"),
             True, False, (0x12, 0x34, 0x56), lambda c: c / 255),
            ("an earlier denial is stored", lambda: None,
             False, False, (0x00, 0xFF, 0x80), lambda c: as_float(c / 255)),
            ("the desktop refuses", allow_again_but("refuse"),
             False, True, (0xAB, 0x80, 0x01), lambda c: c / 256),
            ("the file is no image", allow_again_but("garbage"),
             False, True, (0xFF, 0x00, 0x7F), lambda c: (c + 0.5) / 256),
        ]

        def dialogs_asked() -> int:
            return sum(call.startswith("AccessDialog") for call in desk.standin_calls())

        def screenshots_asked() -> int:
            return sum(call.startswith("Screenshot") for call in desk.standin_calls())

        def each_failed_screenshot_falls_back_to_the_desktops_picker() -> None:
            for how, fail, user_asked, desktop_asked, rgb, encode in table:
                log(f"screenshot fails: {how}")
                fail()
                asked = screenshots_asked()
                dialogs = dialogs_asked()
                code = hex_of(rgb)
                state = desk.read_state()
                assert state is not None
                desk.standin("SetPickColour", *[encode(c) for c in rgb], True, 0)
                desk.set_clipboard(f"taken before {how}")
                actions = len(app.trace("pick action"))
                starts = len(app.trace("loupe-start"))
                fallbacks = app.trace().count("picker-fallback")
                picks = desk.standin_calls().count("PickColor")
                action()
                wait_until("the desktop's picker", lambda: desk.standin_calls()
                           .count("PickColor") == picks + 1, timeout=30)
                action()  # while the first pick runs: nothing more
                app.wait_trace("pick action", count=actions + 2)
                check(len(app.trace("loupe-start")) == starts + 1, "two picks started")
                check(app.trace().count("picker-fallback") == fallbacks + 1,
                      f"no fallback: {app.trace('picker')}")
                if how == table[0][0]:
                    # The user takes longer in the desktop's picker than the app keeps a window
                    # up after a pick: that wait starts only with the colour.
                    time.sleep(HOLD_LIMIT + 1)
                ends = len(app.trace("loupe-end"))
                check(screenshots_asked() == asked + desktop_asked,
                      f"the desktop was asked for {screenshots_asked() - asked} screenshots")
                check(dialogs_asked() == dialogs + user_asked,
                      f"the user was asked {dialogs_asked() - dialogs} times")
                check(desk.standin("ReleasePicks") == 1, "no picker was waiting")
                line = app.wait_trace("loupe-end", count=ends + 1)[-1]
                check(line == f"loupe-end {code}", f"picked {line}, not {code}")
                wait_until(f"{code} on the clipboard", lambda: desk.clipboard() == code,
                           timeout=30)
                clipboard_written_while_held(app)
                check(not app.trace("pick-hold expired"), "the window went before the clipboard")
                check("picker-fallback without focus" not in app.trace(),
                      "the desktop's picker ran before our window had the focus")

                new_id = state["next_id"] + 1
                now = wait_until("the pick in state.json", lambda: (
                    (s := desk.read_state()) and s["next_id"] == new_id and s), timeout=30)
                check(now["history"][0]["color"] == dict(zip("rgb", rgb)),
                      f"the newest entry is {now['history'][0]}")
                older = shown[0]

                def on_the_page() -> bool:
                    shot = desk.screenshot("page-after-pick")
                    page = page_area(shot, 1)
                    count, top = count_in(shot, page, rgb)
                    _, older_top = count_in(shot, page, tuple(
                        int(older[i:i + 2], 16) for i in (1, 3, 5)))
                    return count > 100 and top is not None and (older_top is None
                                                                or top < older_top)
                wait_until(f"the page to show {code} first", on_the_page, timeout=60,
                           interval=0.5)
                shown.insert(0, code)
                for handed, _kept in desk.standin("Screenshots"):
                    wait_until(f"{handed} to be deleted", lambda: not os.path.exists(handed),
                               timeout=30)

        def a_cancelled_desktop_picker_leaves_nothing() -> None:
            state = desk.read_state()
            clipboard = desk.clipboard()
            desk.standin("SetPickColour", 0.5, 0.5, 0.5, False, 1)
            ends = len(app.trace("loupe-end"))
            released = len(app.trace("pick-hold released"))
            action()
            line = app.wait_trace("loupe-end", count=ends + 1)[-1]
            check(line == "loupe-end none", f"a cancelled picker ended with {line}")
            app.wait_trace("pick-hold released", count=released + 1)
            check(desk.read_state() == state, "the cancel changed state.json")
            check(desk.clipboard() == clipboard, "the cancel changed the clipboard")

        def a_failing_desktop_picker_says_why_until_a_pick_works() -> None:
            desk.standin("SetScreenshotAnswer", "refuse")
            desk.standin("SetPickColour", 0.5, 0.5, 0.5, False, 2)
            state = desk.read_state()
            clipboard = desk.clipboard()
            ends = len(app.trace("loupe-end"))
            told = len(desk.notifications())
            action()
            line = app.wait_trace("loupe-end", count=ends + 1)[-1]
            check(line.startswith(f"loupe-end failed {BACKEND_FAILED}"), f"the pick ended: {line}")
            why = line.removeprefix("loupe-end failed ")
            notes = wait_until("the notification", lambda: (
                n := desk.notifications()) and len(n) > told and n, timeout=30)
            check(notes[told:] == [("Color ZELK", "Color ZELK cannot pick a colour", why)],
                  f"the desktop was told {notes[told:]}")
            wait_until("the page's sentence",
                       lambda: any(why in n for n in app.trace("page-notes")), timeout=30)
            check(desk.read_state() == state, "the failed pick changed state.json")
            check(desk.clipboard() == clipboard, "the failed pick changed the clipboard")

            desk.standin("SetPickColour", 0x11 / 255, 0x22 / 255, 0x33 / 255, False, 0)
            shown = len(app.trace("page-notes"))
            action()
            line = app.wait_trace("loupe-end", count=ends + 2)[-1]
            check(line == "loupe-end #112233", f"the next pick ended: {line}")
            after = app.wait_trace("page-notes", count=shown + 1)[-1]
            check(why not in after, f"the page still says why: {after}")
            check(len(desk.notifications()) == told + 1, "a pick that worked was notified")

        run_checks([no_portal_shortcut_so_the_page_warns_and_the_bus_offers_a_pick_action,
                    each_failed_screenshot_falls_back_to_the_desktops_picker,
                    a_cancelled_desktop_picker_leaves_nothing,
                    a_failing_desktop_picker_says_why_until_a_pick_works])


if __name__ == "__main__":
    main()
