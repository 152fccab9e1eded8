#!/usr/bin/env python3
"""The global shortcut: Alt+Shift+C starts a pick (one loupe at a time) and Escape cancels it
without a trace. When another program already holds Alt+Shift+C (a small X client that grabs
it), the app starts all the same, says nothing about it on standard error, and its page shows
the shortcut warning, while the combination keeps reaching that program."""

from harness import (Desktop, Failure, binary_from_argv, check, log, run_checks, wait_until)
from key_grab import KeyGrab

ACCENT = "#5b4bff"
# The shortcut label on the pick button is framed: white at 60 % over the accent.
KBD_FRAME = "#bdb7ff"


def shortcut_label(image):
    """The label's frame: its top and bottom edges, long one-pixel lines of the frame's colour
    (text edges over the accent only touch that colour in short runs)."""
    edges = [b for b in image.boxes(KBD_FRAME, 4, min_pixels=40) if b.height == 1]
    return [(a, b) for a in edges for b in edges
            if a.left == b.left and a.width == b.width and 10 <= b.top - a.top <= 30]


def format_switch(image):
    """The chosen format's pill: the accent area below the full-width pick button."""
    boxes = image.boxes(ACCENT)
    pick = next(b for b in boxes if b.width > image.width * 3 // 4)
    pills = [b for b in boxes if b.top > pick.bottom and b.width < image.width // 4]
    check(pills, f"no format switch in {image.path}")
    return pick, pills[0]


def main() -> None:
    binary = binary_from_argv()
    with Desktop("shortcut") as desk:
        app = desk.start_app(binary, name="first")
        ours = None  # the page while the shortcut is the app's
        holder: KeyGrab | None = None

        def shortcut_registered() -> None:
            nonlocal ours
            app.main_window()
            app.wait_painted()
            check(app.trace("shortcut") == ["shortcut registered"],
                  f"first start: {app.trace('shortcut')}")
            ours = desk.screenshot(app.window, "shortcut-registered")
            check(shortcut_label(ours), "the page does not show the shortcut")

        def shortcut_starts_one_pick() -> None:
            desk.xdotool("mousemove", 60, 740)
            desk.key("alt+shift+c")
            app.wait_trace("shortcut pressed")
            backend = app.wait_trace("loupe-start")[0].split()[-1]
            if backend == "none":
                app.wait_trace("loupe-end")
                log("SKIP the loupe window: this build has no loupe; start_pick was reached")
                return
            wait_until("the loupe", lambda: desk.search("--onlyvisible", "--class",
                                                        "ColorZelkLoupe"), timeout=15)
            # Pressed again while the loupe is open: the press arrives and is dropped.
            desk.key("alt+shift+c")
            app.wait_trace("shortcut pressed", count=2)
            desk.key("Escape")
            check(app.wait_trace("loupe-end") == ["loupe-end none"], "Escape did not cancel")
            check(len(app.trace("loupe-start")) == 1,
                  f"a second loupe opened: {app.trace('loupe')}")
            wait_until("the loupe to close", lambda: not desk.search(
                "--onlyvisible", "--class", "ColorZelkLoupe"), timeout=15)
            check(desk.read_state() is None, "a cancelled pick wrote the state file")
            check(desk.clipboard() is None, "a cancelled pick wrote the clipboard")

        def quit_frees_the_shortcut() -> None:
            desk.tray_menu(app, "Quit Color ZELK")
            check(app.wait_exit() == 0, "quit did not end with 0")

        def another_program_holds_the_shortcut() -> None:
            nonlocal app, holder
            holder = KeyGrab(desk, "c", "alt+shift")
            app = desk.start_app(binary, name="taken")
            app.main_window()
            app.wait_painted()
            check(app.trace("shortcut") == ["shortcut refused"],
                  f"with the shortcut held elsewhere: {app.trace('shortcut')}")
            # Start-up says nothing about the refused shortcut.
            noise = [line for line in app.stderr().splitlines()
                     if not line.startswith("zelk-trace ")
                     and any(w in line.lower() for w in ("bind", "shortcut", "grab", "keybinder"))]
            check(not noise, f"start-up wrote about the shortcut: {noise}")

            assert ours is not None
            theirs = desk.screenshot(app.window, "shortcut-refused")
            check(not shortcut_label(theirs), "the page still shows the shortcut")
            # The warning line sits between the pick button and the format switch.
            pick1, pill1 = format_switch(ours)
            pick2, pill2 = format_switch(theirs)
            gap1, gap2 = pill1.top - pick1.bottom, pill2.top - pick2.bottom
            check(gap2 > gap1 + 10, f"no warning under the pick button "
                                    f"(gaps {gap1} and {gap2} px)")

        def combination_still_reaches_its_holder() -> None:
            assert holder is not None
            presses = holder.presses()
            desk.key("alt+shift+c")
            wait_until("the press at the program that holds the shortcut",
                       lambda: holder.presses() > presses, timeout=15)
            # X gives a grabbed key to its one holder: the app saw nothing.
            check(not app.trace("shortcut pressed") and not app.trace("loupe"),
                  "the app got the shortcut")

        run_checks([shortcut_registered, shortcut_starts_one_pick, quit_frees_the_shortcut,
                    another_program_holds_the_shortcut, combination_still_reaches_its_holder])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
