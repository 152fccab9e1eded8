#!/usr/bin/env python3
"""The main window and the tray: the window's title, size and limits, the page in it, a start
that writes nothing to standard error but the trace (the tray icon embedded too), closing
hides it, "Show history" brings back the same page (also after Alt+F4 or minimising), a pick
from the tray while hidden reaches the hidden page, also after the hidden app and page have let
go of their memory (WebKit's network process ended, the same web process kept) and through the
shortcut, a page whose web process died comes back, and "Quit Color ZELK" ends with 0."""

import os
import signal

from harness import (Desktop, Failure, binary_from_argv, check, log, run_checks, wait_until)

BACKGROUND = "#f6f6f7"  # the page's light background token
PANEL = "#ffffff"  # its panels' (header, the closed "Your formats" and "Contrast", the rows)
ACCENT = "#5b4bff"  # the pick button
ROOT_COLOUR = "#2E8B57"  # what a pick from the tray takes from the desktop
RESTED_COLOUR = "#B03A2E"  # what the shortcut's pick takes from the desktop while resting


def main() -> None:
    binary = binary_from_argv()
    with Desktop("window") as desk:
        desk.run(["xsetroot", "-solid", ROOT_COLOUR])
        app = desk.start_app(binary)
        window = 0

        def page_visible(name: str) -> None:
            # The page shows only its background until it has drawn the View it asked for.
            def drawn():
                image = desk.screenshot(window, name)
                pick = [b for b in image.boxes(ACCENT) if b.width > image.width * 3 // 4]
                return image if pick else None
            try:
                image = wait_until(f"{name}: the pick button", drawn, timeout=15)
            except Failure:
                raise Failure(f"{name}: no pick button in the accent colour {ACCENT}") from None
            area = image.width * image.height
            # Its own two surfaces, under the accent-coloured pick button found above.
            check(image.count(BACKGROUND) + image.count(PANEL) > area // 2,
                  f"{name}: the page's background {BACKGROUND} and panels {PANEL} cover too "
                  "little of the window")

        def loaded_once() -> None:
            # A reload would load the page and ask for the View again.
            check(app.trace("page-loaded") == ["page-loaded zelk://app/index.html"],
                  f"the page was loaded more than once: {app.trace('page-loaded')}")
            check(len(app.trace("command get_view")) == 1,
                  f"the page asked for the View more than once: {app.trace('command get_view')}")

        def hidden_and_alive() -> None:
            wait_until("the window to be hidden", lambda: not desk.viewable(window), timeout=15)
            check(app.running(), "closing the window ended the process")
            desk.tray_icon(app)  # the tray icon stays

        def shown_and_focused() -> None:
            wait_until("the window to be shown", lambda: desk.viewable(window), timeout=15)
            wait_until("the window to have the focus", lambda: desk.active_window() == window,
                       timeout=15)
            check("_NET_WM_STATE_HIDDEN" not in desk.prop(window, "_NET_WM_STATE"),
                  "the window is still minimised")

        def window_appears() -> None:
            nonlocal window
            window = app.main_window()
            check('"Color ZELK"' in desk.prop(window, "_NET_WM_NAME"), "title is not Color ZELK")
            check('"color-zelk"' in desk.prop(window, "WM_CLASS"), "unexpected WM_CLASS")
            info = desk.window_info(window)
            check((info["Width"], info["Height"]) == ("380", "560"),
                  f"window is {info['Width']}×{info['Height']}, not 380×560")
            hints = desk.prop(window, "WM_NORMAL_HINTS")
            check("minimum size: 340 by 420" in hints, f"no 340×420 minimum: {hints}")
            check("_NET_WM_ICON(CARDINAL)" in desk.prop(window, "_NET_WM_ICON"), "no window icon")
            wait_until("the window to have the focus at start",
                       lambda: desk.active_window() == window, timeout=15)

        def page_shown() -> None:
            app.wait_painted()
            page_visible("start")

        def a_clean_start_writes_nothing_but_the_trace() -> None:
            # Also with the tray's status icon embedded by the tray host.
            desk.tray_icon(app)
            noise = [line for line in app.stderr().splitlines()
                     if line.strip() and not line.startswith("zelk-trace ")]
            check(not noise, f"standard error at start: {noise[:5]}")

        def smaller_than_minimum_refused() -> None:
            desk.xdotool("windowsize", window, 200, 200)
            wait_until("the frame to answer the resize",
                       lambda: desk.geometry(window).width != 380, timeout=10)
            box = desk.geometry(window)
            check(box.width >= 340 and box.height >= 420,
                  f"resized below the minimum to {box.width}×{box.height}")
            desk.xdotool("windowsize", window, 380, 560)
            wait_until("the size back", lambda: desk.geometry(window).height == 560, timeout=10)

        def close_hides() -> None:
            desk.close_window(window)
            hidden_and_alive()

        def show_history_brings_back_the_same_page() -> None:
            desk.tray_menu(app, "Show history")
            shown_and_focused()
            page_visible("shown-again")
            loaded_once()

        def alt_f4_hides() -> None:
            desk.xdotool("windowactivate", "--sync", window)
            desk.key("alt+F4")
            hidden_and_alive()
            desk.tray_menu(app, "Show history")
            shown_and_focused()

        def minimised_is_restored() -> None:
            desk.xdotool("windowminimize", "--sync", window)
            wait_until("the window to be minimised",
                       lambda: "_NET_WM_STATE_HIDDEN" in desk.prop(window, "_NET_WM_STATE"),
                       timeout=15)
            desk.tray_menu(app, "Show history", button=3)  # the right button opens it too
            shown_and_focused()

        def web_processes() -> list[int]:
            return [pid for pid in desk.children(app.pid)
                    if desk.process_name(pid).startswith("WebKitWebProces")]

        def network_processes() -> list[int]:
            return [pid for pid in desk.children(app.pid)
                    if desk.process_name(pid).startswith("WebKitNetwork")]

        def rested(hides: int) -> None:
            # Once per hide: the app and the page let go of their memory, WebKit's network
            # process is gone, and the page's own process is the one it had.
            app.wait_trace("app-rest", count=hides)
            app.wait_trace("page-rest", count=hides)
            check(all(line != "page-rest none" for line in app.trace("page-rest")),
                  "the web process has no extension to rest with")
            check(not network_processes(), "WebKit's network process still runs while hidden")

        def pick_from_tray_reaches_the_hidden_page() -> None:
            web = web_processes()
            desk.close_window(window)
            hidden_and_alive()
            rested(hides=3)  # closed, Alt+F4, and now
            check(web_processes() == web, "the page's web process changed while hidden")
            desk.xdotool("mousemove", 40, 760)  # over the desktop's colour, far from the tray
            desk.tray_menu(app, "Pick a colour")
            backend = app.wait_trace("loupe-start")[-1].split()[-1]
            if backend == "none":
                app.wait_trace("loupe-end")
                log("SKIP the pick's colour: this build has no loupe")
                return
            wait_until("the loupe", lambda: desk.search("--onlyvisible", "--class",
                                                        "ColorZelkLoupe"), timeout=15)
            check(not desk.viewable(window), "a pick from the tray showed the window")
            desk.xdotool("mousemove", "--sync", 40, 760)
            desk.xdotool("click", 1)
            check(app.wait_trace("loupe-end")[-1] == f"loupe-end {ROOT_COLOUR}",
                  f"picked {app.trace('loupe-end')}")
            wait_until("the code on the clipboard", lambda: desk.clipboard() == ROOT_COLOUR,
                       timeout=15)
            check(not desk.viewable(window), "the pick showed the window")
            desk.tray_menu(app, "Show history")
            shown_and_focused()
            # The View sent while hidden was drawn: the picked colour is in the list.
            image = wait_until("the pick in the list", lambda: (
                lambda shot: shot if shot.boxes(ROOT_COLOUR, min_pixels=400) else None)(
                    desk.screenshot(window, "pick-while-hidden")), timeout=15)
            check(image, "no swatch of the picked colour")
            loaded_once()

        def shortcut_pick_while_resting_reaches_the_page() -> None:
            web = web_processes()
            desk.close_window(window)
            hidden_and_alive()
            rested(hides=4)
            desk.run(["xsetroot", "-solid", RESTED_COLOUR])
            desk.xdotool("mousemove", "--sync", 40, 760)
            desk.key("alt+shift+c")
            if app.wait_trace("loupe-start", count=2)[-1].split()[-1] == "none":
                log("SKIP the shortcut's pick: this build has no loupe")
                return
            wait_until("the loupe", lambda: desk.search("--onlyvisible", "--class",
                                                        "ColorZelkLoupe"), timeout=15)
            desk.xdotool("mousemove", "--sync", 40, 760)
            desk.xdotool("click", 1)
            check(app.wait_trace("loupe-end", count=2)[-1] == f"loupe-end {RESTED_COLOUR}",
                  f"picked {app.trace('loupe-end')}")
            check(not desk.viewable(window), "the pick showed the window")
            check(len(app.trace("app-rest")) == 4, "the hidden app rested more than once a hide")
            desk.tray_menu(app, "Show history")
            shown_and_focused()
            # The page that rested drew the View sent while hidden, and was never reloaded.
            wait_until("the rested page's new pick in the list", lambda: (
                lambda shot: shot if shot.boxes(RESTED_COLOUR, min_pixels=400) else None)(
                    desk.screenshot(window, "pick-while-resting")), timeout=15)
            check(web_processes() == web, "the page's web process changed")
            loaded_once()

        def page_comes_back_after_its_process_died() -> None:
            web = [pid for pid in desk.children(app.pid) if desk.process_name(pid).startswith(
                "WebKitWebProces")]
            check(web, "no WebKit web process under the app")
            os.kill(web[0], signal.SIGKILL)
            app.wait_trace("web-process-terminated")
            app.wait_trace("page-loaded", count=2)
            app.wait_trace("command get_view", count=2)
            page_visible("after-web-process-died")

        def quit_ends_with_zero() -> None:
            desk.tray_menu(app, "Quit Color ZELK")
            code = app.wait_exit()
            check(code == 0, f"quit ended with {code}")
            leftovers = desk.search("--all", "--pid", app.pid, "--name", ".")
            check(not leftovers, f"windows of the app are still there: {leftovers}")

        run_checks([window_appears, page_shown, a_clean_start_writes_nothing_but_the_trace,
                    smaller_than_minimum_refused, close_hides,
                    show_history_brings_back_the_same_page, alt_f4_hides, minimised_is_restored,
                    pick_from_tray_reaches_the_hidden_page,
                    shortcut_pick_while_resting_reaches_the_page,
                    page_comes_back_after_its_process_died, quit_ends_with_zero])


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
