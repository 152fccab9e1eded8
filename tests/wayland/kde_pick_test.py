#!/usr/bin/python3
"""Picking on KDE Plasma 5.27, the real desktop (real_desktops.py): KWin headless with KDE's
portal backend, the app native on Wayland, input through KWin's fake-input protocol. The
fixture's stripes fill every output; each pick aims next to a stripe boundary.

At scale 1: the app binds Alt+Shift+C through GlobalShortcuts (Plasma binds only what comes with
the session), the page shows no note about the shortcut and start-up prints nothing on standard
error. Pressing the shortcut with the pointer at rest picks the screen's pixel under it, not the
pointer KDE draws into its screenshots; so does a pick after moving. Escape and a right click
cancel. When KDE's screenshot fails (it answers "cancelled" then, although nobody was asked), KDE's
own colour picker picks instead.

At scale 2 with two outputs: picks at rest and after moving take the physical pixel under the
pointer on either output.
"""

from __future__ import annotations

import shutil
import sys
import time
from pathlib import Path

from real_desktops import BTN_RIGHT, KdeDesktop, Picks

from harness import (binary_from_argv, check, log, run_checks, state_entry,  # noqa: I001
                     state_text, wait_until)

SEEDED = "#6A5ACD"


def start(desk: KdeDesktop, binary: Path) -> Picks:
    desk.seed_state(state_text("hex", [state_entry(3, SEEDED)], 3))
    for monitor in range(len(desk.monitors)):
        desk.start_fixture(monitor)
    picks = Picks(desk, binary)
    picks.app.wait_painted(timeout=180)
    return picks


def at_scale_1(binary: Path, fake_input: Path) -> None:
    with KdeDesktop("kde_pick", fake_input, size=(1280, 800)) as desk:
        picks = start(desk, binary)
        app = picks.app

        def the_shortcut_is_bound_and_the_start_is_quiet() -> None:
            check(app.trace("session") == ["session wayland"], f"{app.trace('session')}")
            check(app.trace("shortcut") == ["shortcut registered"], f"{app.trace('shortcut')}")
            check(app.trace("page-shortcut-note") == ["page-shortcut-note none"],
                  f"the page says {app.trace('page-shortcut-note')}")
            picks.clean_stderr()

        def the_shortcut_with_the_pointer_at_rest_picks_the_screen_not_the_pointer() -> None:
            for n, (x, y, after) in enumerate([(1000, 700, True), (1100, 650, False),
                                               (950, 760, True)]):
                tx, ty = picks.target(0, x, y, after)
                desk.pointer_to(tx, ty)
                picks.open_loupe(desk.shortcut)
                check(app.trace("shortcut pressed"), "the shortcut did not reach the app")
                picks.click_and_check(tx, ty, f"at rest {n + 1}")

        def a_pick_after_moving_is_exact() -> None:
            for n, (x, y, after) in enumerate([(1050, 720, False), (1200, 600, True)]):
                desk.pointer_to(900, 200)
                picks.open_loupe(desk.shortcut)
                tx, ty = picks.target(0, x, y, after)
                desk.pointer_to(tx - 3, ty - 2)
                desk.pointer_to(tx, ty)
                picks.click_and_check(tx, ty, f"after moving {n + 1}")

        def escape_and_a_right_click_cancel() -> None:
            for what, cancel in [("Escape", desk.escape),
                                 ("a right click", lambda: desk.click(BTN_RIGHT))]:
                picks.open_loupe(desk.shortcut)
                desk.pointer_to(1000, 650)
                picks.cancelled(cancel, what)

        def a_failed_screenshot_falls_back_to_kdes_picker() -> None:
            # KDE's backend keeps screenshots in ~/Pictures and fails without it.
            shutil.rmtree(Path(desk.env["HOME"]) / "Pictures")
            tx, ty = picks.target(0, 1150, 700, True)
            desk.pointer_to(tx, ty)
            # KDE's backend asks KWin for the colour; KWin's picker then takes the next click.
            calls = desk.watch_bus("kwin-picker", "interface='org.kde.kwin.ColorPicker'")
            fallbacks = len(app.trace("picker-fallback"))
            desk.shortcut()
            app.wait_trace("picker-fallback", count=fallbacks + 1, timeout=120)
            refused = app.trace("screenshot refused")
            check(refused and refused[-1] == "screenshot refused response 1",
                  f"the screenshot ended {refused}")
            wait_until("KWin's picker", lambda: "member=pick" in calls.read_text(
                errors="replace"), timeout=120)
            time.sleep(1)  # it takes the pointer
            desk.pointer_to(tx + 1, ty)
            desk.pointer_to(tx, ty)
            picks.click_and_check(tx, ty, "KDE's picker")

        run_checks([the_shortcut_is_bound_and_the_start_is_quiet,
                    the_shortcut_with_the_pointer_at_rest_picks_the_screen_not_the_pointer,
                    a_pick_after_moving_is_exact, escape_and_a_right_click_cancel,
                    a_failed_screenshot_falls_back_to_kdes_picker])
        picks.report()


def at_scale_2_on_two_outputs(binary: Path, fake_input: Path) -> None:
    with KdeDesktop("kde_pick_scale2", fake_input, scale=2, outputs=2, size=(960, 600)) as desk:
        picks = start(desk, binary)

        def picks_take_the_physical_pixel_on_either_output() -> None:
            for monitor in (0, 1):
                for n, (x, y, after) in enumerate([(800, 500, True), (870, 400, False)]):
                    tx, ty = picks.target(monitor, x, y, after)
                    desk.pointer_to(tx, ty)
                    picks.open_loupe(desk.shortcut)
                    picks.click_and_check(tx, ty, f"output {monitor + 1} at rest {n + 1}")
                    desk.pointer_to(tx - 300, 100)
                    picks.open_loupe(desk.shortcut)
                    tx, ty = picks.target(monitor, x + 30, y + 20, not after)
                    desk.pointer_to(tx, ty)
                    picks.click_and_check(tx, ty, f"output {monitor + 1} after moving {n + 1}")

        run_checks([picks_take_the_physical_pixel_on_either_output])
        picks.report()


def main() -> None:
    binary = binary_from_argv()
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} PATH-TO-color-zelk PATH-TO-kwin-fake-input")
    fake_input = Path(sys.argv[2]).resolve()
    log("KDE Plasma at scale 1")
    at_scale_1(binary, fake_input)
    log("KDE Plasma at scale 2, two outputs")
    at_scale_2_on_two_outputs(binary, fake_input)


if __name__ == "__main__":
    main()
