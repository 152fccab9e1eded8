#!/usr/bin/env python3
"""Where a process tree's memory goes: for each process (the app, WebKit's web and network
processes), RSS and PSS by kind of mapping from /proc/PID/smaps, and the largest mappings.

Kinds: code and data of each shared library (by file name), other files (fonts, ICU data,
caches), the heap ([heap] and anonymous mappings), thread stacks, shared memory (memfd, /dev/shm,
SysV: graphics and IPC buffers), and the kernel's [vvar]/[vdso]. Anonymous mappings are also
split by size: JavaScriptCore reserves its heap and its executable memory in large anonymous
regions, malloc arenas come in 64 MiB-aligned reservations. Then whose memory it is: the app's
binary and the libraries only it needs, WebKit (its libraries and everything of its web and
network processes but Mesa), Mesa/GL (what opening an EGL or GLX display loads, LLVM among it),
GTK/GLib/libc. And the distinct physical pages of the whole tree, which unlike a sum of PSS does
not change with what else runs on the machine (root only).

Usage: bench/memory_breakdown.py PID [--top N] [--json]
   or: bench/memory_breakdown.py --run BINARY [NAME=VALUE ...] [--top N] [--settle S]
       (starts the app on a private X display with those variables added, waits until the
       first View is painted, saves a screenshot of it, and prints the breakdown with the window
       shown, then hidden)
   or: bench/memory_breakdown.py --floor [--top N] [--settle S]
       (the same for bench/webkit_floor.cpp: a bare GTK window with a WebKit web view and the
       app's settings, then a GTK window without WebKit: what WebKit and GTK cost by themselves)
   or: import memory_breakdown; breakdown(pid) -> {pid: {...}}
"""
import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_tree import family, name  # noqa: E402

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$")


def mappings(pid):
    """(start, end, perms, path, {field: kB}) for each mapping of the process."""
    rows = []
    current = None
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                match = HEADER.match(line)
                if match:
                    current = [int(match.group(1), 16), int(match.group(2), 16), match.group(3),
                               match.group(4).strip(), {}]
                    rows.append(current)
                    continue
                key, _, rest = line.partition(":")
                parts = rest.split()
                if current is not None and len(parts) == 2 and parts[1] == "kB":
                    current[4][key] = int(parts[0])
    except OSError:
        return []
    return rows


def kind(path, perms, size_kb):
    """The label a mapping's memory is counted under."""
    if path == "[heap]":
        return "heap: [heap] (brk)"
    if path.startswith("[stack"):
        return "stack: main"
    if path in ("[vvar]", "[vdso]", "[vsyscall]", "[vvar_vclock]"):
        return "kernel: vdso/vvar"
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or path.startswith("/SYSV"):
        label = path.split(" (deleted)")[0]
        label = re.sub(r"[0-9]+$", "", label)
        return f"shared memory: {label}"
    if path.startswith("/dev/dri") or "drm" in path:
        return f"GPU: {path}"
    if path == "":
        if "x" in perms:
            return "anonymous: executable (JIT)"
        if size_kb >= 32 * 1024:
            return "anonymous: large regions (>= 32 MiB: JS heap, malloc arenas)"
        if size_kb in (8192, 8196, 8200):
            return "anonymous: 8 MiB (thread stacks)"
        return "anonymous: other"
    base = os.path.basename(path.split(" (deleted)")[0])
    if ".so" in base:
        lib = re.sub(r"\.so.*$", ".so", base)
        return f"library: {lib}"
    if path.startswith("/"):
        return f"file: {base}"
    return f"other: {path}"


def ldd(path):
    """Base names of the libraries a binary loads (ldd's closure), and its own."""
    try:
        out = subprocess.run(["ldd", path], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return set()
    names = {os.path.basename(os.path.realpath(path))}
    for line in out.splitlines():
        parts = line.split("=>")
        target = parts[1].split()[0] if len(parts) > 1 and parts[1].split() else parts[0].split()[0]
        names.add(os.path.basename(os.path.realpath(target)))
    return names


def library_owners(executable):
    """Library base name -> who brings it: the app, WebKit, Mesa (GL), or GTK/GLib/libc."""
    def find(name):
        for folder in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"):
            if os.path.exists(os.path.join(folder, name)):
                return os.path.join(folder, name)
        return name
    gtk = ldd(find("libgtk-3.so.0"))
    webkit = ldd(find("libwebkit2gtk-4.1.so.0")) - gtk
    mesa = set()
    for driver in ("dri/swrast_dri.so", "libEGL_mesa.so.0", "libGLX_mesa.so.0"):
        mesa |= ldd(find(driver))
    mesa -= gtk | webkit
    ours = ldd(executable) - gtk - webkit - mesa
    owners = {}
    for group, names in (("GTK/GLib/libc", gtk), ("WebKit", webkit), ("Mesa/GL", mesa),
                         ("the app", ours)):
        for n in names:
            owners.setdefault(n, group)
    return owners


def owner(label, path, process_is_app, owners):
    """Who a mapping's memory is charged to."""
    if label.startswith(("heap", "anonymous", "stack", "shared memory", "kernel")):
        return "anonymous (app + GTK + WebKit UI side)" if process_is_app else "WebKit"
    base = os.path.basename(path.split(" (deleted)")[0])
    if label.startswith("library"):
        if base in owners:
            return owners[base]
        if "/gstreamer-1.0/" in path or "/webkit2gtk-4.1/" in path:
            return "WebKit"
        if "/dri/" in path or base.startswith("libd3d12"):
            return "Mesa/GL"  # the driver and what it loads at run time
        return "other libraries (GIO/GTK modules)"
    return "data files (fonts, locale, caches)"


def breakdown(pid):
    """For the process and each below it: name, totals and per-kind RSS/PSS/private kB."""
    result = {}
    try:
        executable = os.readlink(f"/proc/{pid}/exe").split(" (deleted)")[0]
    except OSError:
        executable = ""
    owners = library_owners(executable)
    for p in family(pid):
        kinds = {}
        by_owner = {}
        total = {"Rss": 0, "Pss": 0, "Private": 0, "Swap": 0}
        for start, end, perms, path, fields in mappings(p):
            size = (end - start) // 1024
            label = kind(path, perms, size)
            entry = kinds.setdefault(label, {"Rss": 0, "Pss": 0, "Private": 0, "Size": 0})
            private = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
            entry["Rss"] += fields.get("Rss", 0)
            entry["Pss"] += fields.get("Pss", 0)
            entry["Private"] += private
            entry["Size"] += size
            who = by_owner.setdefault(
                owner(label, path, p == pid, owners) if not (
                    p == pid and path.split(" (deleted)")[0] == executable) else "the app",
                {"Rss": 0, "Pss": 0, "Private": 0, "Size": 0})
            who["Rss"] += fields.get("Rss", 0)
            who["Pss"] += fields.get("Pss", 0)
            who["Private"] += private
            total["Rss"] += fields.get("Rss", 0)
            total["Pss"] += fields.get("Pss", 0)
            total["Private"] += private
            total["Swap"] += fields.get("Swap", 0)
        result[p] = {"name": name(p), "total": total, "kinds": kinds, "owners": by_owner}
    return result


def footprint_kb(pids):
    """kB of distinct physical pages mapped by these processes (root only: /proc/PID/pagemap
    gives frame numbers). Unlike a sum of PSS it does not depend on what other programs run:
    a page shared with another WebKit app on the machine counts whole, a page shared among our
    own processes counts once."""
    frames = set()
    page = os.sysconf("SC_PAGE_SIZE")
    for p in pids:
        try:
            pagemap = open(f"/proc/{p}/pagemap", "rb")
        except OSError:
            continue
        with pagemap:
            for start, end, _, _, fields in mappings(p):
                if fields.get("Rss", 0) == 0:
                    continue
                first, count = start // page, (end - start) // page
                for offset in range(0, count, 65536):
                    n = min(65536, count - offset)
                    pagemap.seek((first + offset) * 8)
                    raw = pagemap.read(n * 8)
                    for (entry,) in struct.iter_unpack("<Q", raw):
                        if entry >> 63 and entry & ((1 << 55) - 1):
                            frames.add(entry & ((1 << 55) - 1))
    return len(frames) * page // 1024


def print_breakdown(data, top=20, out=sys.stdout):
    all_rss = sum(d["total"]["Rss"] for d in data.values())
    all_pss = sum(d["total"]["Pss"] for d in data.values())
    for p, d in data.items():
        t = d["total"]
        print(f"{d['name']} (pid {p}): RSS {t['Rss'] / 1024:.1f} MiB  PSS {t['Pss'] / 1024:.1f} MiB"
              f"  private {t['Private'] / 1024:.1f} MiB", file=out)
        if top <= 0:
            continue  # the owners below only
        rows = sorted(d["kinds"].items(), key=lambda kv: -kv[1]["Pss"])
        print(f"  {'kind':<66} {'RSS':>8} {'PSS':>8} {'private':>8} {'mapped':>9}", file=out)
        for label, e in rows[:top]:
            print(f"  {label[:66]:<66} {e['Rss'] / 1024:8.1f} {e['Pss'] / 1024:8.1f} "
                  f"{e['Private'] / 1024:8.1f} {e['Size'] / 1024:9.1f}", file=out)
        rest = rows[top:]
        if rest:
            print(f"  {'(' + str(len(rest)) + ' more)':<66} "
                  f"{sum(e['Rss'] for _, e in rest) / 1024:8.1f} "
                  f"{sum(e['Pss'] for _, e in rest) / 1024:8.1f} "
                  f"{sum(e['Private'] for _, e in rest) / 1024:8.1f}", file=out)
    print(f"all processes: RSS {all_rss / 1024:.1f} MiB  PSS {all_pss / 1024:.1f} MiB  "
          f"distinct pages {footprint_kb(list(data)) / 1024:.1f} MiB "
          "(MiB; 'private' is what ending the process would give back)", file=out)
    print("whose memory (MiB): RSS / PSS / private per process, and RSS / PSS in all", file=out)
    groups = sorted({g for d in data.values() for g in d["owners"]},
                    key=lambda g: -sum(d["owners"].get(g, {}).get("Pss", 0) for d in data.values()))
    header = "".join(f"{d['name'][:15]:>22}" for d in data.values())
    print(f"  {'':40}{header}{'all':>16}", file=out)
    for g in groups:
        cells = ""
        for d in data.values():
            e = d["owners"].get(g)
            cells += (f"{e['Rss'] / 1024:8.1f}/{e['Pss'] / 1024:5.1f}/{e['Private'] / 1024:5.1f}"
                      if e else f"{'-':>22}")
        rss = sum(d["owners"].get(g, {}).get("Rss", 0) for d in data.values())
        pss = sum(d["owners"].get(g, {}).get("Pss", 0) for d in data.values())
        print(f"  {g[:40]:40}{cells}{rss / 1024:9.1f}/{pss / 1024:6.1f}", file=out)


def run_app(binary, extra_env, top, settle):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "e2e"))
    import time
    from harness import Desktop, state_text, wait_until
    with Desktop("memory-breakdown") as desk:
        desk.seed_state(state_text("hex", [], 0))
        app = desk.start_app(binary, name="app", env=extra_env)
        window = app.main_window()
        app.wait_painted()
        print(f"binary: {binary}; added: {' '.join(f'{k}={v}' for k, v in extra_env.items())}")
        desk.screenshot(window, "shown")  # the page as painted, in the e2e artifacts folder
        time.sleep(settle)
        print("== window shown")
        print_breakdown(breakdown(app.pid), top)
        desk.close_window(window)
        wait_until("the window hidden", lambda: not desk.viewable(window), timeout=15)
        time.sleep(settle)
        print("== window hidden")
        print_breakdown(breakdown(app.pid), top)
        app.terminate()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = int(argv[argv.index("--top") + 1]) if "--top" in argv else 20
    if argv[1] == "--floor":
        settle = float(argv[argv.index("--settle") + 1]) if "--settle" in argv else 20
        import tempfile
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webkit_floor.cpp")
        with tempfile.TemporaryDirectory() as folder:
            for mode, package, define in (("WebKit window", "webkit2gtk-4.1", []),
                                          ("GTK window", "gtk+-3.0", ["-DGTK_ONLY"])):
                floor = os.path.join(folder, package)
                flags = subprocess.run(["pkg-config", "--cflags", "--libs", package],
                                       capture_output=True, text=True, check=True).stdout.split()
                subprocess.run(["c++", "-O2", "-std=c++23", "-Wall", "-Wextra", "-Werror", *define,
                                source, *flags, "-o", floor], check=True)
                print(f"==== floor: {mode}")
                run_app(floor, {}, top, settle)
        return 0
    if argv[1] == "--run":
        settle = float(argv[argv.index("--settle") + 1]) if "--settle" in argv else 20
        extra = dict(a.split("=", 1) for a in argv[3:] if "=" in a and not a.startswith("--"))
        run_app(argv[2], extra, top, settle)
        return 0
    pid = int(argv[1])
    data = breakdown(pid)
    if "--json" in argv:
        json.dump(data, sys.stdout, indent=1)
    else:
        print_breakdown(data, top)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
