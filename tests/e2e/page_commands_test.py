#!/usr/bin/env python3
"""Commands from the page through the bridge, with the real page: a code button puts its text
on the X clipboard (copy_text), the format switch changes the format (set_format), and the
format and the history survive a restart in state.json of the temporary XDG data folder."""

from harness import (Desktop, Failure, binary_from_argv, check, run_checks, state_entry,
                     state_text, wait_until)

ACCENT = "#5b4bff"
GREEN = "#12AB34"  # the newest seeded entry
ORANGE = "#F0A030"


def layout(image):
    """The pick button, the chosen format's pill and the swatch of the newest entry."""
    boxes = image.boxes(ACCENT)
    pick = next(b for b in boxes if b.width > image.width * 3 // 4)
    pill = next(b for b in boxes if b.top > pick.bottom and b.width < image.width // 4)
    swatches = image.boxes(GREEN, min_pixels=1000)
    check(swatches, f"no swatch of {GREEN} in {image.path}")
    return pick, pill, swatches[0]


def main_code_point(image, swatch) -> tuple[int, int]:
    """A point on the row's main code, the first line of the codes right of the swatch. The
    codes stand centred beside it, so walk up from its centre through the lines of text to the
    blank padding at the top of the row."""
    panel = image.pixel(swatch.right + 4, swatch.centre[1])
    columns = range(swatch.right + 12, min(swatch.right + 90, image.width))

    def ink(y: int) -> bool:
        return any(image.pixel(x, y) != panel for x in columns)

    y, top, blank = swatch.centre[1], swatch.centre[1], 0
    while y > 0 and blank < 9:  # wider than the gap between two lines, narrower than the padding
        if ink(y):
            top, blank = y, 0
        else:
            blank += 1
        y -= 1
    return swatch.right + 30, top + 6


def main() -> None:
    binary = binary_from_argv()
    with Desktop("page-commands") as desk:
        desk.seed_state(state_text("hex", [state_entry(7, GREEN), state_entry(3, ORANGE)], 7))
        app = desk.start_app(binary)
        window = 0
        hex_pill = None

        def copy_main_code(expected: str) -> None:
            copies = len(app.trace("command copy_text"))
            image = desk.screenshot(window, "before-copy")
            _, _, swatch = layout(image)
            desk.click_in(window, *main_code_point(image, swatch))
            app.wait_trace("command copy_text", count=copies + 1)
            check(not app.trace("command copy_text")[-1].endswith("rejected"), "copy rejected")
            wait_until(f"{expected!r} on the clipboard", lambda: desk.clipboard() == expected,
                       timeout=15)

        def seeded_history_shown() -> None:
            nonlocal window
            window = app.main_window()
            app.wait_painted()
            image = desk.screenshot(window, "seeded")
            check(image.boxes(ORANGE, min_pixels=1000), "the older entry is not shown")
            layout(image)

        def code_button_copies() -> None:
            copy_main_code(GREEN)

        def format_switch_sets_the_format() -> None:
            nonlocal hex_pill
            _, hex_pill, _ = layout(desk.screenshot(window, "hex-chosen"))
            # RGB is the pill right of HEX.
            desk.click_in(window, hex_pill.right + 6 + hex_pill.width // 2, hex_pill.centre[1])
            app.wait_trace("command set_format")
            wait_until("format rgb in state.json",
                       lambda: (desk.read_state() or {}).get("format") == "rgb", timeout=15)
            wait_until("the switch to show RGB", lambda: layout(
                desk.screenshot(window, "rgb-chosen"))[1].left > hex_pill.right, timeout=15)
            state = desk.read_state()
            check([e["id"] for e in state["history"]] == [7, 3] and state["next_id"] == 7,
                  f"set_format changed the history: {state}")
            copy_main_code("rgb(18, 171, 52)")

        def format_survives_a_restart() -> None:
            nonlocal app
            desk.tray_menu(app, "Quit Color ZELK")
            check(app.wait_exit() == 0, "quit did not end with 0")
            check((desk.read_state() or {}).get("format") == "rgb", "the format was lost")
            app = desk.start_app(binary, name="restarted")
            nonlocal window
            window = app.main_window()
            app.wait_painted()
            _, pill, _ = layout(desk.screenshot(window, "restarted"))
            check(pill.left > hex_pill.right, "after a restart the switch shows another format")
            copy_main_code("rgb(18, 171, 52)")

        run_checks([seeded_history_shown, code_button_copies, format_switch_sets_the_format,
                    format_survives_a_restart])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
