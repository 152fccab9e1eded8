#!/usr/bin/env python3
"""The Win32 loupe's CPU per 16 ms tick under Wine on a private Xvfb, with the pointer still and
with the pointer moving. Prints figures; asserts nothing (the machine is noisy).

  ticks/s        WM_TIMER messages the loupe's thread took per second open
  loupe thread   CPU time of the thread that runs the loupe, per tick
  process        CPU time of the whole Windows process (Wine's own threads too), per tick
  wineserver     CPU time of the prefix's wineserver over the same time, per tick
  Xvfb           CPU time of the X server over the same time, per tick

Wine reports thread and process times in clock ticks (10 ms), so short runs are coarse.
Uses zelk_win32_loupe_runner.exe and zelk_win32_target.exe of build/windows (make windows) and
the desktop prefix there.
  bench/windows_loupe.py [SECONDS]     (default 10 per mode)
"""

import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("ZELK_WIN32_BUILD", ROOT / "build" / "windows"))
sys.path.insert(0, str(ROOT / "tests" / "win32"))
os.environ.setdefault("ZELK_WINE_RUN", str(ROOT / "scripts" / "wine-run"))
os.environ.setdefault("ZELK_WINEPREFIX", str(BUILD / "wine-prefix-desktop"))
from wine_session import WineDesktop, wait_until, xdotool  # noqa: E402

TARGET = BUILD / "tests" / "win32" / "zelk_win32_target.exe"
RUNNER = BUILD / "tests" / "win32" / "zelk_win32_loupe_runner.exe"
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
WIDTH, HEIGHT = 1920, 1080
HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def wineserver_pid(prefix):
    """The wineserver of the prefix."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if not (entry / "comm").read_text().startswith("wineserver"):
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ:
            return int(entry.name)
    return None


def main():
    for program in (TARGET, RUNNER):
        if not program.exists():
            sys.exit(f"windows_loupe: {program} is missing; run make windows")
    desktop = WineDesktop(WIDTH, HEIGHT)
    try:
        target = desktop.start("target", TARGET, 0, 0, WIDTH, HEIGHT)
        target.wait_for("READY.*", timeout=60)
        runner = desktop.start("runner", RUNNER)
        runner.wait_for("READY", timeout=60)
        server = wineserver_pid(desktop.prefix)

        print(f"{'pointer':<8} {'ticks/s':>8} {'loupe thread':>14} {'process':>10} "
              f"{'wineserver':>11} {'Xvfb':>8}   (ms CPU per tick)")
        for mode in ("still", "moving"):
            xdotool("mousemove", 500, 400)
            start = runner.count()
            runner.process.stdin.write(b"pick\n")
            runner.process.stdin.flush()
            wait_until(desktop.loupe_shown, "the loupe", timeout=60)
            before = (cpu_seconds(desktop.xvfb.pid), cpu_seconds(server) if server else 0.0)
            started = time.monotonic()
            if mode == "still":
                time.sleep(SECONDS)
            else:
                # One move per tick, back and forth across the stripes.
                steps = int(SECONDS / 0.016)
                args = []
                for i in range(steps):
                    args += ["mousemove", 200 + (i % 100) * 12, 150 + (i % 50) * 14,
                             "sleep", "0.016"]
                xdotool(*args)
            after = (cpu_seconds(desktop.xvfb.pid), cpu_seconds(server) if server else 0.0)
            measured = time.monotonic() - started
            xdotool("mousemove", 500, 400, "key", "Escape")
            stats = runner.lines[runner.wait_for("STATS .*", start)].split()
            runner.wait_for("NOTHING", start)
            values = dict(zip(stats[1::2], map(int, stats[2::2])))
            ticks = max(values["ticks"], 1)
            wall = values["wall_us"] / 1e6
            # The servers are read over the measured part only: the ticks in it.
            window_ticks = max(ticks / wall * measured, 1)
            print(f"{mode:<8} {ticks / wall:8.1f} "
                  f"{values['thread_cpu_us'] / 1000 / ticks:14.3f} "
                  f"{values['process_cpu_us'] / 1000 / ticks:10.3f} "
                  f"{(after[1] - before[1]) * 1000 / window_ticks:11.3f} "
                  f"{(after[0] - before[0]) * 1000 / window_ticks:8.3f}")
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
