#!/usr/bin/python3
"""Picking on Wayland: the app native on a nested weston with the portal frontend and the tests'
stand-in desktop (tests/wayland/wayland_desktop.py). Prints figures; asserts nothing (the
machine is noisy).

  activation → loupe shown   from the shortcut's activation (the stand-in's signal) to the
                             first frame with the loupe drawn; split at the screenshot
  click → clipboard          from the click to the code on the clipboard (the app's trace),
                             and until an X client reads it through XWayland
  CPU per loupe frame        while the pointer moves: the loupe's drawing alone (the app's own
                             count) and the whole app process (clock ticks), per frame drawn
  idle                       CPU time and context switches of the app and its WebKit
                             processes over IDLE_SECONDS with the main window hidden

Needs Debian's python3 (gi, dbus) and a built app (build/release or build/bench).
  bench/wayland_pick.py [ROUNDS] [IDLE_SECONDS] [path-to-color-zelk]
"""

import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wayland"))
sys.path.insert(0, str(ROOT / "bench"))
os.environ.setdefault("ZELK_E2E_ARTIFACTS", str(ROOT / "build" / "artifacts" / "bench"))
from wayland_desktop import WaylandDesktop, pick_button  # noqa: E402

from harness import wait_until  # noqa: E402,I001
from process_tree import family, name  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 10
IDLE_SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 60
MOVES = 240  # pointer steps per loupe, one every 16 ms
TICK = os.sysconf("SC_CLK_TCK")


def find_binary() -> Path:
    if len(sys.argv) > 3:
        return Path(sys.argv[3]).resolve()
    for candidate in ("build/bench/color-zelk", "build/release/color-zelk"):
        if (ROOT / candidate).is_file():
            return ROOT / candidate
    sys.exit("wayland_pick.py: no built app (build/bench/color-zelk or build/release/color-zelk)")


def summary(what, samples, unit="ms"):
    samples = sorted(samples)
    print(f"{what:<34} median {statistics.median(samples):8.2f} {unit}   "
          f"range {samples[0]:.2f}–{samples[-1]:.2f} {unit}   n={len(samples)}")


def cpu_ns(pid):
    """Time on a CPU of one process, every thread together, also those that have ended."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // TICK  # utime + stime


def thread_switches(pid):
    """Context switches of each thread of a process, by thread id: each is a wake-up or a
    preemption."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            found[task.name] = sum(
                int(line.split()[1]) for line in (task / "status").read_text().splitlines()
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return found


def main() -> None:
    binary = find_binary()
    with WaylandDesktop("bench_wayland") as desk:
        desk.start_fixture()
        app = desk.start_app(binary)
        app.wait_painted(timeout=90)
        print(f"binary: {binary}")
        ours = next(path for path, bound in desk.sessions().items()
                    if bound.get("pick", {}).get("description") == "Pick a colour")

        shown, screenshot, clipboard_trace, clipboard_read = [], [], [], []
        draw_per_frame, process_per_frame, frames_drawn = [], [], []
        for run in range(ROUNDS):
            x, y = 560 + 13 * run, 260
            desk.pointer_to(x, y)
            count = len(app.trace("loupe-shown"))
            taken = len(app.trace("screenshot taken"))
            t0 = time.monotonic() * 1000
            desk.standin("Activate", ours, "pick")
            app.wait_trace("loupe-shown", count=count + 1)
            screenshot.append(app.trace_times("screenshot taken")[taken] - t0)
            shown.append(app.trace_times("loupe-shown")[count] - t0)

            # The pointer moves one pixel every 16 ms, as a hand does slowly.
            before = cpu_ns(app.pid)
            steps = []
            for _ in range(MOVES):
                steps += ["mousemove_relative", "--", "1", "1", "sleep", "0.016"]
            desk.xdotool(*steps)
            used = cpu_ns(app.pid) - before

            written = len(app.trace("clipboard written"))
            frames = len(app.trace("loupe-frames"))
            t1 = time.monotonic() * 1000
            desk.click(1)
            app.wait_trace("clipboard written", count=written + 1)
            clipboard_trace.append(app.trace_times("clipboard written")[written] - t1)
            code = app.trace("loupe-end")[-1].split()[-1]
            wait_until("the code on the clipboard", lambda: desk.clipboard() == code, timeout=30,
                       interval=0.005)
            clipboard_read.append(time.monotonic() * 1000 - t1)
            line = app.wait_trace("loupe-frames", count=frames + 1)[-1].split()
            drawn, draw_us = int(line[1]), int(line[3])
            frames_drawn.append(drawn)
            draw_per_frame.append(draw_us / drawn)
            process_per_frame.append(used / 1000 / drawn)

        summary("activation → screenshot taken", screenshot)
        summary("activation → loupe shown", shown)
        summary("click → clipboard written (app)", clipboard_trace)
        summary("click → clipboard read (XWayland)", clipboard_read)
        summary("frames drawn per loupe", frames_drawn, "")
        summary("loupe drawing per frame", draw_per_frame, "µs")
        summary("whole app process per frame", process_per_frame, "µs")

        # Idle with the main window hidden: its close button, at the right of the title bar
        # above the pick button, only hides it.
        button = pick_button(desk.screenshot("bench-window"), 1)
        desk.pointer_to(button.right - 3, button.top - 36)
        desk.click(1)
        wait_until("the main window hidden", lambda: not button_or_none(desk), timeout=20)
        time.sleep(30)  # past the one-time clean-ups
        pids = family(app.pid)
        cpu0 = {pid: cpu_ns(pid) for pid in pids}
        switches0 = {pid: thread_switches(pid) for pid in pids}
        time.sleep(IDLE_SECONDS)
        print(f"idle {IDLE_SECONDS} s, main window hidden:")
        for pid in pids:
            try:
                cpu = (cpu_ns(pid) - cpu0[pid]) / 1e6
                now = thread_switches(pid)
            except OSError:
                continue
            before = switches0[pid]
            woke = sum(now[t] - before[t] for t in now if t in before)
            came, went = len(set(now) - set(before)), len(set(before) - set(now))
            print(f"  {name(pid):<24} CPU {cpu:7.1f} ms   context switches {woke:5d}   "
                  f"threads started {came}, ended {went}")


def button_or_none(desk):
    try:
        return pick_button(desk.screenshot("bench-hidden"), 1)
    except AssertionError:
        return None


if __name__ == "__main__":
    main()
