#!/usr/bin/env python3
"""One running copy per user. A second start while the app runs ends with 0 within a second,
before it has made a window, a tray icon or the shortcut and without touching state.json or the
password store; the running copy's window comes back shown and focused, whether it was hidden,
minimised or behind another program's window. Picks before and after are all in state.json.
A copy killed with SIGKILL does not stop the next start, and of several starts at once one
runs. All of it on the session bus and, without a session bus, with the lock file in the
runtime folder; there a live holder of the lock that does not answer stops the start with 1
rather than letting a second copy run."""

from __future__ import annotations

import fcntl
import os
import signal
import subprocess
import time
from pathlib import Path

from colour_targets import pointer_to
from harness import (App, Desktop, Failure, binary_from_argv, check, log, run_checks,
                     wait_until)

ACCENT = "#5b4bff"
LOUPE_CLASS = "ColorZelkLoupe"
BEFORE, AFTER = "#C86432", "#2864C8"  # the picks before and after the second start
SPOT = (150, 300)  # bare root window, far from the app's window
WINDOW_AT = (700, 80)
LOUPE_GAP = 27  # the loupe's corner, right of and below the pointer
# A later start hands over and ends; only a start that hangs takes longer. How fast it hands
# over is bench/side_by_side.sh's figure (activation of a second start), not this test's.
HAND_OVER_LIMIT = 60


class Run:
    """One Desktop's app: the copy that runs, and the later starts that hand over to it."""

    def __init__(self, desk: Desktop, binary: Path, identity: str):
        self.desk = desk
        self.binary = binary
        self.identity = identity  # "session-bus" or "lock-file"
        self.app: App | None = None
        self.window = 0
        self.starts = 0
        self.later_names: list[str] = []

    def start(self, name: str) -> App:
        self.app = self.desk.start_app(self.binary, name=name)
        self.window = self.app.main_window()
        self.app.wait_painted()
        check(self.app.trace("identity") == [f"identity {self.identity}"],
              f"{name} holds no identity: {self.app.trace('identity')}")
        self.desk.xdotool("windowmove", "--sync", self.window, *WINDOW_AT)
        return self.app

    def processes(self) -> list[int]:
        """The app's processes on this Desktop."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or Desktop.process_name(int(entry)) != "color-zelk":
                continue
            try:
                environ = Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if f"XDG_RUNTIME_DIR={self.desk.env['XDG_RUNTIME_DIR']}".encode() in environ:
                found.append(int(entry))
        return sorted(found)

    def main_windows(self) -> list[int]:
        return [w for w in self.desk.search("--all", "--onlyvisible", "--name", "^Color ZELK$")
                if '"main"' in self.desk.prop(w, "WM_WINDOW_ROLE")]

    def tray_icons(self) -> int:
        """The app's icons embedded in the tray host."""
        tree = self.desk.run(["xwininfo", "-tree", "-id", str(self.desk.tray_window)]).stdout
        return sum('"Color ZELK"' in line for line in tree.splitlines())

    def state_stamp(self) -> tuple[int, int, bytes] | None:
        try:
            info = self.desk.state_file.stat()
            return info.st_ino, info.st_mtime_ns, self.desk.state_file.read_bytes()
        except OSError:
            return None

    def start_again(self) -> App:
        """A later start: it ends with 0 at once, having done nothing but hand over."""
        assert self.app is not None
        self.starts += 1
        name = f"later{self.starts}"
        stamp = self.state_stamp()
        asked = len(self.app.trace("started again"))
        began = time.monotonic()
        later = self.desk.start_app(self.binary, name=name)
        try:
            code = later.process.wait(timeout=HAND_OVER_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name} is still running: {later.stderr()}") from None
        log(f"{name} ended with {code} after {time.monotonic() - began:.2f} s")
        check(code == 0, f"{name} ended with {code}: {later.stderr()}")
        # Its whole output: no shell, no window, no shortcut, no start-up step.
        lines = later.stderr().splitlines()
        check(len(lines) == 1 and later.trace() == [f"identity elsewhere {self.identity}"],
              f"{name} did more than hand over: {lines}")
        check(self.state_stamp() == stamp, f"{name} touched state.json")
        self.later_names.append(name)
        self.app.wait_trace("started again", count=asked + 1)
        return later

    def shown_and_focused(self) -> None:
        window = self.window

        def shown() -> bool:
            return (self.desk.viewable(window)
                    and "_NET_WM_STATE_HIDDEN" not in self.desk.prop(window, "_NET_WM_STATE")
                    and self.desk.active_window() == window)
        wait_until("the window shown, restored and focused", shown, timeout=15)

    def one_of_everything(self) -> None:
        assert self.app is not None
        check(self.processes() == [self.app.pid], f"processes: {self.processes()}")
        check(self.main_windows() == [self.window], f"main windows: {self.main_windows()}")
        if self.desk.want_tray:
            check(self.tray_icons() == 1, f"{self.tray_icons()} tray icons")

    # -- picks from the bare root window ------------------------------------------------------

    def pick(self, colour: str, start) -> None:
        assert self.app is not None
        app = self.app
        self.desk.run(["xsetroot", "-solid", colour])
        pointer_to(self.desk, *SPOT)
        starts, ends = len(app.trace("loupe-start")), len(app.trace("loupe-end"))
        state = self.desk.read_state() or {"next_id": 0, "history": []}
        start()
        check(app.wait_trace("loupe-start", count=starts + 1)[-1] == "loupe-start x11",
              "this build has no X11 loupe")
        loupe = wait_until("the loupe", lambda: self.desk.search(
            "--onlyvisible", "--class", LOUPE_CLASS), timeout=30)[0]
        pointer_to(self.desk, *SPOT)
        want = (SPOT[0] + LOUPE_GAP, SPOT[1] + LOUPE_GAP)
        wait_until("the loupe at the pointer", lambda: (
            self.desk.geometry(loupe).left, self.desk.geometry(loupe).top) == want, timeout=30)
        self.desk.xdotool("click", 1)
        line = app.wait_trace("loupe-end", count=ends + 1)[-1]
        check(line == f"loupe-end {colour}", f"picked {line}, not {colour}")

        def recorded() -> dict | None:
            now = self.desk.read_state()
            return now if now and now["next_id"] == state["next_id"] + 1 else None
        now = wait_until(f"{colour} in state.json", recorded, timeout=30)
        check(now["history"][1:] == state["history"], "the pick changed the older entries")

    def press_shortcut(self) -> None:
        self.desk.key("alt+shift+c")

    def click_pick_button(self) -> None:
        image = self.desk.screenshot(self.window, "pick-button")
        button = next(b for b in image.boxes(ACCENT) if b.width > image.width * 3 // 4)
        self.desk.click_in(self.window, *button.centre)

    def history(self) -> list[str]:
        state = self.desk.read_state() or {"history": []}
        return ["#{r:02X}{g:02X}{b:02X}".format(**entry["color"]) for entry in state["history"]]


def kill(app: App) -> None:
    os.kill(app.pid, signal.SIGKILL)
    app.process.wait(timeout=30)


def starts_at_once(run: Run, count: int) -> None:
    """Several starts together, as an autostart and a click can be: one copy runs."""
    apps = [run.desk.start_app(run.binary, name=f"together{n}") for n in range(count)]

    def settled() -> list[App] | None:
        ended = [a for a in apps if not a.running()]
        return ended if len(ended) == count - 1 else None
    ended = wait_until("all but one start to end", settled, timeout=60)
    for app in ended:
        check(app.process.returncode == 0 and app.trace() == [
            f"identity elsewhere {run.identity}"], f"{app.name}: {app.stderr()}")
    running = next(a for a in apps if a not in ended)
    running.main_window()
    running.wait_painted()
    check(running.trace("identity") == [f"identity {run.identity}"], "no identity")
    # Each of the others asked for the window.
    running.wait_trace("started again", count=count - 1)
    run.app = running
    run.window = running.window or 0
    run.one_of_everything()


def on_the_session_bus(binary: Path) -> None:
    with Desktop("single_instance") as desk:
        run = Run(desk, binary, "session-bus")
        assert desk.folder is not None
        # Every message on the bus, to see whom the later starts talk to.
        monitor_log = desk.folder / "logs" / "bus-monitor.out"
        desk.spawn("bus-monitor", ["dbus-monitor", "--session"], stdout=open(monitor_log, "ab"))
        wait_until("the bus monitor", lambda: "NameAcquired" in monitor_log.read_text(),
                   timeout=20)

        def first_copy_runs() -> None:
            run.start("first")
            desk.tray_icon(run.app)
            run.one_of_everything()
            # The window names the running copy on the bus, where the desktop finds its actions
            # ("quit" among them) for its own Quit.
            owner = desk.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                              "--object-path", "/org/freedesktop/DBus", "--method",
                              "org.freedesktop.DBus.GetNameOwner", "app.zelk.colorzelk"]
                             ).stdout.strip().removeprefix("('").removesuffix("',)")
            for name, value in [("_GTK_APPLICATION_ID", "app.zelk.colorzelk"),
                                ("_GTK_UNIQUE_BUS_NAME", owner),
                                ("_GTK_APPLICATION_OBJECT_PATH", "/app/zelk/colorzelk")]:
                shown = desk.prop(run.window, name)
                check(shown.endswith(f'= "{value}"'), f"the window says {shown!r}")

        def pick_before_with_the_shortcut() -> None:
            run.pick(BEFORE, run.press_shortcut)
            check(run.history() == [BEFORE], f"history {run.history()}")

        def start_again_while_hidden() -> None:
            desk.close_window(run.window)
            wait_until("the window hidden", lambda: not desk.viewable(run.window), timeout=15)
            run.start_again()
            run.shown_and_focused()
            run.one_of_everything()

        def start_again_while_minimised() -> None:
            desk.xdotool("windowminimize", "--sync", run.window)
            wait_until("the window minimised", lambda: "_NET_WM_STATE_HIDDEN" in desk.prop(
                run.window, "_NET_WM_STATE"), timeout=15)
            run.start_again()
            run.shown_and_focused()
            run.one_of_everything()

        def start_again_while_behind_another_window() -> None:
            other = desk.spawn("xmessage", ["xmessage", "-geometry", "600x640+650+40",
                                            "another program"])
            other_window = wait_until("the other window", lambda: next(iter(desk.search(
                "--onlyvisible", "--class", "xmessage")), None), timeout=15)
            desk.xdotool("windowactivate", "--sync", other_window)
            wait_until("the other window focused", lambda: desk.active_window() == other_window,
                       timeout=15)
            run.start_again()
            run.shown_and_focused()
            run.one_of_everything()
            other.terminate()
            other.wait(timeout=15)

        def pick_after_with_the_button() -> None:
            run.pick(AFTER, run.click_pick_button)
            check(run.history() == [AFTER, BEFORE], f"a pick was lost: {run.history()}")

        def later_starts_never_reached_the_password_store() -> None:
            lines = monitor_log.read_text().splitlines()
            asking = {line.split("sender=")[1].split()[0] for line in lines
                      if "destination=app.zelk.colorzelk" in line and "member=Activate" in line}
            check(len(asking) == len(run.later_names), f"Activate came from {asking}")
            touched = [line for line in lines if "destination=org.freedesktop.secrets" in line
                       and line.split("sender=")[1].split()[0] in asking]
            check(not touched, f"a later start called the password store: {touched}")

        def killed_copy_does_not_stop_the_next_start() -> None:
            assert run.app is not None
            kill(run.app)
            run.start("after-kill")
            check(run.app.trace("view-painted") == ["view-painted 2 items"],
                  f"the restarted copy shows {run.app.trace('view-painted')}")
            run.one_of_everything()
            run.start_again()
            run.shown_and_focused()

        def one_of_several_starts_runs() -> None:
            assert run.app is not None
            run.app.terminate()
            starts_at_once(run, 3)
            check(run.history() == [AFTER, BEFORE], f"history {run.history()}")

        run_checks([first_copy_runs, pick_before_with_the_shortcut, start_again_while_hidden,
                    start_again_while_minimised, start_again_while_behind_another_window,
                    pick_after_with_the_button, later_starts_never_reached_the_password_store,
                    killed_copy_does_not_stop_the_next_start, one_of_several_starts_runs])


def without_a_session_bus(binary: Path) -> None:
    with Desktop("single_instance_no_bus") as desk:
        assert desk.folder is not None
        # The address of a bus that does not run.
        desk.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={desk.folder / 'no-bus'}"
        runtime = Path(desk.env["XDG_RUNTIME_DIR"])
        run = Run(desk, binary, "lock-file")

        def first_copy_holds_the_lock() -> None:
            run.start("first")
            check((runtime / "app.zelk.colorzelk.lock").exists(), "no lock file")
            run.one_of_everything()

        def start_again_while_hidden() -> None:
            desk.close_window(run.window)
            wait_until("the window hidden", lambda: not desk.viewable(run.window), timeout=15)
            run.start_again()
            run.shown_and_focused()
            run.one_of_everything()

        def pick_after_the_start() -> None:
            run.pick(BEFORE, run.press_shortcut)
            run.pick(AFTER, run.click_pick_button)
            check(run.history() == [AFTER, BEFORE], f"history {run.history()}")

        def killed_copy_does_not_stop_the_next_start() -> None:
            assert run.app is not None
            kill(run.app)
            # What the killed copy left behind stays; only a live owner counts.
            check((runtime / "app.zelk.colorzelk.socket").exists(), "the socket file went")
            run.start("after-kill")
            run.one_of_everything()
            desk.xdotool("windowminimize", "--sync", run.window)
            wait_until("the window minimised", lambda: "_NET_WM_STATE_HIDDEN" in desk.prop(
                run.window, "_NET_WM_STATE"), timeout=15)
            run.start_again()
            run.shown_and_focused()

        def one_of_several_starts_runs() -> None:
            assert run.app is not None
            run.app.terminate()
            starts_at_once(run, 3)

        def a_holder_that_does_not_answer_stops_the_start() -> None:
            assert run.app is not None
            run.app.terminate()
            with open(runtime / "app.zelk.colorzelk.lock", "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                blocked = desk.start_app(binary, name="blocked")
                code = blocked.wait_exit()
            socket = runtime / "app.zelk.colorzelk.socket"
            want = f"Color ZELK is already running, but it does not answer at {socket}"
            check(code == 1 and want in blocked.stderr().splitlines(),
                  f"blocked start: {code} {blocked.stderr()}")
            check(not blocked.trace("window-created"), "the blocked start made a window")

        run_checks([first_copy_holds_the_lock, start_again_while_hidden, pick_after_the_start,
                    killed_copy_does_not_stop_the_next_start, one_of_several_starts_runs,
                    a_holder_that_does_not_answer_stops_the_start])


def main() -> None:
    binary = binary_from_argv()
    on_the_session_bus(binary)
    without_a_session_bus(binary)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
