#!/usr/bin/env bash
# The desktop app next to gpick (a long-standing GTK colour picker) on one private X display
# (Xvfb + openbox + tray + session bus), started in turns: process start to the window mapped,
# start to the final frame on screen, the distinct frames shown before it, RSS and PSS per
# process and in total (and the anonymous part, which no file holds) with the window shown and
# after HIDDEN_SECONDS hidden, CPU used and wake-ups of all threads while idle, and how long
# showing the window again takes after that rest (the activation a second start sends, or for
# gpick mapping its window, to the final frame on screen). Each figure as median and range over
# STARTS starts, with the ratio to gpick; then, for the last start, whose memory it is
# (bench/memory_breakdown.py's owners), shown and hidden.
# Usage: bench/side_by_side.sh [path-to-color-zelk]
# Environment: STARTS (5), IDLE_SECONDS (60), SETTLE_SECONDS (20, before the memory reading with
# the window shown), HIDDEN_SECONDS (30, hidden before the memory reading and the show),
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
  STARTS=${STARTS:-5} SETTLE_SECONDS=${SETTLE_SECONDS:-20} HIDDEN_SECONDS=${HIDDEN_SECONDS:-30} \
  python3 -B - "$binary" <<'PY'
import io, os, statistics, subprocess, sys, time
sys.path.insert(0, "tests/e2e")
sys.path.insert(0, "bench")
from harness import Desktop, binary_from_argv, state_text, wait_until, stop_process
from process_tree import context_switches, cpu_ticks, memory_fields_kb, wake_ups
from memory_breakdown import breakdown, print_breakdown

binary = binary_from_argv()
idle = int(os.environ["IDLE_SECONDS"])
starts = int(os.environ["STARTS"])
settle = int(os.environ["SETTLE_SECONDS"])
hidden_for = int(os.environ["HIDDEN_SECONDS"])
watch = os.environ["FRAME_WATCH"]
app_env = dict(pair.split("=", 1) for pair in os.environ["APP_ENV"].split())
before_binary = os.environ["BEFORE"]
programs = ["zelk"] + (["before"] if before_binary else []) + ["gpick"]
TICK = os.sysconf("SC_CLK_TCK")


def memory(pid, program):
    """MiB of RSS, PSS and anonymous memory per process name, and the total."""
    rows = {}
    for p, n, values in memory_fields_kb(pid):
        rows[program if p == pid else n] = tuple(values[k] / 1024 for k in ("Rss", "Pss", "Anonymous"))
    rows["total"] = tuple(sum(r[i] for r in rows.values()) for i in range(3))
    return rows


def cpu_seconds(pid):
    return cpu_ticks(pid) / TICK


figures = {}  # (program, figure) -> [values]
owners = {}  # (program, state) -> the last start's breakdown by owner, as text


def note(program, figure, value):
    figures.setdefault((program, figure), []).append(value)


def frame_watcher(desk):
    dump = {"FRAME_DUMP": os.environ["FRAME_DUMP"]} if "FRAME_DUMP" in os.environ else {}
    watcher = subprocess.Popen([watch, "4"], env={**desk.env, **dump}, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    return watcher


def watched(watcher, pid, t0, program):
    """The frame watcher's figures for the window of pid coming up, counted from t0 (ms)."""
    watcher.stdin.write(f"{pid} {t0:.3f}\n")
    watcher.stdin.close()
    line = watcher.stdout.read().split()
    if watcher.wait() != 0 or len(line) < 8:
        raise SystemExit(f"{program}: no window seen")
    return line


def show_again(desk, program, run, app, process, window):
    """Activation to the final frame of the window shown again, ms."""
    watcher = frame_watcher(desk)
    t0 = time.monotonic() * 1000
    watcher.stdin.write(f"{process.pid} {t0:.3f}\n")  # it waits for the window to be mapped
    watcher.stdin.close()
    if program == "gpick":
        desk.xdotool("windowmap", window)
        arrived = t0
    else:
        # The activation a second start sends; the running copy notes when it arrives.
        again = desk.start_app(binary if program == "zelk" else before_binary,
                               name=f"{program}{run}-again",
                               env=app_env if program == "zelk" else {})
        again.wait_exit()
        app.wait_trace("started again")
        arrived = app.trace_times("started again")[-1]
    line = watcher.stdout.read().split()
    if watcher.wait() != 0 or len(line) < 8:
        raise SystemExit(f"{program}: the window did not come back")
    return t0 + float(line[3]) - arrived


def one_start(desk, program, run):
    watcher = frame_watcher(desk)
    t0 = time.monotonic() * 1000
    app = None
    if program == "zelk":
        app = desk.start_app(binary, name=f"zelk{run}", env=app_env)
    elif program == "before":
        app = desk.start_app(before_binary, name=f"before{run}")
    process = app.process if app else desk.spawn(f"gpick{run}", ["gpick"])
    line = watched(watcher, process.pid, t0, program)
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
        # Past the one-time clean-ups (collector and idle threads ending); hidden: a rest.
        time.sleep(settle if shown else hidden_for)
        for proc, (rss, pss, anonymous) in memory(process.pid,
                                                  program.replace("before", "zelk")).items():
            note(program, f"RSS {state}, MiB, {proc}", rss)
            note(program, f"PSS {state}, MiB, {proc}", pss)
            note(program, f"anonymous {state}, MiB, {proc}", anonymous)
        if program != "gpick":
            text = io.StringIO()
            print_breakdown(breakdown(process.pid), top=0, out=text)
            owners[(program, state)] = text.getvalue()
        if idle > 0:
            before = cpu_seconds(process.pid)
            switches = context_switches(process.pid)
            time.sleep(idle)
            used = cpu_seconds(process.pid) - before
            note(program, f"idle CPU {state}, % of a core", 100 * used / idle)
            note(program, f"idle wake-ups {state}, per minute",
                 wake_ups(switches, context_switches(process.pid)) * 60 / idle)
    note(program, "hidden, then shown: activation to painted, ms",
         show_again(desk, program, run, app, process, window))
    time.sleep(2)
    total = memory(process.pid, program)["total"]
    note(program, "RSS shown again, MiB, total", total[0])
    note(program, "PSS shown again, MiB, total", total[1])
    stop_process(process)


with Desktop("side-by-side") as desk:
    desk.seed_state(state_text("hex", [], 0))
    print(f"binary: {binary}{'; added: ' + os.environ['APP_ENV'] if app_env else ''}; gpick: {subprocess.run(['dpkg-query', '-W', 'gpick'], capture_output=True, text=True).stdout.strip()}")
    if before_binary:
        print(f"before: {before_binary}")
    print(f"{starts} starts each, in turns; memory {settle} s after the start, {hidden_for} s after "
          f"hiding; idle CPU over {idle} s")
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
    for (program, state), text in owners.items():
        print(f"\n== {titles[program]}, last start, window {state}: whose memory it is")
        print(text, end="")
PY
