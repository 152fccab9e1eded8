#!/usr/bin/env python3
"""The Windows program end to end, under Wine on a private Xvfb.

color-zelk-scripted.exe is the real program with one part replaced: its page is a socket on
127.0.0.1 over which this test plays the page, sending the page's calls and reading their answers
and every event, in the same messages WebView2 would carry. Everything else is the real Win32
desktop: the main window, the tray icon in Wine's system-tray window, the shortcut, the clipboard
(read with xclip while Wine runs), the hook loupe, the state file in the prefix's AppData.

Environment (set by ctest): ZELK_WINE_RUN, ZELK_WINEPREFIX (the desktop prefix), ZELK_WIN32_APP,
ZELK_WIN32_TARGET, ZELK_WIN32_PROBE, ZELK_SCRIPTED_PAGE_PORT.
"""

import json
import os
import queue
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WAIT, Lines, ScriptedPage, WineDesktop, wait_until, xdotool  # noqa: E402

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
# The striped target (tests/x11/target_colours.h) right of where Wine puts the main window.
TARGET_LEFT, TARGET_TOP, TARGET_WIDTH, TARGET_HEIGHT = 480, 120, 640, 400
# The example format "GLSL vec3", vec3({rf}, {gf}, {bf}), that every new user has.
GLSL_VEC3_ID = 4
STRIPES = ["#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#FF00FF", "#00FFFF", "#123456", "#FEDCBA"]
STRIPE = TARGET_WIDTH // 8
# Wine's fallback tray window stands at the top left of the screen; its first icon here.
TRAY_ICON = (12, 32)
QUIET = 2.0  # seconds to wait for something that must not come


def stripe_point(i, offset=None):
    """A screen point in stripe i: its first column (a colour boundary) unless told."""
    x = TARGET_LEFT + i * STRIPE + (STRIPE // 2 if offset is None else offset)
    return x, TARGET_TOP + TARGET_HEIGHT // 2


class DesktopTest(unittest.TestCase):
    """One running program for the whole sequence; the steps run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = WineDesktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.addClassCleanup(cls.desktop.stop)
        cls.app_path = os.environ["ZELK_WIN32_APP"]
        cls.probe_path = os.environ["ZELK_WIN32_PROBE"]
        cls.port = int(os.environ["ZELK_SCRIPTED_PAGE_PORT"])
        cls.target = cls.desktop.start(
            "target", os.environ["ZELK_WIN32_TARGET"],
            TARGET_LEFT, TARGET_TOP, TARGET_WIDTH, TARGET_HEIGHT)
        cls.target.wait_for(r"READY [0-9a-f]+", timeout=WAIT * 6)  # the prefix may be made now
        cls.data_folder = cls.desktop.data_folder()
        shutil.rmtree(cls.data_folder, ignore_errors=True)
        cls.app = cls.desktop.popen(cls.app_path, stderr=subprocess.PIPE)
        cls.app_errors = Lines(cls.app.stderr, "app stderr")
        cls.page = ScriptedPage(cls.port)
        cls.addClassCleanup(cls.page.close)

    # -- helpers --------------------------------------------------------------------------------

    def probe(self):
        result = subprocess.run([self.desktop.wine_run, self.probe_path, "info"],
                                env=self.desktop.env, capture_output=True, timeout=WAIT * 3)
        return json.loads(result.stdout.decode().strip() or "{}")

    def wait_for_window(self, visible):
        deadline = time.monotonic() + WAIT
        while True:
            info = self.probe()
            if info.get("visible") == visible:
                return info
            if time.monotonic() > deadline:
                self.fail(f"the main window did not become visible={visible}: {info}")
            time.sleep(0.2)

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                env=dict(os.environ, DISPLAY=self.desktop.display),
                                capture_output=True, timeout=WAIT)
        return result.stdout.decode() if result.returncode == 0 else None

    def state_file(self):
        with open(os.path.join(self.data_folder, "state.json"), encoding="utf-8") as file:
            return json.load(file)

    def wait_for_loupe(self):
        self.desktop.wait_for_loupe(shown=True)

    def wait_for_no_loupe(self):
        self.desktop.wait_for_loupe(shown=False)

    def click_tray_item(self, button, downs):
        """Opens the tray menu with `button` and takes the item `downs` steps down."""
        self.desktop.focus_pointer_root()
        xdotool("mousemove", *TRAY_ICON)
        time.sleep(0.2)
        xdotool("click", button)
        time.sleep(0.8)
        for _ in range(downs):
            xdotool("key", "Down")
        xdotool("key", "Return")

    def pick_at(self, point, start):
        """Starts a pick with `start`, clicks at `point`; the View that records it."""
        before = self.page.call("get_view")["history"]
        mark = self.target.count()
        start()
        self.wait_for_loupe()
        xdotool("mousemove", *point)
        time.sleep(0.3)
        xdotool("click", "1")
        view = self.page.view_where(lambda v: v["history"][1:] == before)
        self.wait_for_no_loupe()
        time.sleep(0.3)
        presses = [line for line in self.target.since(mark)
                   if line.startswith(("WM_LBUTTON", "WM_RBUTTON"))]
        self.assertEqual(presses, [], "the click reached the window under the loupe")
        return view

    # -- the sequence ---------------------------------------------------------------------------

    def test_1_starts_with_the_window_shown_and_the_page_answering(self):
        info = self.wait_for_window(True)
        self.assertEqual(info["title"], "Color ZELK")
        self.assertEqual(info["client"], [380, 560])
        # Wine hands the window's icon to X: the app's own, in the sizes it has.
        main = [w for w in self.desktop.windows_named("Color ZELK", ids=True) if w[3:] == (380, 560)]
        self.assertEqual(len(main), 1)
        icon = subprocess.run(["xprop", "-id", str(main[0][0]), "_NET_WM_ICON"],
                              capture_output=True, text=True).stdout
        self.assertIn("Icon (32 x 32)", icon)
        self.assertFalse(info["minimised"])
        # The least outer size holds a client of 340 × 420 at the window's DPI.
        frame = [info["outer"][0] - info["client"][0], info["outer"][1] - info["client"][1]]
        scale = info["dpi"] / 96
        self.assertEqual(info["min_track"],
                         [round(340 * scale) + frame[0], round(420 * scale) + frame[1]])
        view = self.page.call("get_view")
        self.assertEqual(view["history"], [])
        self.assertEqual(view["format"], "hex")
        self.assertTrue(view["shortcutOk"])
        with self.assertRaisesRegex(RuntimeError, "unknown command"):
            self.page.call("no_such_command")
        self.assertFalse(os.path.exists(os.path.join(self.data_folder, "state.json")),
                         "nothing is written before the first change")

    def test_2_page_button_picks_the_exact_pixel(self):
        view = self.pick_at(stripe_point(1, offset=0),
                            lambda: self.assertIsNone(self.page.call("pick_color")))
        self.assertEqual(view["history"][0]["hex"], STRIPES[1])
        self.assertEqual(self.clipboard(), STRIPES[1])
        saved = self.state_file()
        self.assertEqual(len(saved["history"]), 1)
        self.assertEqual(self.page.call("get_view")["history"], view["history"])

    def test_3_shortcut_picks_in_the_chosen_format(self):
        self.page.call("set_format", {"format": "rgb"})
        xdotool("mousemove", *stripe_point(2))
        self.desktop.focus_pointer_root()
        view = self.pick_at(stripe_point(6), lambda: xdotool("key", "alt+shift+c"))
        self.assertEqual(view["history"][0]["hex"], STRIPES[6])
        self.assertEqual(self.clipboard(), "rgb(18, 52, 86)")
        self.assertEqual(len(self.state_file()["history"]), 2)
        self.page.call("set_format", {"format": "hex"})

    def test_4_right_click_and_escape_cancel_without_a_trace(self):
        before = self.page.call("get_view")
        clipboard = self.clipboard()
        for name, cancel in [
            ("right click", lambda: xdotool("click", "3")),
            ("Escape", lambda: xdotool("key", "Escape")),
        ]:
            with self.subTest(name):
                self.page.drain()
                mark = self.target.count()
                self.page.call("pick_color")
                self.wait_for_loupe()
                xdotool("mousemove", *stripe_point(3))
                time.sleep(0.3)
                # The middle button and the wheel are not the loupe's: they reach the window.
                xdotool("click", "2")
                xdotool("click", "4")
                self.target.wait_for(r"WM_MBUTTONDOWN .*", start=mark)
                self.target.wait_for(r"WM_MOUSEWHEEL .*", start=mark)
                cancel()
                self.wait_for_no_loupe()
                with self.assertRaises(queue.Empty):
                    self.page.view_where(lambda v: v["history"] != before["history"],
                                         timeout=QUIET)
                taken = [line for line in self.target.since(mark)
                         if line.startswith(("WM_RBUTTON", "WM_LBUTTON"))]
                self.assertEqual(taken, [])
        self.assertEqual(self.page.call("get_view"), before)
        self.assertEqual(self.clipboard(), clipboard)
        self.assertEqual(len(self.state_file()["history"]), 2)

    def test_5_close_hides_the_window_and_the_program_goes_on(self):
        self.wait_for_window(True)
        subprocess.run([self.desktop.wine_run, self.probe_path, "close"], env=self.desktop.env,
                       check=True, timeout=WAIT * 3)
        self.wait_for_window(False)
        self.assertIsNone(self.app.poll())
        # The hidden page still answers and still hears of changes.
        self.assertEqual(len(self.page.call("get_view")["history"]), 2)

    def test_6_tray_picks_while_the_window_stays_hidden_in_a_format_of_ones_own(self):
        self.assertIsNone(self.page.call("choose_format", {"id": GLSL_VEC3_ID}))
        view = self.pick_at(stripe_point(0, offset=STRIPE - 1),
                            lambda: self.click_tray_item(1, downs=1))
        self.assertEqual(view["history"][0]["hex"], STRIPES[0])
        self.assertEqual(self.clipboard(), "vec3(1.000, 0.000, 0.000)")
        self.assertFalse(self.probe()["visible"])
        # Older readers of the file still find one of the three codes they know.
        saved = self.state_file()
        self.assertEqual((saved["format"], saved["own_format"]), ("hex", GLSL_VEC3_ID))

    def test_7_show_history_brings_back_the_same_page(self):
        self.click_tray_item(3, downs=2)
        info = self.wait_for_window(True)
        self.assertFalse(info["minimised"])
        # The same page, not loaded again: the socket that played it still answers.
        self.assertEqual(len(self.page.call("get_view")["history"]), 3)

    def test_8_a_second_start_shows_the_running_copy_and_ends(self):
        subprocess.run([self.desktop.wine_run, self.probe_path, "minimise"],
                       env=self.desktop.env, check=True, timeout=WAIT * 3)
        deadline = time.monotonic() + WAIT
        while not self.probe()["minimised"]:
            self.assertLess(time.monotonic(), deadline, "the window did not minimise")
            time.sleep(0.2)
        second = self.desktop.popen(self.app_path)
        self.assertEqual(second.wait(timeout=WAIT * 3), 0)
        deadline = time.monotonic() + WAIT
        while True:
            info = self.probe()
            if info["visible"] and not info["minimised"]:
                break
            self.assertLess(time.monotonic(), deadline, f"the first copy stayed away: {info}")
            time.sleep(0.2)
        self.assertIsNone(self.app.poll(), "the first copy ended")

    def test_9_quit_ends_the_program_with_0(self):
        # Alt+F4 closes as the close button does: the window hides.
        self.wait_for_window(True)
        main = [w for w in self.desktop.windows_named("Color ZELK") if w[2:] == (380, 560)]
        self.assertEqual(len(main), 1)
        xdotool("mousemove", main[0][0] + 190, main[0][1] + 280)
        self.desktop.focus_pointer_root()
        time.sleep(0.3)
        xdotool("key", "alt+F4")
        self.wait_for_window(False)
        self.assertIsNone(self.app.poll())
        self.assertTrue(self.desktop.windows_named("Wine System Tray"))
        # The taskbar made again (Explorer restarted, or only its DPI changed while our icon
        # stayed): the icon is there and still ours to remove.
        subprocess.run([self.desktop.wine_run, self.probe_path, "taskbar-created"],
                       env=self.desktop.env, check=True, timeout=WAIT * 3)
        time.sleep(0.5)
        self.assertTrue(self.desktop.windows_named("Wine System Tray"))
        self.click_tray_item(3, downs=3)
        self.assertEqual(self.app.wait(timeout=WAIT * 2), 0)
        # The icon went with it: Wine's tray window hides once it holds no icon.
        deadline = time.monotonic() + WAIT
        while self.desktop.windows_named("Wine System Tray"):
            self.assertLess(time.monotonic(), deadline, "the tray icon stayed")
            time.sleep(0.2)
        self.assertEqual(len(self.state_file()["history"]), 3)


def tray_icon_shown(desktop):
    """Wine's fallback tray window shows while it holds an icon and hides once it holds none."""
    return bool(desktop.windows_named("Wine System Tray"))


class OutsideRequestsTest(unittest.TestCase):
    """What other programs and Windows itself ask of the running program: to close (the Restart
    Manager during an upgrade, taskkill, the end of the session), a wake message it never sent,
    its name and window taken before it starts, a taskbar that is not ready at logon."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = WineDesktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.addClassCleanup(cls.desktop.stop)
        cls.app_path = os.environ["ZELK_WIN32_APP"]
        cls.probe_path = os.environ["ZELK_WIN32_PROBE"]
        cls.port = int(os.environ["ZELK_SCRIPTED_PAGE_PORT"])
        # The first Wine program of a session may make the prefix.
        subprocess.run([cls.desktop.wine_run, cls.probe_path, "info"], env=cls.desktop.env,
                       capture_output=True, timeout=WAIT * 6)
        cls.data_folder = cls.desktop.data_folder()
        shutil.rmtree(cls.data_folder, ignore_errors=True)

    def start_app(self):
        """The program and its page, once the page answers."""
        app = self.desktop.popen(self.app_path, stderr=subprocess.PIPE)
        # A step that fails leaves no program behind for the next one.
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))
        errors = Lines(app.stderr, "app stderr")
        page = ScriptedPage(self.port)
        self.addCleanup(page.close)
        view = page.call("get_view")
        self.assertIsNone(app.poll(), "the program ended instead of running as the first copy")
        return app, page, errors, view

    def run_probe(self, *args):
        return subprocess.run([self.desktop.wine_run, self.probe_path, *args],
                              env=self.desktop.env, capture_output=True, timeout=WAIT * 3)

    def end_app(self, app):
        if app.poll() is None:
            self.run_probe("close-host")
            app.wait(timeout=WAIT * 2)

    def state_text(self):
        with open(os.path.join(self.data_folder, "state.json"), encoding="utf-8") as file:
            return file.read()

    def test_1_close_requests_end_the_program_as_quit_does(self):
        app, page, _, _ = self.start_app()
        page.call("set_format", {"format": "rgb"})
        wait_until(lambda: os.path.exists(os.path.join(self.data_folder, "state.json")),
                   "the state file")
        saved = self.state_text()
        self.assertEqual(json.loads(saved)["format"], "rgb")
        name = os.path.basename(self.app_path)
        requests = [
            ("the hidden window's WM_CLOSE", lambda: self.run_probe("close-host")),
            ("the Restart Manager's session end",
             lambda: self.assertIn(b"QUERYENDSESSION 1", self.run_probe("end-session").stdout)),
            ("taskkill without /F",
             lambda: subprocess.run([self.desktop.wine_run, "taskkill", "/IM", name],
                                    env=self.desktop.env, capture_output=True,
                                    timeout=WAIT * 3)),
        ]
        for what, request in requests:
            with self.subTest(what):
                wait_until(lambda: tray_icon_shown(self.desktop), "the tray icon")
                request()
                self.assertEqual(app.wait(timeout=WAIT * 2), 0)
                page.close()
                wait_until(lambda: not tray_icon_shown(self.desktop), "the tray icon to go")
                self.assertEqual(self.state_text(), saved)
                # The next start is a first copy again: it runs, with the saved history.
                app, page, _, view = self.start_app()
                self.assertEqual(view["format"], "rgb")
        self.end_app(app)

    def test_2_a_foreign_wake_message_runs_nothing(self):
        app, page, _, _ = self.start_app()
        self.assertEqual(self.run_probe("wake-garbage").returncode, 0)
        time.sleep(QUIET)
        self.assertIsNone(app.poll(), "the program ended on a foreign message")
        # Work handed to the UI thread still runs: a change reaches the page as a View.
        page.drain()
        page.call("set_format", {"format": "hsl"})
        self.assertEqual(page.view_where(lambda v: v["format"] == "hsl")["format"], "hsl")
        page.call("set_format", {"format": "hex"})
        self.end_app(app)

    def test_3_a_squatted_name_and_window_neither_block_nor_catch_a_start(self):
        squatter = self.desktop.start("squatter", self.probe_path, "squat")
        squatter.wait_for(r"SQUATTED")
        app, page, _, _ = self.start_app()
        self.assertEqual(page.call("get_view")["format"], "hex")
        # A later start reaches the first copy, not the squatter's window.
        self.run_probe("minimise")
        wait_until(lambda: json.loads(self.run_probe("info").stdout or b"{}").get("minimised"),
                   "the window to minimise")
        second = self.desktop.popen(self.app_path)
        self.assertEqual(second.wait(timeout=WAIT * 3), 0)
        wait_until(lambda: not json.loads(self.run_probe("info").stdout or b"{}").get(
            "minimised", True), "the first copy's window to come back")
        self.assertEqual(squatter.since(0), ["SQUATTED"], "the squatter's window was called")
        self.assertIsNone(app.poll())
        self.end_app(app)
        squatter.process.stdin.close()

    def test_4_a_taskbar_not_ready_at_start_gets_the_icon_when_it_comes(self):
        # Wine's own tray is there, but a window of the taskbar's class that refuses every icon
        # is the one found first, as a taskbar still starting at logon refuses them.
        absent = self.desktop.start("no taskbar", self.probe_path, "no-taskbar")
        absent.wait_for(r"READY")
        app, page, errors, _ = self.start_app()
        errors.wait_for(r".*the tray icon waits for the taskbar.*")
        self.assertFalse(tray_icon_shown(self.desktop))
        # The taskbar is ready: its TaskbarCreated brings the icon, and the program runs on.
        absent.process.stdin.close()
        self.assertEqual(absent.process.wait(timeout=WAIT), 0)
        wait_until(lambda: tray_icon_shown(self.desktop), "the tray icon")
        self.assertIsNone(app.poll())
        self.assertEqual(page.call("get_view")["format"], "hex")
        self.end_app(app)
        self.assertEqual(app.returncode, 0)


class ShortcutTakenTest(unittest.TestCase):
    """Another program holds Alt+Shift+C: the program starts all the same and says so."""

    def test_shortcut_held_elsewhere_gives_shortcut_ok_false(self):
        desktop = WineDesktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        self.addCleanup(desktop.stop)
        holder = desktop.popen(os.environ["ZELK_WIN32_PROBE"], "hold-shortcut",
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline().decode().strip(), "HELD")
        app = desktop.popen(os.environ["ZELK_WIN32_APP"], stderr=subprocess.DEVNULL)
        page = ScriptedPage(int(os.environ["ZELK_SCRIPTED_PAGE_PORT"]))
        self.addCleanup(page.close)
        view = page.call("get_view")
        self.assertFalse(view["shortcutOk"])
        self.assertEqual(view["shortcut"], "Alt+Shift+C")
        app.kill()
        holder.stdin.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
