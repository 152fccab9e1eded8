#!/usr/bin/env python3
"""The Debian package: CPack builds it from the release build; lintian finds no errors or
warnings, desktop-file-validate and appstreamcli pass; its Depends are exactly the packages of
the libraries the binary links and gapplication's (for the menu entry's action); apt resolves them; it installs the same files as
`cmake --install`; the menu entry and the metadata carry the app's identity; and the program
unpacked into a throwaway root, started the way the menu entry's Exec line starts it, shows its
window with the installed icon, the page, the tray icon from the installed theme, and picks a
colour. The window's screenshot is the one the metadata names (build/artifacts/e2e/debian_package/).

Usage: debian_package_test.py BUILD-DIR (a configured and built release build)."""

from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from xml.etree import ElementTree

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import (ARTIFACTS, Desktop, Failure, Image, check, log, run_checks,  # noqa: E402
                     state_entry, state_text, wait_until)

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
ROOT_COLOUR = "#E4572E"  # the desktop's colour, which the pick takes
SEEDED = ["#17BEBB", "#FFC914", "#76B041", "#2E4057"]  # the history before, newest first
BACKGROUND = "#f6f6f7"  # the page's light background
ACCENT = "#5b4bff"  # the pick button
PICK_AT = (40, 760)  # on the desktop, away from the window and the tray


def identity() -> dict[str, str]:
    """The app's identity, from the one place the code keeps it."""
    text = (ROOT / "src" / "app_identity.h").read_text()
    found = {}
    for name in ("APP_NAME", "APP_VERSION", "APP_ID", "PROGRAM_NAME", "APP_DESCRIPTION"):
        match = re.search(rf'constexpr char {name}\[\] =\s*"([^"]*)";', text)
        check(match, f"app_identity.h has no {name}")
        assert match is not None
        found[name] = match.group(1).encode("ascii").decode("unicode_escape")
    return found


def run(argv: list[str | Path], check_rc: bool = True, env: dict[str, str] | None = None,
        timeout: float = 300) -> subprocess.CompletedProcess:
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True,
                            timeout=timeout, stdin=subprocess.DEVNULL,
                            env={**os.environ, **(env or {})})
    if check_rc and result.returncode != 0:
        raise Failure(f"{' '.join(map(str, argv))} failed ({result.returncode}):\n"
                      f"{result.stdout}{result.stderr}")
    return result


def desktop_entry(path: Path) -> dict[str, str]:
    """The keys of the [Desktop Entry] group."""
    keys: dict[str, str] = {}
    group = None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            group = line.strip()
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, _, value = line.partition("=")
            keys[key.strip()] = value.strip()
    return keys


def exec_argv(exec_line: str) -> list[str]:
    """The Exec line as a launcher runs it with no files: without its field codes."""
    return [word for word in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", word)]


def tree(root: Path) -> set[str]:
    """Every file, link and folder under root, as paths relative to it."""
    return {str(path.relative_to(root)) for path in root.rglob("*")}


def png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()[:24]
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def rgba(path: Path) -> bytes:
    """The pixels of an image, RGBA row by row, not premultiplied."""
    return subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], capture_output=True,
                          check=True, timeout=60).stdout


def depends_names(field: str) -> set[str]:
    names = set()
    for group in field.split(","):
        for alternative in group.split("|"):
            names.add(alternative.strip().split(" ")[0].split(":")[0])
    return names


def package_of(library: str) -> str:
    """The installed package that ships a library file (merged /usr or not)."""
    candidates = [library]
    if library.startswith("/lib"):
        candidates.append("/usr" + library)
    elif library.startswith("/usr/lib"):
        candidates.append(library[len("/usr"):])
    for path in candidates:
        result = run(["dpkg", "-S", path], check_rc=False)
        if result.returncode == 0:
            return result.stdout.split(":")[0].strip()
    raise Failure(f"no installed package ships {library}")


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} BUILD-DIR")
    build = Path(sys.argv[1]).resolve()
    me = identity()
    app_id, program = me["APP_ID"], me["PROGRAM_NAME"]
    summary = me["APP_DESCRIPTION"].split(" \u2013 ", 1)[1]
    summary = summary[0].upper() + summary[1:]
    artifacts = ARTIFACTS / "debian_package"
    keep = os.environ.get("ZELK_E2E_KEEP") == "1"
    folder = Path(tempfile.mkdtemp(prefix="zelk-package-"))
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = folder / "package" / f"{program}_{me['APP_VERSION']}_{arch}.deb"
    root = folder / "root"  # dpkg -x
    share = root / "usr" / "share"
    entry: dict[str, str] = {}
    metainfo: ElementTree.Element | None = None

    def package_is_built() -> None:
        run(["cpack", "--config", build / "CPackConfig.cmake", "-B", folder / "cpack",
             "-D", f"CPACK_OUTPUT_FILE_PREFIX={deb.parent}"])
        check(deb.is_file(), f"CPack made no {deb.name}: {list(deb.parent.glob('*'))}")
        log(f"{deb.name}: {deb.stat().st_size} bytes")
        run(["dpkg-deb", "-x", deb, root])

    def control_fields() -> None:
        fields = {name: run(["dpkg-deb", "-f", deb, name]).stdout.strip() for name in
                  ("Package", "Version", "Architecture", "Section", "Maintainer", "Description",
                   "Depends", "Recommends", "Homepage")}
        log("control: " + "; ".join(f"{k}: {v}" for k, v in fields.items()
                                    if k != "Description"))
        check(fields["Package"] == program, f"Package: {fields['Package']}")
        check(fields["Version"] == me["APP_VERSION"], f"Version: {fields['Version']}")
        check(fields["Architecture"] == arch, f"Architecture: {fields['Architecture']}")
        check(fields["Section"] == "graphics", f"Section: {fields['Section']}")
        check(re.fullmatch(r".+ <[^@\s]+@[^@\s]+>", fields["Maintainer"]),
              f"Maintainer: {fields['Maintainer']}")
        synopsis, _, extended = fields["Description"].partition("\n")
        check(synopsis.lower() == summary.lower(), f"synopsis: {synopsis}")
        check(len(extended.strip()) > 100, "the extended description is missing")
        recommends = depends_names(fields["Recommends"])
        check({"gnome-keyring", "gnome-shell-extension-appindicator"} <= recommends,
              f"Recommends: {fields['Recommends']}")

    def depends_are_the_linked_libraries_and_gapplication() -> None:
        binary = root / "usr" / "bin" / program
        linked = run(["ldd", binary]).stdout
        libraries = re.findall(r"=> (/\S+) \(", linked)
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", binary]).stdout)
        check(len(libraries) >= len(needed) and needed, f"ldd found too little:\n{linked}")
        wanted = {package_of(library) for library in libraries
                  if Path(library).name in needed}
        # The menu entry's "Pick a colour" action runs gapplication.
        wanted.add("libglib2.0-bin")
        depends = depends_names(run(["dpkg-deb", "-f", deb, "Depends"]).stdout)
        check(depends == wanted, f"Depends {sorted(depends)} are not the packages of the "
                                 f"linked libraries and gapplication's {sorted(wanted)}")
        versioned = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        check("libgtk-3-0 (>= " in versioned, f"Depends carry no versions: {versioned}")

    def lintian_finds_no_errors_or_warnings() -> None:
        result = run(["lintian", "--display-info", "--fail-on", "error,warning", deb],
                     check_rc=False)
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        log("lintian:\n  " + "\n  ".join(tags or ["(no tags)"]))
        check(result.returncode == 0, f"lintian failed ({result.returncode}):\n"
                                      f"{result.stdout}{result.stderr}")
        check(not [t for t in tags if t[0] in "EW"], "lintian reports errors or warnings")

    def desktop_entry_is_valid_and_names_the_app() -> None:
        path = share / "applications" / f"{app_id}.desktop"
        check(path.is_file(), f"no {path.relative_to(root)}")
        result = run(["desktop-file-validate", path], check_rc=False)
        log(f"desktop-file-validate: rc {result.returncode} {result.stdout.strip()}")
        check(result.returncode == 0 and " error: " not in result.stdout,
              f"desktop-file-validate: {result.stdout}{result.stderr}")
        entry.update(desktop_entry(path))
        check(entry.get("Name") == me["APP_NAME"], f"Name={entry.get('Name')}")
        check(entry.get("GenericName"), "no GenericName")
        check(entry.get("Comment") == summary, f"Comment={entry.get('Comment')}")
        check(entry.get("Icon") == app_id, f"Icon={entry.get('Icon')}")
        check(entry.get("Categories") == "Graphics;Utility;",
              f"Categories={entry.get('Categories')}")
        keywords = entry.get("Keywords", "").split(";")
        check({"colour", "color", "picker", "eyedropper", "hex"} <= set(keywords),
              f"Keywords={entry.get('Keywords')}")
        check(entry.get("StartupWMClass"), "no StartupWMClass")
        check(exec_argv(entry.get("Exec", "")) == [program], f"Exec={entry.get('Exec')}")

    def metainfo_is_valid_and_names_the_app() -> None:
        nonlocal metainfo
        path = share / "metainfo" / f"{app_id}.metainfo.xml"
        check(path.is_file(), f"no {path.relative_to(root)}")
        for argv in (["appstreamcli", "validate", "--no-net", "--explain", path],
                     ["appstreamcli", "validate-tree", "--no-net", root]):
            result = run(argv, check_rc=False)
            log(f"{' '.join(map(str, argv[:2]))}: rc {result.returncode} "
                f"{result.stdout.strip()}")
            check(result.returncode == 0, f"{argv[1]}: {result.stdout}{result.stderr}")
        metainfo = ElementTree.parse(path).getroot()
        text = lambda where: (metainfo.findtext(where) or "").strip()  # noqa: E731
        check(metainfo.get("type") == "desktop-application", "not a desktop-application")
        check(text("id") == app_id, f"id {text('id')}")
        check(text("name") == me["APP_NAME"], f"name {text('name')}")
        check(text("summary") == summary, f"summary {text('summary')}")
        check(text("metadata_license") == "CC0-1.0", "metadata_license")
        check(text("project_license"), "no project_license")
        check(text("launchable[@type='desktop-id']") == f"{app_id}.desktop", "launchable")
        check(text("provides/binary") == program, "provides/binary")
        check(metainfo.find("content_rating[@type='oars-1.1']") is not None, "content_rating")
        release = metainfo.find("releases/release")
        check(release is not None and release.get("version") == me["APP_VERSION"]
              and re.fullmatch(r"\d{4}-\d\d-\d\d", release.get("date", "")),
              "no release of this version with a date")
        check(text("screenshots/screenshot/image").startswith("https://"),
              "the screenshot is no https URL")

    def icons_at_every_size() -> None:
        for size in ICON_SIZES:
            path = share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{app_id}.png"
            check(path.is_file(), f"no {path.relative_to(root)}")
            check(png_size(path) == (size, size), f"{path.relative_to(root)} is {png_size(path)}")
        svg = share / "icons" / "hicolor" / "scalable" / "apps" / f"{app_id}.svg"
        check(svg.is_file() and "<svg" in svg.read_text(), f"no {svg.relative_to(root)}")

    def cmake_install_installs_the_same_files() -> None:
        installed = folder / "cmake-install"
        run(["cmake", "--install", build, "--prefix", "/usr"], env={"DESTDIR": str(installed)})
        mine, packaged = tree(installed), tree(root)
        check(mine == packaged, f"only from cmake --install: {sorted(mine - packaged)}; "
                                f"only in the package: {sorted(packaged - mine)}")
        log(f"{len(packaged)} paths, the same both ways")

    def dependencies_resolve() -> None:
        result = run(["apt-get", "install", "--simulate", deb], check_rc=False)
        check(result.returncode == 0, f"apt-get cannot install it:\n{result.stdout}"
                                      f"{result.stderr}")
        check(re.search(rf"^Inst {re.escape(program)} \({re.escape(me['APP_VERSION'])} ",
                        result.stdout, re.M), f"apt-get would not install it:\n{result.stdout}")
        log(f"apt-get install --simulate: {result.stdout.count(chr(10) + 'Inst ')} packages")

    def unpacked_program_runs() -> None:
        with Desktop("debian_package", screen="1280x800x24") as desk:
            desk.run(["xsetroot", "-solid", ROOT_COLOUR])
            history = [state_entry(len(SEEDED) - i, colour, 1_760_000_000_000 - i * 600_000)
                       for i, colour in enumerate(SEEDED)]
            desk.seed_state(state_text("hex", history, len(SEEDED)))
            # As a launcher runs the Exec line: the program found on PATH, the icon theme
            # found through XDG_DATA_DIRS.
            env = {"PATH": f"{root / 'usr' / 'bin'}:{desk.env['PATH']}",
                   "XDG_DATA_DIRS": f"{share}:{desk.env['XDG_DATA_DIRS']}"}
            argv = exec_argv(entry["Exec"])
            app = desk.start_app(argv[0], env=env)
            exe = os.readlink(f"/proc/{app.pid}/exe")
            check(exe == str(root / "usr" / "bin" / program), f"ran {exe}")

            window = app.main_window()
            classes = re.findall(r'"([^"]*)"', desk.prop(window, "WM_CLASS"))
            check(classes and classes[0] == entry["StartupWMClass"],
                  f"WM_CLASS {classes}, StartupWMClass={entry['StartupWMClass']}")

            # The window's icon, size by size, is the installed one.
            text = desk.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON",
                             "32c", " $0+", "_NET_WM_ICON"]).stdout
            values = [int(v) for v in re.findall(r"\d+", text)]
            icons: dict[int, list[int]] = {}
            at = 0
            while at + 2 <= len(values):
                width, height = values[at], values[at + 1]
                icons[width] = values[at + 2:at + 2 + width * height]
                check(width == height, f"a {width}×{height} window icon")
                at += 2 + width * height
            check(icons, "the window has no icon")
            for size, argb in icons.items():
                path = share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{app_id}.png"
                check(path.is_file(), f"a {size} px window icon that is not installed")
                data = rgba(path)
                for i, value in enumerate(argb):
                    r, g, b, a = data[i * 4:i * 4 + 4]
                    got = ((value >> 16) & 255, (value >> 8) & 255, value & 255, value >> 24)
                    if max(abs(x - y) for x, y in zip(got, (r, g, b, a))) > 1:
                        raise Failure(f"the {size} px window icon differs from "
                                      f"{path.relative_to(root)} at pixel {i}")
            log(f"window icons {sorted(icons)} px are the installed ones")

            # The tray draws the installed icon of its size, pixel for pixel where opaque.
            box = desk.tray_icon(app)
            shot = desk.screenshot("root", "tray")

            def matches(size: int) -> bool:
                data = rgba(share / "icons" / "hicolor" / f"{size}x{size}" / "apps"
                            / f"{app_id}.png")
                opaque = [(i % size, i // size, tuple(data[i * 4:i * 4 + 3]))
                          for i in range(size * size) if data[i * 4 + 3] == 255]
                for top in range(box.top, box.bottom - size + 1):
                    for left in range(box.left, box.right - size + 1):
                        if all(max(abs(p - q) for p, q in zip(
                                shot.pixel(left + x, top + y), colour)) <= 2
                               for x, y, colour in opaque):
                            return True
                return False
            drawn = [size for size in ICON_SIZES
                     if size <= min(box.width, box.height) and matches(size)]
            check(drawn, f"the tray icon at {box} is none of the installed icons")
            log(f"the tray shows the installed {drawn[0]} px icon")

            # The page.
            app.wait_painted()
            image = desk.screenshot(window, "page")
            check(image.count(BACKGROUND) > image.width * image.height // 10,
                  "the page's background covers too little of the window")
            check([b for b in image.boxes(ACCENT) if b.width > image.width * 3 // 4],
                  "no pick button on the page")
            # The history newest first, as many rows as the window holds (three: the oldest is
            # further down the list).
            tops = [boxes[0].top for boxes in (image.boxes(colour, min_pixels=400)
                                               for colour in SEEDED) if boxes]
            check(len(tops) >= 3 and all(image.boxes(c, min_pixels=400) for c in SEEDED[:3]),
                  f"the page shows {len(tops)} of the newest entries {SEEDED[:3]}")
            check(tops == sorted(tops), f"the entries are not newest first: {tops}")

            # A pick with the shortcut.
            desk.xdotool("mousemove", "--sync", *PICK_AT)
            desk.key("alt+shift+c")
            line = app.wait_trace("loupe-start")[-1]
            check(line == "loupe-start x11", f"no X11 loupe: {line}")
            wait_until("the loupe", lambda: desk.search("--onlyvisible", "--class",
                                                        "ColorZelkLoupe"), timeout=30)
            desk.xdotool("mousemove", "--sync", *PICK_AT)
            desk.xdotool("click", 1)
            line = app.wait_trace("loupe-end")[-1]
            check(line == f"loupe-end {ROOT_COLOUR}", f"picked {line}")
            wait_until("the code on the clipboard", lambda: desk.clipboard() == ROOT_COLOUR,
                       timeout=30)
            state = wait_until("the pick in state.json", lambda: (
                lambda s: s if s and s["next_id"] == len(SEEDED) + 1 else None)(
                    desk.read_state()), timeout=30)
            top = state["history"][0]
            check(top["color"] == dict(zip("rgb", bytes.fromhex(ROOT_COLOUR[1:]))),
                  f"the newest entry is {top}")

            def shows_the_pick() -> Image | None:
                shot = desk.screenshot(window, "after-pick")
                mine = shot.boxes(ROOT_COLOUR, min_pixels=400)
                older = shot.boxes(SEEDED[0], min_pixels=400)
                return shot if mine and older and mine[0].top < older[0].top else None
            after = wait_until("the pick at the top of the page", shows_the_pick, timeout=30,
                               interval=0.5)

            # The screenshot the metadata names, taken afresh.
            assert metainfo is not None and after.path is not None
            url = (metainfo.findtext("screenshots/screenshot/image") or "").strip()
            published = artifacts / url.rsplit("/", 1)[-1]
            shutil.copyfile(after.path, published)
            log(f"the metadata's screenshot ({url}): {published}")

            desk.tray_menu(app, "Quit Color ZELK")
            check(app.wait_exit() == 0, "quit did not end with 0")

    try:
        run_checks([package_is_built, control_fields,
                    depends_are_the_linked_libraries_and_gapplication,
                    lintian_finds_no_errors_or_warnings, desktop_entry_is_valid_and_names_the_app,
                    metainfo_is_valid_and_names_the_app, icons_at_every_size,
                    cmake_install_installs_the_same_files, dependencies_resolve,
                    unpacked_program_runs])
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
