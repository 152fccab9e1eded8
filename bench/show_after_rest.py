#!/usr/bin/env python3
"""How long showing the hidden window takes, many times over in one running app: close the
window, wait while it rests (REST_SECONDS, 3 by default: the rest itself is over within a
second), start the app again (its activation shows the running copy), and time the activation's
arrival to the final frame on screen with bench/frame_watch.cpp. Two builds in turns, each in its
own private desktop, so that load from elsewhere falls on both alike. While each rest lasts, the
wake-ups of the app's processes are read every 10 s; the seconds after the hide at which any
thread woke, and the resident memory of all the app's processes at its end, are printed for the
first rest of each build.
Usage: bench/show_after_rest.py BINARY [BINARY ...]   (environment: CYCLES 8, ROUNDS 2)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from harness import Desktop, state_text, wait_until  # noqa: E402

sys.path.insert(0, here)
from process_tree import context_switches, memory_fields_kb, wake_ups  # noqa: E402

WAKE_STEP = 10  # seconds between two readings of the wake-ups while resting


def rest(pid, seconds, hidden_at):
    """Sleeps until `seconds` after `hidden_at`; returns [(seconds after the hide, wake-ups)]
    for each reading with any."""
    woke = []
    before = context_switches(pid)
    while (left := hidden_at + seconds - time.monotonic()) > 0:
        time.sleep(min(WAKE_STEP, left))
        after = context_switches(pid)
        if (count := wake_ups(before, after)) > 0:
            woke.append((time.monotonic() - hidden_at, count))
        before = after
    return woke


def shows(binary, watch, cycles, rest_seconds):
    times, rests = [], []
    with Desktop("show-after-rest") as desk:
        desk.seed_state(state_text("hex", [], 0))
        app = desk.start_app(binary)
        window = app.main_window()
        app.wait_painted()
        for cycle in range(cycles):
            desk.close_window(window)
            hidden_at = time.monotonic()
            wait_until("the window hidden", lambda: not desk.viewable(window), timeout=15)
            woke = rest(app.pid, rest_seconds, hidden_at)
            resident = sum(values["Rss"] for _, _, values in memory_fields_kb(app.pid))
            rests.append((woke, resident / 1024))
            watcher = subprocess.Popen([watch, "2"], env=desk.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
            assert watcher.stdout.readline().strip() == "ready"
            t0 = time.monotonic() * 1000
            watcher.stdin.write(f"{app.pid} {t0:.3f}\n")
            watcher.stdin.close()
            desk.start_app(binary, name=f"again{cycle}").wait_exit()
            app.wait_trace("started again", count=cycle + 1)
            arrived = app.trace_times("started again")[-1]
            line = watcher.stdout.read().split()
            if watcher.wait() != 0 or len(line) < 8:
                raise SystemExit("the window did not come back")
            times.append(t0 + float(line[3]) - arrived)
            time.sleep(1)
        app.terminate()
    return times, rests


def main():
    binaries = sys.argv[1:]
    if not binaries:
        print(__doc__, file=sys.stderr)
        return 2
    cycles = int(os.environ.get("CYCLES", "8"))
    rounds = int(os.environ.get("ROUNDS", "2"))
    rest_seconds = float(os.environ.get("REST_SECONDS", "3"))
    with tempfile.TemporaryDirectory() as folder:
        watch = os.path.join(folder, "frame_watch")
        subprocess.run(["c++", "-O2", "-std=c++23", "-Wall", "-Wextra", "-Werror",
                        os.path.join(here, "frame_watch.cpp"), "-lX11", "-o", watch], check=True)
        results = {b: [] for b in binaries}
        first_rest = {}
        for _ in range(rounds):
            for binary in binaries:
                times, rests = shows(binary, watch, cycles, rest_seconds)
                results[binary] += times
                first_rest.setdefault(binary, rests[0])
    print(f"activation to the final frame, window hidden {rest_seconds:g} s before each show; "
          f"{rounds} x {cycles} shows each, in turns")
    for binary, times in results.items():
        print(f"{binary:50} median {statistics.median(times):6.1f} ms  "
              f"[{min(times):.1f} – {max(times):.1f}]")
    print(f"wake-ups while hidden, read every {WAKE_STEP} s: seconds after the hide (wake-ups)")
    for binary, (woke, _) in first_rest.items():
        total = sum(count for _, count in woke)
        print(f"{binary:50} {total} in {rest_seconds:g} s: "
              + (", ".join(f"{at:.0f} ({count})" for at, count in woke) or "none"))
    print("resident at the end of that rest, all the app's processes")
    for binary, (_, resident) in first_rest.items():
        print(f"{binary:50} {resident:6.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
