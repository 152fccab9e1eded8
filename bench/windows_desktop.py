#!/usr/bin/env python3
"""The Windows program under Wine on a private Xvfb: how quickly it answers the user, what it
costs at rest, and how big it is. Prints figures; asserts nothing (the machine is noisy).

  shortcut → loupe shown   from the key event to the loupe's X window being mapped
  click → clipboard        from the click to the new code readable with xclip
  click → View             from the click to the page's state-changed event
  idle                     CPU time and context switches of the program over IDLE_SECONDS with
                           its window hidden (the goal is none: no timers, no polling)
  sizes                    color-zelk.exe as built and stripped, the MSI; the shipped program
                           and MSI of build/windows-release (make windows-package) when built

Uses color-zelk-scripted.exe of build/windows (make windows) and the desktop prefix there.
  bench/windows_desktop.py [ROUNDS] [IDLE_SECONDS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("ZELK_WIN32_BUILD", ROOT / "build" / "windows"))
sys.path.insert(0, str(ROOT / "tests" / "win32"))
os.environ.setdefault("ZELK_WINE_RUN", str(ROOT / "scripts" / "wine-run"))
os.environ.setdefault("ZELK_WINEPREFIX", str(BUILD / "wine-prefix-desktop"))
from wine_session import ScriptedPage, WineDesktop, wait_until, xdotool  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 10
IDLE_SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 60
TARGET = (480, 120, 640, 400)
PORT = 47871  # ZELK_SCRIPTED_PAGE_PORT's default
# The figures start before xdotool runs and are read after it ends, and xdotool pauses between
# the events it sends (a key: 6 ms before each; a click: 100 ms after the release, its pause
# between repeated clicks): "--delay 0" keeps its pauses out of them.
SHORTCUT = ["key", "--delay", "0", "alt+shift+c"]
CLICK = ["click", "--delay", "0", "1"]


def summary(name, samples, unit="ms"):
    samples = sorted(samples)
    print(f"{name:<26} median {statistics.median(samples):8.1f} {unit}   "
          f"range {samples[0]:.1f}–{samples[-1]:.1f} {unit}   n={len(samples)}")


def wait(check, what):
    """Polls without a pause: the time it returns at is the measure."""
    wait_until(check, what, interval=0)


def clipboard(display):
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                            env=dict(os.environ, DISPLAY=display))
    return result.stdout.decode()


def program_pids():
    found = subprocess.run(["pgrep", "-f", "color-zelk-scripted.exe"], capture_output=True,
                           text=True)
    return [int(pid) for pid in found.stdout.split()]


def cpu_and_switches(pid):
    """CPU seconds and context switches of every thread of the process so far."""
    ticks = os.sysconf("SC_CLK_TCK")
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    switches = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches


def main():
    desktop = WineDesktop(1280, 800)
    try:
        target = desktop.start("target", str(BUILD / "tests/win32/zelk_win32_target.exe"),
                               *TARGET)
        target.wait_for(r"READY [0-9a-f]+", timeout=120)
        app = desktop.popen(str(BUILD / "color-zelk-scripted.exe"),
                            stderr=subprocess.DEVNULL)
        page = ScriptedPage(PORT)
        page.call("get_view")
        # The window out of the way: the program at rest with only its tray icon.
        subprocess.run([desktop.wine_run, str(BUILD / "tests/win32/zelk_win32_window_probe.exe"),
                        "close"], env=desktop.env, check=True)

        to_loupe, to_clipboard, to_view = [], [], []
        for round_ in range(ROUNDS):
            x = TARGET[0] + 40 + (round_ % 8) * 80
            xdotool("mousemove", x, TARGET[1] + 200)
            desktop.focus_pointer_root()
            time.sleep(0.3)
            before = clipboard(desktop.display)
            start = time.monotonic()
            xdotool(*SHORTCUT)
            wait(desktop.loupe_shown, "the loupe")
            to_loupe.append((time.monotonic() - start) * 1000)
            xdotool("mousemove", x + 1, TARGET[1] + 200)
            time.sleep(0.3)
            count = len(page.call("get_view")["history"])
            start = time.monotonic()
            xdotool(*CLICK)
            page.view_where(lambda v: len(v["history"]) > count or count == 200)
            to_view.append((time.monotonic() - start) * 1000)
            # The code is on the clipboard before the View goes out; xclip itself takes a while
            # to ask Wine, so this is an upper bound.
            wait(lambda: clipboard(desktop.display) != before or round_ == 0, "the clipboard")
            to_clipboard.append((time.monotonic() - start) * 1000)
            wait(lambda: not desktop.loupe_shown(), "the loupe to go")

        summary("shortcut → loupe shown", to_loupe)
        summary("click → View", to_view)
        summary("click → clipboard (xclip)", to_clipboard)

        time.sleep(2)
        pids = program_pids()
        first = {pid: cpu_and_switches(pid) for pid in pids}
        time.sleep(IDLE_SECONDS)
        for pid in pids:
            cpu, switches = cpu_and_switches(pid)
            print(f"idle over {IDLE_SECONDS} s (pid {pid}): CPU {cpu - first[pid][0]:.2f} s "
                  f"= {(cpu - first[pid][0]) / IDLE_SECONDS * 100:.2f} %, "
                  f"{switches - first[pid][1]} context switches")
        page.close()
        app.kill()
    finally:
        desktop.stop()

    exe = BUILD / "color-zelk.exe"
    if exe.exists():
        with tempfile.TemporaryDirectory() as folder:
            stripped = Path(folder) / "color-zelk.exe"
            subprocess.run(["x86_64-w64-mingw32-strip", "-o", str(stripped), str(exe)], check=True)
            print(f"color-zelk.exe            {exe.stat().st_size / 1e6:.2f} MB as built (Debug), "
                  f"{stripped.stat().st_size / 1e6:.2f} MB stripped")
    for msi in BUILD.glob("*.msi"):
        print(f"{msi.name:<26}{msi.stat().st_size / 1e6:.2f} MB (Debug program)")
    # What ships: make windows-package, the program optimised (-O2) and stripped.
    shipped = BUILD.parent / "windows-release"
    staged = shipped / "src" / "platform" / "win32" / "package-stage" / "color-zelk.exe"
    if staged.exists():
        print(f"color-zelk.exe            {staged.stat().st_size / 1e6:.2f} MB shipped (-O2, stripped)")
    for msi in shipped.glob("*.msi"):
        print(f"{msi.name:<26}{msi.stat().st_size / 1e6:.2f} MB shipped")


if __name__ == "__main__":
    main()
