#!/usr/bin/env bash
# The desktop app's own numbers, on a private X display (Xvfb + openbox + tray + session bus):
# process start to the first View on screen, memory (RSS and PSS of the app and its WebKit
# processes) with the window shown and hidden, CPU used while idle, and the bridge's round
# trip of get_view from the page. bench/side_by_side.sh measures start-up, the frames shown on
# the way and memory next to another colour picker. Usage: bench/desktop.sh [path-to-color-zelk]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-}
if [ -z "$binary" ]; then
  for candidate in build/bench/color-zelk build/release/color-zelk; do
    if [ -x "$candidate" ]; then binary=$candidate; break; fi
  done
fi
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "desktop.sh: no built app (build/bench/color-zelk or build/release/color-zelk)" >&2
  exit 1
fi
export ZELK_E2E_ARTIFACTS="$PWD/build/artifacts/bench"
IDLE_SECONDS=${IDLE_SECONDS:-60} STARTS=${STARTS:-5} exec python3 -B - "$binary" <<'PY'
import os, statistics, subprocess, sys, time
sys.path.insert(0, "tests/e2e")
sys.path.insert(0, "bench")
from harness import Desktop, binary_from_argv, state_entry, state_text, wait_until
from process_tree import cpu_ticks, memory_kb

binary = binary_from_argv()
idle = int(os.environ["IDLE_SECONDS"])
starts = int(os.environ["STARTS"])
TICK = os.sysconf("SC_CLK_TCK")


def memory(pid):
    """kB of RSS and PSS per process."""
    return [(n, rss, pss) for _, n, rss, pss in memory_kb(pid)]


def show_memory(title, pid):
    rows = memory(pid)
    print(f"memory, {title}:")
    for comm, rss, pss in rows:
        print(f"  {comm:<24} RSS {rss / 1024:7.1f} MiB   PSS {pss / 1024:7.1f} MiB")
    print(f"  {'total':<24} RSS {sum(r[1] for r in rows) / 1024:7.1f} MiB   "
          f"PSS {sum(r[2] for r in rows) / 1024:7.1f} MiB")


def idle_cpu(title, pid):
    before = cpu_ticks(pid)
    time.sleep(idle)
    used = (cpu_ticks(pid) - before) / TICK
    print(f"CPU while idle, {title}: {used:.2f} s over {idle} s "
          f"({100 * used / idle:.2f} % of one core)")


with Desktop("bench") as desk:
    print(f"binary: {binary}")
    # Start to first View: a fresh process each time, its trace against the launcher's clock.
    loaded, answered, painted = [], [], []
    for run in range(starts):
        t0 = time.monotonic() * 1000
        app = desk.start_app(binary, name=f"start{run}")
        app.wait_painted()
        loaded.append(app.trace_times("page-loaded")[0] - t0)
        answered.append(app.trace_times("command get_view")[0] - t0)
        painted.append(app.trace_times("view-painted")[0] - t0)
        app.terminate()
    med = statistics.median
    print(f"start to page loaded:        median {med(loaded):6.0f} ms  (max {max(loaded):.0f})")
    print(f"start to get_view answered:  median {med(answered):6.0f} ms  (max {max(answered):.0f})")
    print(f"start to first View painted: median {med(painted):6.0f} ms  (max {max(painted):.0f})"
          f"   [{starts} starts]")

    # The bridge: 100 get_view calls one after another from the page, empty and full history.
    for entries in (0, 200):
        desk.seed_state(state_text("hex", [state_entry(i, f"#{(i * 9973) & 0xFFFFFF:06X}")
                                           for i in range(entries, 0, -1)], entries))
        app = desk.start_app(binary, name=f"bridge{entries}", env={"ZELK_BENCH_BRIDGE": "100"})
        line = app.wait_trace("bridge-bench")[0]
        total = float(line.split()[-1].rstrip("ms"))
        print(f"bridge round trip, get_view with {entries:3d} entries: "
              f"{total / 100:.3f} ms per call (100 calls in {total:.1f} ms)")
        app.terminate()

    # Idle: memory and CPU with the window shown, then hidden.
    desk.seed_state(state_text("hex", [], 0))
    app = desk.start_app(binary, name="idle")
    window = app.main_window()
    app.wait_painted()
    time.sleep(30)  # past the one-time clean-ups: collector and idle threads ending
    show_memory("window shown", app.pid)
    idle_cpu("window shown", app.pid)
    desk.close_window(window)
    wait_until("the window hidden", lambda: not desk.viewable(window), timeout=15)
    time.sleep(30)  # past the one-time clean-ups: collector and idle threads ending
    show_memory("window hidden", app.pid)
    idle_cpu("window hidden", app.pid)
    app.terminate()
PY
