#!/usr/bin/python3
"""Picking on GNOME 43, the real desktop (real_desktops.py): GNOME Shell headless with GNOME's
portal backend, the app native on Wayland, input through mutter's RemoteDesktop API. The
fixture's stripes fill the monitor; each pick aims next to a stripe boundary. GNOME 43 has no
GlobalShortcuts portal, so picks start with the command the README tells users to bind a key to
(`gapplication action app.zelk.colorzelk pick`).

At scale 1: the page says that this desktop gives apps no keyboard shortcut and names that
command, not that another app holds the key; start-up prints nothing on standard error. The
first pick asks "Allow Applications to Take Screenshots?", answered Allow in GNOME Shell's
dialog with the keyboard as a user would; picks at rest and after moving are exact; Escape and
a right click cancel. With the screenshot refused (the stored answer "no"), GNOME's own colour
picker picks instead.

At scale 2 (GDK reports the monitor in physical pixels there, while the full-screen window is
logical): picks at rest and after moving take the physical pixel under the pointer.
"""

from __future__ import annotations

import time
from pathlib import Path

from real_desktops import BTN_RIGHT, XK_Return, XK_Tab, GnomeDesktop, Picks

from harness import (binary_from_argv, check, log, run_checks, state_entry,  # noqa: I001
                     state_text, wait_until)

SEEDED = "#6A5ACD"
PICK_COMMAND = ["gapplication", "action", "app.zelk.colorzelk", "pick"]
NOT_OFFERED = ("This desktop gives apps no keyboard shortcut, so only the button works. You can "
               "bind a key to the command gapplication action app.zelk.colorzelk pick in its "
               "keyboard settings.")


def start(desk: GnomeDesktop, binary: Path) -> Picks:
    desk.seed_state(state_text("hex", [state_entry(3, SEEDED)], 3))
    desk.start_fixture(0)
    picks = Picks(desk, binary)
    picks.app.wait_painted(timeout=180)
    return picks


def allow_screenshots(desk: GnomeDesktop, picks: Picks) -> None:
    """The first pick: GNOME Shell asks; focus starts on Deny, Tab moves it to Allow."""
    asked = desk.watch_bus("access-dialog", "interface='org.freedesktop.impl.portal.Access'")
    starts = len(picks.app.trace("loupe-start"))
    desk.run(PICK_COMMAND)
    picks.app.wait_trace("loupe-start", count=starts + 1, timeout=120)
    wait_until("GNOME Shell's dialog", lambda: "member=AccessDialog" in asked.read_text(
        errors="replace"), timeout=120)
    time.sleep(2)  # the dialog's fade-in; keys before it land elsewhere
    desk.keysym(XK_Tab)
    desk.keysym(XK_Return)
    picks.app.wait_trace("frozen-screen painted", count=1, timeout=120)
    check(desk.screenshot_permission() == ["yes"],
          f"the answer kept is {desk.screenshot_permission()}")
    # Once the pointer moves (and the dialog is gone), the loupe follows it.
    x, y = desk.pointer
    shown = len(picks.app.trace("loupe-shown"))
    desk.pointer_to(x + 10, y + 10)
    picks.app.wait_trace("loupe-shown", count=shown + 1, timeout=120)
    picks.cancelled(lambda: desk.click(BTN_RIGHT), "a right click after the permission")


def picks_at_rest_and_after_moving(desk: GnomeDesktop, picks: Picks, spots) -> None:
    def pick():
        desk.run(PICK_COMMAND)
    for n, (x, y, after) in enumerate(spots):
        tx, ty = picks.target(0, x, y, after)
        desk.pointer_to(tx, ty)
        picks.open_loupe(pick, at_rest=True)
        picks.click_and_check(tx, ty, f"at rest {n + 1}")
        desk.pointer_to(tx - 200, ty - 300)
        picks.open_loupe(pick, at_rest=True)
        tx, ty = picks.target(0, x + 20, y - 30, not after)
        shown = len(picks.app.trace("loupe-shown"))
        desk.pointer_to(tx - 5, ty + 4)
        picks.app.wait_trace("loupe-shown", count=shown + 1, timeout=120)
        desk.pointer_to(tx, ty)
        picks.click_and_check(tx, ty, f"after moving {n + 1}")


def at_scale_1(binary: Path) -> None:
    with GnomeDesktop("gnome_pick", size=(1280, 800)) as desk:
        picks = start(desk, binary)
        app = picks.app

        def the_page_says_the_desktop_gives_no_shortcut_and_the_start_is_quiet() -> None:
            check(app.trace("session") == ["session wayland"], f"{app.trace('session')}")
            refused = app.trace("shortcut")
            check(len(refused) == 1 and refused[0].startswith("shortcut refused"),
                  f"shortcut: {refused}")
            check(app.trace("page-shortcut-note") == [f"page-shortcut-note {NOT_OFFERED}"],
                  f"the page says {app.trace('page-shortcut-note')}")
            picks.clean_stderr()

        def the_first_pick_asks_and_the_user_allows() -> None:
            allow_screenshots(desk, picks)

        def picks_are_exact() -> None:
            picks_at_rest_and_after_moving(desk, picks, [(1000, 700, True), (1100, 650, False)])

        def escape_and_a_right_click_cancel() -> None:
            for what, cancel in [("Escape", desk.escape),
                                 ("a right click", lambda: desk.click(BTN_RIGHT))]:
                picks.open_loupe(lambda: desk.run(PICK_COMMAND), at_rest=True)
                desk.pointer_to(1000, 650)
                picks.cancelled(cancel, what)

        def a_refused_screenshot_falls_back_to_gnomes_picker() -> None:
            desk.set_screenshot_permission("no")
            tx, ty = picks.target(0, 1150, 700, True)
            desk.pointer_to(tx, ty)
            fallbacks = len(app.trace("picker-fallback"))
            desk.run(PICK_COMMAND)
            app.wait_trace("picker-fallback", count=fallbacks + 1, timeout=120)
            refused = app.trace("screenshot refused")
            check(refused and refused[-1] == "screenshot refused response 2",
                  f"the screenshot ended {refused}")
            time.sleep(2)  # GNOME's picker starts
            # Its pointer takes events once it moves; it follows the pointer frame by frame.
            desk.pointer_to(tx + 1, ty)
            desk.pointer_to(tx, ty)
            time.sleep(1)
            picks.click_and_check(tx, ty, "GNOME's picker")

        run_checks([the_page_says_the_desktop_gives_no_shortcut_and_the_start_is_quiet,
                    the_first_pick_asks_and_the_user_allows, picks_are_exact,
                    escape_and_a_right_click_cancel,
                    a_refused_screenshot_falls_back_to_gnomes_picker])
        picks.report()


def at_scale_2(binary: Path) -> None:
    with GnomeDesktop("gnome_pick_scale2", scale=2, size=(960, 600)) as desk:
        picks = start(desk, binary)

        def picks_take_the_physical_pixel() -> None:
            allow_screenshots(desk, picks)
            picks_at_rest_and_after_moving(desk, picks, [(800, 500, True), (870, 400, False)])

        run_checks([picks_take_the_physical_pixel])
        picks.report()


def main() -> None:
    binary = binary_from_argv()
    log("GNOME at scale 1")
    at_scale_1(binary)
    log("GNOME at scale 2")
    at_scale_2(binary)


if __name__ == "__main__":
    main()
