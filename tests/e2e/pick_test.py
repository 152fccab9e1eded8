#!/usr/bin/env python3
"""A pick through the real app: windows of known colours on a 1920 × 1080 screen; the shortcut,
the page's pick button and the tray item open the loupe beside the pointer (flipped at the right
and bottom edges); a left click puts the code of the pixel under it, in the chosen format, on
the clipboard, at the top of the history in state.json and on the page, and the window under
the pointer sees neither press nor release; a right click and Escape leave everything as it
was; the middle button, the wheel and other keys reach the window while the loupe is open; a
second shortcut press opens no second loupe; an app killed with its loupe open leaves no grab."""

import os
import signal
import subprocess
import time

from colour_targets import (CORNER, CORNER_COLOUR, MAIN, SCREEN, Targets, click_at, hex_of,
                            pointer_to, screen_colour)
from harness import (Box, Desktop, Failure, Image, binary_from_argv, check, log, run_checks,
                     state_entry, state_text, wait_until)

ACCENT = "#5b4bff"
SEEDED = "#6A5ACD"  # the one entry before the picks
SEEDED_ID = 41
LOUPE_CLASS = "ColorZelkLoupe"
# The loupe at 96 DPI (Xvfb sets no Xft.dpi): cells of 10 pixels.
CELL = 10
LOUPE_W, LOUPE_H = 15 * CELL, 18 * CELL
GAP = 2 * CELL + 7
SCREEN_W, SCREEN_H = 1920, 1080


def loupe_corner(px: int, py: int) -> tuple[int, int]:
    """27 px right of and below the pointer; left of it past the right edge, above it past
    the bottom edge (one monitor, the whole screen)."""
    x, y = px + GAP, py + GAP
    if x + LOUPE_W > SCREEN_W:
        x = px - GAP - LOUPE_W
    if y + LOUPE_H > SCREEN_H:
        y = py - GAP - LOUPE_H
    return x, y


def overlaps(a: Box, b: Box) -> bool:
    return a.left < b.right and b.left < a.right and a.top < b.bottom and b.top < a.bottom


def main() -> None:
    binary = binary_from_argv()
    with Desktop("pick", screen=SCREEN) as desk:
        desk.seed_state(state_text("hex", [state_entry(SEEDED_ID, SEEDED)], SEEDED_ID))
        app = desk.start_app(binary)
        targets: Targets | None = None
        window = 0
        picked: list[str] = [SEEDED]  # the history's colours, newest first

        # -- helpers -------------------------------------------------------------------------

        def loupes() -> list[int]:
            return desk.search("--onlyvisible", "--class", LOUPE_CLASS)

        def open_loupe(start) -> int:
            """Starts a pick and waits for its one loupe window."""
            starts = len(app.trace("loupe-start"))
            start()
            line = app.wait_trace("loupe-start", count=starts + 1)[-1]
            check(line == "loupe-start x11", f"this build has no X11 loupe: {line}")
            found = wait_until("the loupe window", loupes, timeout=30)
            check(len(found) == 1, f"{len(found)} loupe windows")
            return found[0]

        def shortcut() -> None:
            desk.key("alt+shift+c")

        def move(loupe: int, px: int, py: int) -> Box:
            """Moves the pointer and waits for the loupe to follow it."""
            pointer_to(desk, px, py)
            want = loupe_corner(px, py)

            def placed() -> Box | None:
                box = desk.geometry(loupe)
                return box if (box.left, box.top) == want else None
            box = wait_until(f"the loupe at {want} for the pointer at ({px}, {py})", placed,
                             timeout=30)
            check((box.width, box.height) == (LOUPE_W, LOUPE_H),
                  f"the loupe is {box.width} × {box.height}")
            return box

        def click(button: int, slow: bool) -> None:
            """A quick click sends the release right after the press; a slow one lets the app
            see the press well before the release comes, as a hand does."""
            if not slow:
                desk.xdotool("click", button)
                return
            desk.xdotool("mousedown", button)
            time.sleep(0.3)
            desk.xdotool("mouseup", button)

        def wait_closed() -> None:
            wait_until("the loupe to close", lambda: not loupes(), timeout=30)

        def page_shows_on_top(colour: str) -> None:
            """The newest swatch of the page has the colour, above the one before it."""
            before = picked[0]

            def shown() -> bool:
                image = desk.screenshot(window, "page")
                mine = image.boxes(colour, min_pixels=400)
                if not mine:
                    return False
                older = image.boxes(before, min_pixels=400) if before != colour else []
                return not older or mine[0].top < older[0].top
            wait_until(f"the page to show {colour} first", shown, timeout=60, interval=0.5)

        def pick_at(loupe: int, px: int, py: int, code: str, slow: bool = False) -> None:
            """A left click at (px, py) with the loupe open; checks all a pick leaves behind."""
            assert targets is not None
            rgb = screen_colour(px, py)
            state = desk.read_state()
            assert state is not None
            move(loupe, px, py)
            since = len(targets.lines())
            ends = len(app.trace("loupe-end"))
            click(1, slow)
            line = app.wait_trace("loupe-end", count=ends + 1)[-1]
            check(line == f"loupe-end {hex_of(rgb)}", f"picked {line}, not {hex_of(rgb)}")
            wait_closed()
            wait_until(f"{code!r} on the clipboard", lambda: desk.clipboard() == code, timeout=30)

            new_id = state["next_id"] + 1

            def recorded() -> dict | None:
                now = desk.read_state()
                return now if now and now["next_id"] == new_id else None
            now = wait_until("the pick in state.json", recorded, timeout=30)
            top = now["history"][0]
            check(top["id"] == new_id and top["color"] == dict(zip("rgb", rgb))
                  and top["synced"] is False, f"the newest entry is {top}")
            check(now["history"][1:] == state["history"] and now["format"] == state["format"],
                  "the pick changed the older entries or the format")

            page_shows_on_top(hex_of(rgb))
            picked.insert(0, hex_of(rgb))
            got = targets.received_since(since, "ButtonPress 1", "ButtonRelease 1")
            check(not got, f"the click reached the window under the pointer: {got}")

        def click_in_window(x: int, y: int) -> None:
            box = desk.geometry(window)
            click_at(desk, box.left + x, box.top + y)

        def choose_format(name: str) -> None:
            """Clicks the format's pill on the page; HEX, RGB, HSL, OKLCH stand left to right."""
            order = ["hex", "rgb", "hsl", "oklch"]
            state = desk.read_state()
            assert state is not None
            # OKLCH is kept in a key of its own; "format" keeps the last of the classic three.
            chosen = state.get("copy_format", state["format"])
            image = desk.screenshot(window, f"before-{name}")
            boxes = image.boxes(ACCENT)
            pick_button = next(b for b in boxes if b.width > image.width * 3 // 4)
            pill = next(b for b in boxes if b.top > pick_button.bottom
                        and b.width < image.width // 4)
            steps = order.index(name) - order.index(chosen)
            check(steps > 0, f"{name} is not right of {chosen}")
            x = pill.right + 6 + pill.width // 2 + (steps - 1) * (pill.width + 6)
            click_in_window(x, pill.centre[1])
            def saved() -> bool:
                now = desk.read_state() or {}
                if name == "oklch":
                    return now.get("copy_format") == name and now.get("format") == state["format"]
                return now.get("format") == name and "copy_format" not in now
            wait_until(f"format {name} in state.json", saved, timeout=30)

        def click_pick_button() -> None:
            image = desk.screenshot(window, "pick-button")
            button = next(b for b in image.boxes(ACCENT) if b.width > image.width * 3 // 4)
            click_in_window(*button.centre)

        # -- checks ------------------------------------------------------------------------------

        def app_and_windows_up() -> None:
            nonlocal targets, window
            window = app.main_window()
            app.wait_painted()
            check(app.trace("shortcut") == ["shortcut registered"], "no shortcut")
            # Out of the way of the coloured windows and the flip points.
            desk.xdotool("windowmove", "--sync", window, 1000, 150)
            box = desk.geometry(window)
            check(not overlaps(box, MAIN) and not overlaps(box, CORNER),
                  f"the main window at {box} covers a test window")
            targets = Targets(desk)
            shot = desk.screenshot("root", "windows")
            for x, y in [(150, 150), (523, 611), (1850, 1000)]:
                check(shot.pixel(x, y) == screen_colour(x, y),
                      f"the test windows are not on top at ({x}, {y})")

        def loupe_shows_the_pixels_around_the_pointer() -> None:
            pointer_to(desk, 640, 200)
            loupe = open_loupe(shortcut)
            # On the border of the blue and yellow stripes, just above the gradient.
            px, py = 403, 396
            box = move(loupe, px, py)
            problems: list[str] = []

            def drawn() -> Image | None:
                shot = desk.screenshot("root", "loupe")
                problems.clear()
                at = lambda x, y: shot.pixel(box.left + x, box.top + y)  # noqa: E731
                for row in range(15):
                    for col in range(15):
                        want = screen_colour(px - 7 + col, py - 7 + row)
                        got = at(col * CELL + CELL // 2, row * CELL + CELL // 2)
                        if got != want:
                            problems.append(f"block ({col}, {row}) {got} not {want}")
                white, black = (255, 255, 255), (0, 0, 0)
                frames = {"inner frame": (7 * CELL, 7 * CELL, white),
                          "outer frame": (7 * CELL - 1, 7 * CELL - 1, black),
                          "border": (0, 0, black), "label band": (2, 15 * CELL + 2, black)}
                for what, (x, y, colour) in frames.items():
                    if at(x, y) != colour:
                        problems.append(f"{what} {at(x, y)} not {colour}")
                label = sum(at(x, y) == white for x in range(LOUPE_W)
                            for y in range(15 * CELL, LOUPE_H))
                if label < 20:
                    problems.append("no label text")
                return shot if not problems else None
            try:
                shot = wait_until("the loupe drawn", drawn, timeout=30, interval=0.5)
            except Failure:
                raise Failure(f"the loupe is drawn wrong: {problems[:8]}") from None
            # Kept for a look: the loupe over the stripes and the gradient.
            assert shot.path is not None
            crop = desk.artifacts / "loupe-over-colours.png"
            subprocess.run(["convert", str(shot.path), "-crop",
                            f"{LOUPE_W + 200}x{LOUPE_H + 140}+{px - 60}+{py - 60}", "+repage",
                            str(crop)], check=True, timeout=30)
            log(f"loupe artefact {crop}")
            desk.key("Escape")
            app.wait_trace("loupe-end", count=1)
            wait_closed()

        def left_click_picks_the_pixel_in_hex() -> None:
            # A gradient pixel, so that a neighbour would give another code.
            pointer_to(desk, 640, 200)
            loupe = open_loupe(shortcut)
            px, py = 523, 611
            pick_at(loupe, px, py, hex_of(screen_colour(px, py)), slow=True)

        def placement_flips_at_the_right_and_bottom_edges() -> None:
            pointer_to(desk, 500, 500)
            loupe = open_loupe(shortcut)
            table = [
                ((500, 500), (527, 527)),
                ((1743, 500), (1770, 527)),  # exactly 17c + 7 from the right edge: stays right
                ((1744, 500), (1567, 527)),  # one further: left of the pointer
                ((500, 873), (527, 900)),  # exactly 20c + 7 from the bottom: stays below
                ((500, 874), (527, 667)),  # one further: above
                ((1860, 1020), (1683, 813)),  # the bottom-right corner: above and to the left
            ]
            for (px, py), corner in table:
                check(loupe_corner(px, py) == corner, f"table row {(px, py)}")
                move(loupe, px, py)
            # A pick in the corner window, the second of this run.
            pick_at(loupe, 1860, 1020, hex_of(CORNER_COLOUR))

        def right_click_and_escape_leave_everything() -> None:
            assert targets is not None
            focus = int(next(line for line in targets.lines() if line.startswith("ready "))
                        .split()[1])
            cases = [
                ("right click", lambda: click(3, slow=True),
                 ("ButtonPress 3", "ButtonRelease 3")),
                ("Escape", lambda: desk.key("Escape"), ("KeyPress Escape",)),
                ("Ctrl+Escape", lambda: desk.key("ctrl+Escape"), ("KeyPress Escape",)),
            ]
            # Over stripes never picked, so that the page would show them.
            for (name, cancel, events), (px, py) in zip(cases, [(450, 250), (550, 250),
                                                               (650, 250)]):
                log(f"cancel by {name}")
                file_before = desk.state_file.read_bytes()
                clipboard_before = desk.clipboard()
                ends = len(app.trace("loupe-end"))
                loupe = open_loupe(shortcut)
                move(loupe, px, py)
                # Other keys still reach the focused window while the loupe is open.
                desk.xdotool("windowfocus", "--sync", focus)
                since = len(targets.lines())
                desk.xdotool("key", "x")
                wait_until("a key at the focused test window", lambda: targets.received_since(
                    since, "KeyPress x"), timeout=30)
                since = len(targets.lines())
                cancel()
                check(app.wait_trace("loupe-end", count=ends + 1)[-1] == "loupe-end none",
                      f"{name} did not cancel")
                wait_closed()
                got = targets.received_since(since, *events)
                check(not got, f"{name} reached the window under the pointer: {got}")
                check(desk.state_file.read_bytes() == file_before, f"{name} wrote state.json")
                check(desk.clipboard() == clipboard_before, f"{name} changed the clipboard")
                image = desk.screenshot(window, f"after-{name}")
                colour = hex_of(screen_colour(px, py))
                check(not image.boxes(colour, min_pixels=400), f"the page shows {colour}")
                top = image.boxes(picked[0], min_pixels=400)
                check(top, f"the page lost {picked[0]}")

        def other_buttons_and_a_second_shortcut_while_open() -> None:
            assert targets is not None
            pointer_to(desk, 300, 300)
            loupe = open_loupe(shortcut)
            move(loupe, 250, 550)
            since = len(targets.lines())
            desk.xdotool("click", 2)
            desk.xdotool("click", 4)
            desk.xdotool("click", 5)
            events = ["main ButtonPress 2", "main ButtonRelease 2", "main ButtonPress 4",
                      "main ButtonPress 5"]
            wait_until("the middle button and the wheel at the test window",
                       lambda: all(e in targets.lines()[since:] for e in events), timeout=30)
            check(loupes() == [loupe], "the loupe closed on the middle button or the wheel")

            presses = len(app.trace("shortcut pressed"))
            starts = len(app.trace("loupe-start"))
            shortcut()
            app.wait_trace("shortcut pressed", count=presses + 1)
            targets.barrier()
            check(loupes() == [loupe], f"loupe windows after a second press: {loupes()}")
            check(len(app.trace("loupe-start")) == starts, "a second loupe started")
            # The open loupe still picks.
            pick_at(loupe, 250, 250, hex_of(screen_colour(250, 250)))
            check(len(app.trace("loupe-start")) == starts, "a second loupe started")

        def shortcut_held_down_opens_one_loupe() -> None:
            # Held for a second, past the keyboard's auto-repeat: the loupe opens on the press,
            # while the shortcut's grab still holds the keyboard, and the repeated presses start
            # no second one.
            pointer_to(desk, 300, 300)
            starts = len(app.trace("loupe-start"))
            ends = len(app.trace("loupe-end"))
            desk.xdotool("keydown", "alt+shift+c")
            try:
                loupe = wait_until("the loupe window with the keys down", loupes, timeout=30)[0]
                time.sleep(1.0)
            finally:
                desk.xdotool("keyup", "alt+shift+c")
            move(loupe, 350, 250)
            check(len(app.trace("loupe-start")) == starts + 1 and
                  len(app.trace("loupe-end")) == ends,
                  f"a held shortcut: {app.trace('loupe')[-4:]}")
            desk.key("Escape")
            app.wait_trace("loupe-end", count=ends + 1)
            wait_closed()

        def format_from_the_page_and_the_other_starts() -> None:
            # RGB, with the page's pick button.
            choose_format("rgb")
            loupe = open_loupe(click_pick_button)
            pick_at(loupe, 150, 250, "rgb(255, 0, 0)")
            # HSL, with the tray's "Pick a colour".
            choose_format("hsl")
            loupe = open_loupe(lambda: desk.tray_menu(app, "Pick a colour"))
            pick_at(loupe, 750, 250, "hsl(210, 65%, 20%)")
            # OKLCH, with the shortcut; state.json's "format" stays "hsl" for older readers.
            choose_format("oklch")
            loupe = open_loupe(shortcut)
            pick_at(loupe, 850, 250, "oklch(91.44% 0.05857 66.983)")
            state = desk.read_state()
            assert state is not None
            check([e["id"] for e in state["history"]] ==
                  list(range(state["next_id"], SEEDED_ID, -1)) + [SEEDED_ID],
                  f"history ids {[e['id'] for e in state['history']]}")

        def killed_app_leaves_no_grab() -> None:
            assert targets is not None
            pointer_to(desk, 300, 300)
            loupe = open_loupe(shortcut)
            move(loupe, 350, 350)
            os.kill(app.pid, signal.SIGKILL)
            app.process.wait(timeout=30)
            wait_closed()
            for button in (1, 3):
                since = len(targets.lines())
                click_at(desk, 350, 350, button)
                want = [f"main ButtonPress {button}", f"main ButtonRelease {button}"]
                wait_until(f"button {button} at the test window after the kill",
                           lambda: all(e in targets.lines()[since:] for e in want), timeout=30)
            check(loupes() == [], "a loupe window outlived its app")

        run_checks([app_and_windows_up, loupe_shows_the_pixels_around_the_pointer,
                    left_click_picks_the_pixel_in_hex,
                    placement_flips_at_the_right_and_bottom_edges,
                    right_click_and_escape_leave_everything,
                    other_buttons_and_a_second_shortcut_while_open,
                    shortcut_held_down_opens_one_loupe,
                    format_from_the_page_and_the_other_starts, killed_app_leaves_no_grab])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
