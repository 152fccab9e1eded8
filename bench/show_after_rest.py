#!/usr/bin/env python3
"""How long showing the hidden window takes, many times over in one running app: close the
window, wait while it rests (REST_SECONDS, 3 by default: the rest itself is over within a
second), start the app again (its activation shows the running copy), and time the activation's
arrival to the final frame on screen with bench/frame_watch.cpp. Two builds in turns, each in its
own private desktop, so that load from elsewhere falls on both alike.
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


def shows(binary, watch, cycles, rest_seconds):
    times = []
    with Desktop("show-after-rest") as desk:
        desk.seed_state(state_text("hex", [], 0))
        app = desk.start_app(binary)
        window = app.main_window()
        app.wait_painted()
        for cycle in range(cycles):
            desk.close_window(window)
            wait_until("the window hidden", lambda: not desk.viewable(window), timeout=15)
            time.sleep(rest_seconds)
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
    return times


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
        for _ in range(rounds):
            for binary in binaries:
                results[binary] += shows(binary, watch, cycles, rest_seconds)
    print(f"activation to the final frame, window hidden {rest_seconds:g} s before each show; "
          f"{rounds} x {cycles} shows each, in turns")
    for binary, times in results.items():
        print(f"{binary:50} median {statistics.median(times):6.1f} ms  "
              f"[{min(times):.1f} – {max(times):.1f}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
