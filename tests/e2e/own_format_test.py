#!/usr/bin/env python3
"""A format of one's own through the real app: the switch's arrow key goes on from OKLCH into
the user's formats (the examples of a first start), the choice lands in state.json's keys of its
own while "format" keeps what older versions copy, and a pick puts the colour's code in that
template on the clipboard and records it as usual."""

from colour_targets import SCREEN, Targets, click_at, hex_of, pointer_to, screen_colour
from harness import (Desktop, Failure, binary_from_argv, check, run_checks, state_entry,
                     state_text, wait_until)

ACCENT = "#5b4bff"
SEEDED_ID = 5
LOUPE_CLASS = "ColorZelkLoupe"
# The examples in the switch's order: "HEX without #", "0xRRGGBB", "C# Color", "GLSL vec3".
GLSL_ID = 4


def main() -> None:
    binary = binary_from_argv()
    with Desktop("own-format", screen=SCREEN) as desk:
        desk.seed_state(state_text("rgb", [state_entry(SEEDED_ID, "#6A5ACD")], SEEDED_ID))
        app = desk.start_app(binary)
        window = 0

        def app_up() -> None:
            nonlocal window
            window = app.main_window()
            app.wait_painted()
            # Out of the way of the coloured windows.
            desk.xdotool("windowmove", "--sync", window, 1000, 150)
            Targets(desk)

        def arrow_keys_choose_a_format_of_ones_own() -> None:
            # The chosen pill (RGB) is the accent-filled one under the pick button; OKLCH is two
            # pills further right, each pill about as wide as it and 6 px apart.
            image = desk.screenshot(window, "switch")
            boxes = image.boxes(ACCENT)
            pick_button = next(b for b in boxes if b.width > image.width * 3 // 4)
            pill = next(b for b in boxes if b.top > pick_button.bottom
                        and b.width < image.width // 4)
            x = pill.right + 6 + pill.width // 2 + (pill.width + 6)
            box = desk.geometry(window)
            commands = len(app.trace("command set_format"))
            click_at(desk, box.left + x, box.top + pill.centre[1])
            app.wait_trace("command set_format", count=commands + 1)
            wait_until("OKLCH chosen", lambda: (desk.read_state() or {}).get("copy_format")
                       == "oklch", timeout=30)
            # Right from OKLCH: the first of the user's formats, then the next three.
            for _ in range(GLSL_ID):
                desk.key("Right")
            app.wait_trace("command choose_format", count=GLSL_ID)

            def chosen() -> dict | None:
                state = desk.read_state() or {}
                return state if state.get("own_format") == GLSL_ID else None
            state = wait_until("the GLSL format chosen in state.json", chosen, timeout=30)
            check(state["format"] == "rgb", f"\"format\" is {state['format']!r}, not rgb")
            # A version that knows OKLCH but not formats of one's own copies the last it knows.
            check(state.get("copy_format") == "oklch",
                  f"copy_format is {state.get('copy_format')!r}, not oklch")

        def a_pick_copies_the_code_in_it() -> None:
            px, py = 150, 250  # the red stripe
            rgb = screen_colour(px, py)
            pointer_to(desk, 640, 200)
            starts = len(app.trace("loupe-start"))
            desk.key("alt+shift+c")
            app.wait_trace("loupe-start", count=starts + 1)
            loupe = wait_until("the loupe window",
                               lambda: desk.search("--onlyvisible", "--class", LOUPE_CLASS),
                               timeout=30)[0]
            pointer_to(desk, px, py)
            # The loupe follows the pointer, 27 px right of and below it.
            wait_until("the loupe beside the pointer",
                       lambda: (desk.geometry(loupe).left, desk.geometry(loupe).top)
                       == (px + 27, py + 27), timeout=30)
            ends = len(app.trace("loupe-end"))
            desk.xdotool("click", 1)
            line = app.wait_trace("loupe-end", count=ends + 1)[-1]
            check(line == f"loupe-end {hex_of(rgb)}", f"picked {line}, not {hex_of(rgb)}")
            want = "vec3({:.3f}, {:.3f}, {:.3f})".format(*(c / 255 for c in rgb))
            wait_until(f"{want!r} on the clipboard", lambda: desk.clipboard() == want, timeout=30)

            def recorded() -> dict | None:
                state = desk.read_state() or {}
                return state if state.get("next_id") == SEEDED_ID + 1 else None
            state = wait_until("the pick in state.json", recorded, timeout=30)
            top = state["history"][0]
            check(top["color"] == dict(zip("rgb", rgb)), f"the newest entry is {top}")
            check(state["format"] == "rgb" and state["own_format"] == GLSL_ID,
                  f"the pick changed the choice: {state['format']}, {state.get('own_format')}")

        run_checks([app_up, arrow_keys_choose_a_format_of_ones_own, a_pick_copies_the_code_in_it])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
