#!/usr/bin/env python3
"""Start-up without a usable display: the shell cannot be built, the program says so on
standard error with "error while building Color ZELK: " and the cause, and ends with 1."""

import os
import subprocess
import tempfile

from harness import Failure, binary_from_argv, check, log

CASES = [
    # (what the environment lacks, extra variables, expected cause)
    ("no DISPLAY", {}, "no X display (DISPLAY is not set)"),
    ("a display nobody serves", {"DISPLAY": ":4242"}, "cannot open the X display :4242"),
]


def main() -> None:
    binary = binary_from_argv()
    with tempfile.TemporaryDirectory(prefix="zelk-e2e-startup-") as home:
        for what, extra, cause in CASES:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "XDG_DATA_HOME": f"{home}/data", "NO_AT_BRIDGE": "1", **extra}
            result = subprocess.run([str(binary)], env=env, capture_output=True, text=True,
                                    timeout=60, stdin=subprocess.DEVNULL)
            log(f"{what}: exit {result.returncode}, stderr {result.stderr.strip()!r}")
            check(result.returncode == 1, f"{what}: ended with {result.returncode}, not 1")
            check(result.stderr == f"error while building Color ZELK: {cause}\n",
                  f"{what}: unexpected message {result.stderr!r}")
            check(not os.path.exists(f"{home}/data/app.zelk.colorzelk"),
                  f"{what}: the data folder was touched")
    log("all checks passed")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
