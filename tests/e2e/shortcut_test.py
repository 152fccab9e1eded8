#!/usr/bin/env python3
"""The global shortcut: Alt+Shift+C starts a pick (one loupe at a time) and Escape cancels it
without a trace; a second instance finds the shortcut taken, starts all the same and its page
shows the shortcut warning, while the combination keeps reaching the first instance."""

from harness import (Desktop, Failure, binary_from_argv, check, log, run_checks, wait_until)

ACCENT = "#5b4bff"
KBD = "#7f72ff"  # the shortcut label on the pick button: white at 22 % over the accent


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
        first = desk.start_app(binary, name="first")
        second = None
        has_loupe = False

        def shortcut_registered() -> None:
            first.main_window()
            first.wait_painted()
            check(first.trace("shortcut") == ["shortcut registered"],
                  f"first instance: {first.trace('shortcut')}")

        def shortcut_starts_one_pick() -> None:
            nonlocal has_loupe
            desk.xdotool("mousemove", 60, 740)
            desk.key("alt+shift+c")
            first.wait_trace("shortcut pressed")
            backend = first.wait_trace("loupe-start")[0].split()[-1]
            if backend == "none":
                first.wait_trace("loupe-end")
                log("SKIP the loupe window: this build has no loupe; start_pick was reached")
                return
            has_loupe = True
            wait_until("the loupe", lambda: desk.search("--onlyvisible", "--class",
                                                        "ColorZelkLoupe"), timeout=15)
            # Pressed again while the loupe is open: the press arrives and is dropped.
            desk.key("alt+shift+c")
            first.wait_trace("shortcut pressed", count=2)
            desk.key("Escape")
            check(first.wait_trace("loupe-end") == ["loupe-end none"], "Escape did not cancel")
            check(len(first.trace("loupe-start")) == 1,
                  f"a second loupe opened: {first.trace('loupe')}")
            wait_until("the loupe to close", lambda: not desk.search(
                "--onlyvisible", "--class", "ColorZelkLoupe"), timeout=15)
            check(desk.read_state() is None, "a cancelled pick wrote the state file")
            check(desk.clipboard() is None, "a cancelled pick wrote the clipboard")

        def second_instance_finds_the_shortcut_taken() -> None:
            nonlocal second
            second = desk.start_app(binary, name="second")
            second.main_window()
            second.wait_painted()
            check(second.trace("shortcut") == ["shortcut refused"],
                  f"second instance: {second.trace('shortcut')}")
            # Start-up says nothing about the refused shortcut.
            noise = [line for line in second.stderr().splitlines()
                     if not line.startswith("zelk-trace ")
                     and any(w in line.lower() for w in ("bind", "shortcut", "grab", "keybinder"))]
            check(not noise, f"the second instance wrote about the shortcut: {noise}")

            ours = desk.screenshot(first.window, "first-instance")
            theirs = desk.screenshot(second.window, "second-instance")
            # The label is one solid block; text edges over the accent only touch its colour.
            check(ours.boxes(KBD, 2, min_pixels=300), "the first page does not show the shortcut")
            check(not theirs.boxes(KBD, 2, min_pixels=300),
                  "the second page still shows the shortcut")
            # The warning line sits between the pick button and the format switch.
            pick1, pill1 = format_switch(ours)
            pick2, pill2 = format_switch(theirs)
            gap1, gap2 = pill1.top - pick1.bottom, pill2.top - pick2.bottom
            check(gap2 > gap1 + 10, f"no warning under the second page's pick button "
                                    f"(gaps {gap1} and {gap2} px)")

        def combination_still_reaches_the_first() -> None:
            assert second is not None
            presses = len(first.trace("shortcut pressed"))
            desk.key("alt+shift+c")
            first.wait_trace("shortcut pressed", count=presses + 1)
            if has_loupe:
                wait_until("the loupe", lambda: desk.search("--onlyvisible", "--class",
                                                            "ColorZelkLoupe"), timeout=15)
                desk.key("Escape")
            first.wait_trace("loupe-end", count=2)
            check(not second.trace("shortcut pressed") and not second.trace("loupe"),
                  "the second instance got the shortcut")

        run_checks([shortcut_registered, shortcut_starts_one_pick,
                    second_instance_finds_the_shortcut_taken, combination_still_reaches_the_first])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
