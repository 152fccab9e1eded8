#!/usr/bin/env bash
# The desktop app next to gpick (a long-standing GTK colour picker) on one private X display
# (Xvfb + openbox + tray + session bus), started in turns: process start to the window mapped,
# start to the final frame on screen, the distinct frames shown before it, RSS and PSS per
# process and in total with the window shown and hidden, and CPU used while idle. Each figure
# as median and range over STARTS starts, with the ratio to gpick.
# Usage: bench/side_by_side.sh [path-to-color-zelk]
# Environment: STARTS (5), IDLE_SECONDS (60), SETTLE_SECONDS (20, before each memory reading),
# FRAME_DUMP (a folder: every distinct frame saved there as a PPM file), APP_ENV ("NAME=VALUE ..."
# added to our app's environment only: a setting tried before it is in the code), BEFORE (another
# build of the app, e.g. the last commit's, started in the same turns without APP_ENV: before and
# after side by side under the same load, with the ratio of the two).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-}
if [ -z "$binary" ]; then
  for candidate in build/bench/color-zelk build/release/color-zelk; do
    if [ -x "$candidate" ]; then binary=$candidate; break; fi
  done
fi
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "side_by_side.sh: no built app (build/bench/color-zelk or build/release/color-zelk)" >&2
  exit 1
fi
if ! command -v gpick >/dev/null; then
  echo "side_by_side.sh: gpick is not installed (apt-get install gpick)" >&2
  exit 1
fi
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
c++ -O2 -std=c++23 -Wall -Wextra -Werror bench/frame_watch.cpp -lX11 -o "$tools/frame_watch"
export ZELK_E2E_ARTIFACTS="$PWD/build/artifacts/bench"
BEFORE=${BEFORE:-} APP_ENV=${APP_ENV:-} FRAME_WATCH="$tools/frame_watch" IDLE_SECONDS=${IDLE_SECONDS:-60} \
  STARTS=${STARTS:-5} SETTLE_SECONDS=${SETTLE_SECONDS:-20} python3 -B - "$binary" <<'PY'
import os, statistics, subprocess, sys, time
sys.path.insert(0, "tests/e2e")
sys.path.insert(0, "bench")
from harness import Desktop, binary_from_argv, state_text, wait_until, stop_process
from process_tree import cpu_ticks, memory_kb

binary = binary_from_argv()
idle = int(os.environ["IDLE_SECONDS"])
starts = int(os.environ["STARTS"])
settle = int(os.environ["SETTLE_SECONDS"])
watch = os.environ["FRAME_WATCH"]
app_env = dict(pair.split("=", 1) for pair in os.environ["APP_ENV"].split())
before_binary = os.environ["BEFORE"]
programs = ["zelk"] + (["before"] if before_binary else []) + ["gpick"]
TICK = os.sysconf("SC_CLK_TCK")


def memory(pid, program):
    """MiB of RSS and PSS per process name, and the total."""
    rows = {}
    for p, n, rss, pss in memory_kb(pid):
        rows[program if p == pid else n] = (rss / 1024, pss / 1024)
    rows["total"] = (sum(r[0] for r in rows.values()), sum(r[1] for r in rows.values()))
    return rows


def cpu_seconds(pid):
    return cpu_ticks(pid) / TICK


figures = {}  # (program, figure) -> [values]


def note(program, figure, value):
    figures.setdefault((program, figure), []).append(value)


def one_start(desk, program, run):
    dump = {"FRAME_DUMP": os.environ["FRAME_DUMP"]} if "FRAME_DUMP" in os.environ else {}
    watcher = subprocess.Popen([watch, "4"], env={**desk.env, **dump}, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    t0 = time.monotonic() * 1000
    if program == "zelk":
        process = desk.start_app(binary, name=f"zelk{run}", env=app_env).process
    elif program == "before":
        process = desk.start_app(before_binary, name=f"before{run}").process
    else:
        process = desk.spawn(f"gpick{run}", ["gpick"])
    watcher.stdin.write(f"{process.pid} {t0:.3f}\n")
    watcher.stdin.close()
    line = watcher.stdout.read().split()
    if watcher.wait() != 0 or len(line) < 8:
        raise SystemExit(f"{program}: no window seen")
    note(program, "start to mapped, ms", float(line[1]))
    note(program, "start to painted, ms", float(line[3]))
    note(program, "frames before the final one", int(line[5]))
    window = int(line[7])
    for shown in (True, False):
        state = "shown" if shown else "hidden"
        if not shown:
            if program != "gpick":
                desk.close_window(window)
            else:
                desk.xdotool("windowunmap", window)
            wait_until("the window hidden", lambda: not desk.viewable(window), timeout=15)
        time.sleep(settle)  # past the one-time clean-ups: collector and idle threads ending
        for proc, (rss, pss) in memory(process.pid, program.replace("before", "zelk")).items():
            note(program, f"RSS {state}, MiB, {proc}", rss)
            note(program, f"PSS {state}, MiB, {proc}", pss)
        if idle > 0:
            before = cpu_seconds(process.pid)
            time.sleep(idle)
            used = cpu_seconds(process.pid) - before
            note(program, f"idle CPU {state}, % of a core", 100 * used / idle)
    stop_process(process)


with Desktop("side-by-side") as desk:
    desk.seed_state(state_text("hex", [], 0))
    print(f"binary: {binary}{'; added: ' + os.environ['APP_ENV'] if app_env else ''}; gpick: {subprocess.run(['dpkg-query', '-W', 'gpick'], capture_output=True, text=True).stdout.strip()}")
    if before_binary:
        print(f"before: {before_binary}")
    print(f"{starts} starts each, in turns; memory {settle} s after each step; idle CPU over {idle} s")
    for run in range(starts):
        for program in programs:
            one_start(desk, program, run)

    def summary(values):
        return f"{statistics.median(values):8.1f} [{min(values):7.1f} – {max(values):7.1f}]"

    names = []
    for program, figure in figures:
        if figure not in names:
            names.append(figure)
    def ratio(top, bottom):
        if top and bottom and statistics.median(bottom) > 0:
            return f"{statistics.median(top) / statistics.median(bottom):5.2f}"
        return ""

    titles = {"zelk": "Color ZELK", "before": "before", "gpick": "gpick"}
    header = "".join(f"   {titles[p] + ': median [range]':>28}" for p in programs)
    print(f"{'':40}{header}   /gpick{'   /before' if before_binary else ''}")
    for figure in names:
        cells = "".join(f"   {summary(figures[(p, figure)]) if (p, figure) in figures else '':>28}"
                        for p in programs)
        ours = figures.get(("zelk", figure))
        line = f"{figure:40}{cells}   {ratio(ours, figures.get(('gpick', figure))):>6}"
        if before_binary:
            line += f"   {ratio(ours, figures.get(('before', figure))):>7}"
        print(line)
PY
