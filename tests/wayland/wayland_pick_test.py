#!/usr/bin/python3
"""Picking on Wayland through the real app, native on a nested weston with Debian's portal
frontend and the stand-in desktop behind it (wayland_desktop.py). A maximised window of
stripes fills the output (fixture_window.py); picks aim at the boundary of two stripes, so a
neighbouring pixel would give another colour.

At scale 1: the app binds Alt+Shift+C through GlobalShortcuts; an activation of its session,
the tray's dbusmenu item and the page's button each open our loupe over the frozen screen,
which draws the magnifier of the frozen pixels, its frames and label, beside the pointer and
flipped at the right and bottom edges; the left click copies the exact pixel (although another
client took the clipboard after the app's last input), records it and shows it on the page; the
portal's screenshot file is gone afterwards. A right click and Escape cancel without a trace.
The arrow keys move the sampled pixel within the frozen screen (ten with Shift) while the pointer
stays, the loupe follows, and Enter, keypad Enter, Space or a click where the pointer stayed
picks that pixel; the image's edge stops the point.
An activation of another app's session starts nothing, and one while the loupe is open opens
no second one. At scale 2: the loupe's cell is 20 and a pick at an odd physical column takes
that very pixel, and an arrow moves the sampled pixel by one physical pixel.
"""

from __future__ import annotations

import os
from pathlib import Path

import dbus

# First: it puts the X11 tests' harness on the path.
from wayland_desktop import (SHORTCUT_CHIP, WaylandDesktop, clipboard_written_while_held,
                             count_in, hex_of, page_area, pick_button, read_png)

from fixture_window import COLOURS  # noqa: I001
from harness import (Failure, binary_from_argv, check, log, run_checks, state_entry,
                     state_text, wait_until)

SEEDED = "#6A5ACD"
SEEDED_ID = 41
DBUSMENU = "com.canonical.dbusmenu"
ITEM = "org.kde.StatusNotifierItem"
BLACK, WHITE = (0, 0, 0), (255, 255, 255)


class Picks:
    """One desktop with the app, the fixture and the helpers of these checks."""

    def __init__(self, desk: WaylandDesktop, binary, fixture_session: bool):
        self.desk = desk
        self.scale = desk.scale
        self.cell = 10 * desk.scale
        desk.seed_state(state_text("hex", [state_entry(SEEDED_ID, SEEDED)], SEEDED_ID))
        self.fixture_session = desk.start_fixture(shortcuts=fixture_session)
        self.app = desk.start_app(binary)
        self.picked = [SEEDED]  # the history's colours, newest first
        self.ours = ""

    # -- the loupe ---------------------------------------------------------------------------

    def frozen(self):
        """The image of the newest screenshot the portal handed over, as the stand-in kept it."""
        shots = self.desk.standin("Screenshots")
        check(shots, "the portal took no screenshot")
        return read_png(Path(str(shots[-1][1])))

    def corner(self, px: int, py: int) -> tuple[int, int]:
        c = self.cell
        gap = 2 * c + 7
        x, y = px + gap, py + gap
        if x + 15 * c > self.desk.width:
            x = px - gap - 15 * c
        if y + 18 * c > self.desk.height:
            y = py - gap - 18 * c
        return x, y

    def loupe_problems(self, shot, frozen, px: int, py: int) -> list[str]:
        """What the screenshot shows wrong of the loupe for a pointer at (px, py)."""
        c = self.cell
        left, top = self.corner(px, py)
        problems = []

        def at(x, y):
            return shot.pixel(left + x, top + y)

        for row in range(15):
            for col in range(15):
                sx, sy = px - 7 + col, py - 7 + row
                inside = 0 <= sx < frozen.width and 0 <= sy < frozen.height
                want = frozen.pixel(sx, sy) if inside else BLACK
                got = at(col * c + c // 2, row * c + c // 2)
                if got != want:
                    problems.append(f"block ({col}, {row}) {got} not {want}")
        centre = frozen.pixel(px, py)
        expected = {"inner frame": (7 * c, 7 * c, WHITE),
                    "one pixel inside it": (7 * c + 1, 7 * c + 1, centre),
                    "outer frame": (7 * c - 1, 7 * c - 1, BLACK),
                    "border": (0, 0, BLACK), "far corner of the border": (15 * c - 1, 18 * c - 1,
                                                                          BLACK),
                    "label band": (2, 15 * c + 2, BLACK)}
        for what, (x, y, colour) in expected.items():
            if at(x, y) != colour:
                problems.append(f"{what} {at(x, y)} not {colour}")
        # Just beyond its right and bottom edges the frozen screen shows again.
        for what, (x, y) in {"right of it": (15 * c, 9 * c), "below it": (7 * c, 18 * c)}.items():
            sx, sy = left + x, top + y
            if 0 <= sx < frozen.width and 0 <= sy < frozen.height and \
                    shot.pixel(sx, sy) != frozen.pixel(sx, sy):
                problems.append(f"{what} {shot.pixel(sx, sy)} not the frozen screen")
        label = sum(at(x, y) == WHITE for x in range(15 * c) for y in range(15 * c + 2, 18 * c - 2))
        if label < 20 * self.scale:
            problems.append("no label text")
        return problems

    def wait_drawn(self, px: int, py: int, name: str = "loupe", move: bool = True) -> None:
        """Moves the pointer (unless told not to: the keys moved the point) and waits for the
        loupe to show the frozen pixels around it."""
        if move:
            self.desk.pointer_to(px, py)
        frozen = self.frozen()
        problems: list[str] = []

        def drawn() -> bool:
            problems[:] = self.loupe_problems(self.desk.screenshot(name), frozen, px, py)
            return not problems
        try:
            wait_until(f"the loupe drawn for ({px}, {py})", drawn, timeout=30, interval=0.3)
        except Failure:
            raise Failure(f"the loupe for ({px}, {py}) is drawn wrong: {problems[:6]}") from None

    def open_loupe(self, start) -> None:
        starts = len(self.app.trace("loupe-start"))
        shown = len(self.app.trace("loupe-shown"))
        start()
        line = self.app.wait_trace("loupe-start", count=starts + 1)[-1]
        check(line == "loupe-start wayland", f"not the Wayland loupe: {line}")
        self.app.wait_trace("loupe-shown", count=shown + 1)

    # -- starting a pick -----------------------------------------------------------------------

    def activate(self, session: str | None = None) -> None:
        self.desk.standin("Activate", session or self.ours, "pick")

    def tray_pick(self) -> None:
        items = wait_until("the tray item", lambda: list(self.desk.standin("TrayItems")),
                           timeout=30)
        name, path = map(str, items[0])
        bus = self.desk.bus
        menu_path = bus.get_object(name, path).Get(ITEM, "Menu",
                                                   dbus_interface=dbus.PROPERTIES_IFACE)
        menu = bus.get_object(name, menu_path)
        _revision, (_root, _props, children) = menu.GetLayout(0, -1, [], dbus_interface=DBUSMENU)
        ids = {str(props.get("label", "")): int(i) for i, props, _ in children}
        check("Pick a colour" in ids, f"the tray menu is {list(ids)}")
        menu.Event(ids["Pick a colour"], "clicked", dbus.Int32(0), dbus.UInt32(0),
                   dbus_interface=DBUSMENU)

    def page_button(self) -> None:
        button = pick_button(self.desk.screenshot("page"), self.scale)
        self.desk.pointer_to(*button.centre)
        self.desk.click(1)

    # -- a pick and what it leaves --------------------------------------------------------------

    def target(self, shot, start: tuple[int, int], odd: bool | None = None) -> tuple[int, int]:
        """A pixel at a stripe boundary, left or right of it, with only stripes around it."""
        colours = set(COLOURS)

        def clear(x: int, y: int) -> bool:
            r = 12 * self.scale
            return all(shot.pixel(i, j) in colours for j in range(y - r, y + r, 3)
                       for i in range(x - r, x + r, 3))
        x0, y0 = start
        for y in range(y0, shot.height - 40, 37):
            for x in range(x0, shot.width - 40):
                a, b = shot.pixel(x, y), shot.pixel(x + 1, y)
                if a == b or a not in colours or b not in colours:
                    continue
                for px in (x, x + 1):
                    if (odd is None or (px % 2 == 1) == odd) and clear(px, y):
                        return px, y
        raise Failure(f"no stripe boundary clear of other windows from {start}")

    def pick_at(self, px: int, py: int, before, pick=None) -> str:
        """A left click with the loupe open, or `pick()` (keys) that ends at (px, py); checks
        what the pick leaves behind."""
        desk, app = self.desk, self.app
        rgb = before.pixel(px, py)
        check(rgb in COLOURS, f"({px}, {py}) is no stripe: {rgb}")
        left, right = before.pixel(px - 1, py), before.pixel(px + 1, py)
        check(left != rgb or right != rgb, f"({px}, {py}) is not at a boundary")
        code = hex_of(rgb)
        state = desk.read_state()
        assert state is not None
        ends = len(app.trace("loupe-end"))
        if pick is None:
            self.wait_drawn(px, py)
            desk.click(1)
        else:
            pick()
        line = app.wait_trace("loupe-end", count=ends + 1)[-1]
        check(line == f"loupe-end {code}", f"picked {line}, not {code}")
        wait_until(f"{code} on the clipboard", lambda: desk.clipboard() == code, timeout=30)
        clipboard_written_while_held(app)

        new_id = state["next_id"] + 1
        now = wait_until("the pick in state.json", lambda: (
            (s := desk.read_state()) and s["next_id"] == new_id and s), timeout=30)
        top = now["history"][0]
        check(top["id"] == new_id and top["color"] == dict(zip("rgb", rgb)),
              f"the newest entry is {top}")
        check(now["history"][1:] == state["history"], "the pick changed older entries")

        older = self.picked[0]

        def shown() -> bool:
            shot = desk.screenshot("page-after-pick")
            page = page_area(shot, self.scale)
            count, top_row = count_in(shot, page, rgb)
            if count < 100 * self.scale * self.scale or top_row is None:
                return False
            if older == code:
                return True
            _, older_top = count_in(shot, page, tuple(int(older[i:i + 2], 16) for i in (1, 3, 5)))
            return older_top is None or top_row < older_top
        wait_until(f"the page to show {code} first", shown, timeout=60, interval=0.5)
        self.picked.insert(0, code)
        self.screenshot_files_are_gone()
        return code

    def screenshot_files_are_gone(self) -> None:
        for handed, _kept in self.desk.standin("Screenshots"):
            wait_until(f"{handed} to be deleted",
                       lambda: not os.path.exists(str(handed)), timeout=30)


def at_scale_1(binary) -> None:
    with WaylandDesktop("wayland_pick", tray=True) as desk:
        picks = Picks(desk, binary, fixture_session=True)
        app = picks.app

        def the_app_runs_natively_with_the_portals_shortcut() -> None:
            app.wait_painted(timeout=90)
            check(app.trace("session") == ["session wayland"], f"{app.trace('session')}")
            check(app.trace("shortcut") == ["shortcut registered"], f"{app.trace('shortcut')}")
            # A tray shows the icon: closing only hides, and the page says nothing about it.
            app.wait_trace("tray-host present")
            check(app.trace("tray-host") == ["tray-host present"], f"{app.trace('tray-host')}")
            check(not any("tray icon" in notes for notes in app.trace("page-notes")),
                  f"the page says {app.trace('page-notes')}")
            ours = [path for path, bound in desk.sessions().items()
                    if path != picks.fixture_session]
            check(len(ours) == 1, f"sessions {desk.sessions()}")
            picks.ours = ours[0]
            bound = desk.sessions()[picks.ours]
            check(bound == {"pick": {"description": "Pick a colour",
                                     "preferred_trigger": "ALT+SHIFT+c"}}, f"bound {bound}")
            shot = desk.screenshot("started")
            chip, _ = count_in(shot, pick_button(shot, 1), SHORTCUT_CHIP)
            check(chip > 100, "the page does not show the shortcut")

        def the_shortcut_opens_the_loupe_which_picks_the_exact_pixel() -> None:
            before = desk.screenshot("before-shortcut")
            px, py = picks.target(before, (520, 200))
            desk.pointer_to(px - 120, py + 90)  # where the frozen screen has the cursor
            desk.set_clipboard("taken by another app")
            picks.open_loupe(picks.activate)
            calls = desk.standin_calls()
            check(calls.count("AccessDialog allow") == 1 and
                  calls.index("AccessDialog allow") < calls.index("Screenshot interactive=False"),
                  f"the permission was not asked once before a quiet screenshot: {calls}")
            c = picks.cell
            w, h = desk.width, desk.height
            # The flips: right of and below the pointer, left of it past the right edge, above
            # it past the bottom edge.
            for pointer in [(w - 17 * c - 7, 300), (w - 17 * c - 6, 300), (300, h - 20 * c - 7),
                            (300, h - 20 * c - 6), (w - 30, h - 30)]:
                picks.wait_drawn(*pointer, name="flip")
            picks.pick_at(px, py, before)

        def the_page_button_picks() -> None:
            before = desk.screenshot("before-button")
            px, py = picks.target(before, (560, 420))
            desk.set_clipboard("taken again")
            picks.open_loupe(picks.page_button)
            picks.pick_at(px, py, before)

        def the_tray_item_picks() -> None:
            before = desk.screenshot("before-tray")
            px, py = picks.target(before, (600, 560))
            desk.set_clipboard("and again")
            picks.open_loupe(picks.tray_pick)
            picks.pick_at(px, py, before)

        def right_click_and_escape_cancel() -> None:
            for how, cancel in [("right click", lambda: desk.click(3)),
                                ("Escape", lambda: desk.key("Escape"))]:
                log(f"cancel by {how}")
                state = desk.read_state()
                clipboard = desk.clipboard()
                before = desk.screenshot(f"before-{how}")
                px, py = picks.target(before, (500, 300))
                picks.open_loupe(picks.activate)
                picks.wait_drawn(px, py)
                ends = len(app.trace("loupe-end"))
                cancel()
                line = app.wait_trace("loupe-end", count=ends + 1)[-1]
                check(line == "loupe-end none", f"{how} ended the loupe with {line}")
                left, top = picks.corner(px, py)
                wait_until("the frozen screen to go", lambda: desk.screenshot("after-cancel")
                           .pixel(left, top) == before.pixel(left, top), timeout=30)
                check(desk.read_state() == state, f"{how} changed state.json")
                check(desk.clipboard() == clipboard, f"{how} changed the clipboard")
                picks.screenshot_files_are_gone()

        def arrow_keys_move_the_point_and_enter_or_space_picks() -> None:
            # From a pixel at a stripes' edge (or ten before it) to its neighbour across.
            cases = [("one arrow, Enter", 0, ["{key}", "Return"]),
                     ("Shift and an arrow move ten, Space", 9, ["shift+{key}", "space"]),
                     ("arrows add up, keypad Enter", 0, ["{key}", "{key}", "{back}", "KP_Enter"])]
            for what, before_edge, presses in cases:
                log(f"keys: {what}")
                before = desk.screenshot("before-keys")
                px, py = picks.target(before, (540, 260))
                step, key, back = (1, "Right", "Left") \
                    if before.pixel(px + 1, py) != before.pixel(px, py) else (-1, "Left", "Right")
                keys = [k.format(key=key, back=back) for k in presses]

                def by_keys() -> None:
                    picks.wait_drawn(px - before_edge * step, py)
                    for press in keys[:-1]:
                        desk.key(press)
                    # The loupe follows the point while the pointer stays where it was.
                    picks.wait_drawn(px + step, py, name="moved", move=False)
                    desk.key(keys[-1])

                picks.open_loupe(picks.activate)
                picks.pick_at(px + step, py, before, by_keys)

        def the_image_edge_stops_the_point_and_a_click_picks_it() -> None:
            before = desk.screenshot("before-edge")
            px, _ = picks.target(before, (540, 260))
            step, key = (1, "Right") if before.pixel(px + 1, 0) != before.pixel(px, 0) \
                else (-1, "Left")
            picks.open_loupe(picks.activate)
            # Ten up from the third row stops at the first; the next Up leaves it there.
            picks.wait_drawn(px, 2)
            desk.key("shift+Up")
            picks.wait_drawn(px, 0, name="edge", move=False)
            desk.key("Up", key)
            picks.wait_drawn(px + step, 0, name="edge", move=False)
            ends = len(app.trace("loupe-end"))
            # A click where the pointer stayed picks the point the loupe shows.
            desk.click(1)
            line = app.wait_trace("loupe-end", count=ends + 1)[-1]
            code = hex_of(picks.frozen().pixel(px + step, 0))
            check(line == f"loupe-end {code}", f"picked {line}, not {code}")
            wait_until(f"{code} on the clipboard", lambda: desk.clipboard() == code, timeout=30)
            picks.picked.insert(0, code)

        def only_our_sessions_first_activation_opens_a_loupe() -> None:
            pressed = len(app.trace("shortcut pressed"))
            starts = len(app.trace("loupe-start"))
            # Another app's activation, then ours: the bus keeps their order.
            picks.activate(picks.fixture_session)
            picks.open_loupe(picks.activate)
            check(len(app.trace("shortcut pressed")) == pressed + 1,
                  "another app's activation reached the core")
            picks.activate()
            app.wait_trace("shortcut pressed", count=pressed + 2)
            check(len(app.trace("loupe-start")) == starts + 1, "a second loupe started")
            ends = len(app.trace("loupe-end"))
            desk.key("Escape")
            app.wait_trace("loupe-end", count=ends + 1)

        run_checks([the_app_runs_natively_with_the_portals_shortcut,
                    the_shortcut_opens_the_loupe_which_picks_the_exact_pixel,
                    the_page_button_picks, the_tray_item_picks, right_click_and_escape_cancel,
                    arrow_keys_move_the_point_and_enter_or_space_picks,
                    the_image_edge_stops_the_point_and_a_click_picks_it,
                    only_our_sessions_first_activation_opens_a_loupe])


def at_scale_2(binary) -> None:
    # With a tray, as at scale 1: the note for a desktop without one would push the history
    # below this small output.
    with WaylandDesktop("wayland_pick_scale2", scale=2, size=(640, 400), tray=True) as desk:
        picks = Picks(desk, binary, fixture_session=False)
        app = picks.app

        def the_page_button_picks_the_physical_pixel_under_a_half_logical_one() -> None:
            app.wait_painted(timeout=90)
            check(app.trace("session") == ["session wayland"], f"{app.trace('session')}")
            before = desk.screenshot("before-button")
            # An odd physical column is half a logical pixel.
            px, py = picks.target(before, (40, 200), odd=True)
            desk.set_clipboard("taken by another app")
            picks.open_loupe(picks.page_button)
            picks.pick_at(px, py, before)

        def an_arrow_moves_one_physical_pixel() -> None:
            before = desk.screenshot("before-keys")
            px, py = picks.target(before, (40, 260), odd=True)
            step, key = (1, "Right") if before.pixel(px + 1, py) != before.pixel(px, py) \
                else (-1, "Left")

            def by_keys() -> None:
                picks.wait_drawn(px, py)
                desk.key(key)
                # Half a logical pixel: the loupe shows the very next physical column.
                picks.wait_drawn(px + step, py, name="moved", move=False)
                desk.key("Return")

            picks.open_loupe(picks.page_button)
            picks.pick_at(px + step, py, before, by_keys)

        run_checks([the_page_button_picks_the_physical_pixel_under_a_half_logical_one,
                    an_arrow_moves_one_physical_pixel])


def main() -> None:
    binary = binary_from_argv()
    at_scale_1(binary)
    at_scale_2(binary)


if __name__ == "__main__":
    main()
