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

import fcntl
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("ZELK_WIN32_BUILD", ROOT / "build" / "windows"))
WINE_RUN = ROOT / "scripts" / "wine-run"
PREFIX = os.environ.get("ZELK_WINEPREFIX", str(BUILD / "wine-prefix-desktop"))
TARGET = BUILD / "tests" / "win32" / "zelk_win32_target.exe"
RUNNER = BUILD / "tests" / "win32" / "zelk_win32_loupe_runner.exe"
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
WIDTH, HEIGHT = 1920, 1080
HZ = os.sysconf("SC_CLK_TCK")


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def wait(check, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def wineserver_pid():
    """The wineserver of the desktop prefix."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if not (entry / "comm").read_text().startswith("wineserver"):
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={PREFIX}".encode() in environ:
            return int(entry.name)
    return None


def read_line(process, prefix):
    while True:
        line = process.stdout.readline().decode()
        if not line:
            raise RuntimeError(f"the runner ended before {prefix!r}")
        if line.startswith(prefix):
            return line.split()


def loupe_shown():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Color ZELK$"],
                           capture_output=True, text=True)
    return bool(found.stdout.split())


def main():
    for program in (TARGET, RUNNER):
        if not program.exists():
            sys.exit(f"windows_loupe: {program} is missing; run make windows")
    # One session at a time in the prefix (see tests/win32/loupe_win32_test.py).
    lock = open(PREFIX.rstrip("/") + ".session-lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    env_prefix = dict(os.environ, WINEPREFIX=PREFIX)
    if os.path.isdir(PREFIX):
        subprocess.run(["wineserver", "-w"], env=env_prefix, timeout=120)

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = ":" + numbers.readline().strip()
    os.environ["DISPLAY"] = display
    env = dict(os.environ, ZELK_WINE_DISPLAY=display, ZELK_WINEPREFIX=PREFIX)
    programs = []
    try:
        target = subprocess.Popen([WINE_RUN, TARGET, "0", "0", str(WIDTH), str(HEIGHT)], env=env,
                                  stdout=subprocess.PIPE)
        programs.append(target)
        read_line(target, "READY")
        runner = subprocess.Popen([WINE_RUN, RUNNER], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        programs.append(runner)
        read_line(runner, "READY")
        server = wineserver_pid()

        print(f"{'pointer':<8} {'ticks/s':>8} {'loupe thread':>14} {'process':>10} "
              f"{'wineserver':>11} {'Xvfb':>8}   (ms CPU per tick)")
        for mode in ("still", "moving"):
            xdotool("mousemove", 500, 400)
            runner.stdin.write(b"pick\n")
            runner.stdin.flush()
            wait(loupe_shown, "the loupe")
            before = (cpu_seconds(xvfb.pid), cpu_seconds(server) if server else 0.0)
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
            after = (cpu_seconds(xvfb.pid), cpu_seconds(server) if server else 0.0)
            measured = time.monotonic() - started
            xdotool("mousemove", 500, 400, "key", "Escape")
            stats = read_line(runner, "STATS")
            read_line(runner, "NOTHING")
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
        runner.stdin.write(b"quit\n")
        runner.stdin.flush()
        runner.wait(timeout=30)
    finally:
        for process in reversed(programs):
            if process.poll() is None:
                process.terminate()
            process.wait()
        try:
            subprocess.run(["wineserver", "-w"], env=env_prefix, timeout=60)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=env_prefix)
        xvfb.terminate()
        xvfb.wait()
        lock.close()


if __name__ == "__main__":
    main()
