#!/usr/bin/env python3
"""The Windows installer under Wine: installed silently for the current user, the program, its
Start-menu shortcut and its entry in the installed apps are where Windows looks for them, the
installed program starts, a later version replaces this one, and uninstalling leaves nothing.

Without the WebView2 runtime (Wine has none) the program stops with "error while creating the
main window of Color ZELK: ..." and shows it in a message box: the test runs Wine on a private
Xvfb, reads the line, then presses Return on the box.

Environment (set by tests/win32/installer.cmake):
  ZELK_WINE_RUN, ZELK_WINEPREFIX   scripts/wine-run and the desktop tests' prefix
  ZELK_WIN32_MSI                   the package under test
  ZELK_WIN32_STAGED_PROGRAM        the stripped program the package was built from
  ZELK_WIN32_ICON                  the program's icon
  ZELK_WIN32_WXS, ZELK_WIXL        the package's description and wixl, to build a later version
  ZELK_APP_IDENTITY                src/app_identity.h
"""

import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_session import WineDesktop  # noqa: E402

WAIT = 300  # seconds; the first Wine start may make the prefix
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


def identity():
    text = pathlib.Path(os.environ["ZELK_APP_IDENTITY"]).read_text(encoding="utf-8")
    values = {}
    for name in ("APP_NAME", "APP_VERSION", "PROGRAM_NAME"):
        found = re.search(rf'constexpr char {name}\[\] =\s*"([^"]*)";', text)
        if not found:
            raise RuntimeError(f"app_identity.h has no {name}")
        values[name] = found.group(1)
    return values


def read_shortcut(data):
    """The target, working folder and icon of a .lnk file (MS-SHLLINK)."""
    if data[:4] != b"L\0\0\0":
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    link = {}
    if flags & 0x02:  # HasLinkInfo
        size, _, info_flags, _, base_offset = struct.unpack_from("<5I", data, at)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            end = data.index(b"\0", at + base_offset)
            link["target"] = data[at + base_offset:end].decode("ascii")
        at += size
    unicode = bool(flags & 0x80)
    for bit, name in ((0x04, "description"), (0x08, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            length = count * 2 if unicode else count
            # Wine counts the terminating NUL too.
            text = data[at:at + length].decode("utf-16-le" if unicode else "ascii")
            link[name] = text.rstrip("\0")
            at += length
    return link


def symbol_count(program):
    """NumberOfSymbols of a PE file's COFF header: 0 once stripped."""
    data = pathlib.Path(program).read_bytes()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError(f"{program} is no PE file")
    return struct.unpack_from("<I", data, header + 4 + 12)[0]


def packed_guid(code):
    """A product code as Windows Installer names its registry keys."""
    h = code.strip("{}").replace("-", "").upper()
    return h[7::-1] + h[11:7:-1] + h[15:11:-1] + "".join(h[i + 1] + h[i] for i in range(16, 32, 2))


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = identity()
        cls.msi = pathlib.Path(os.environ["ZELK_WIN32_MSI"])
        cls.staged = pathlib.Path(os.environ["ZELK_WIN32_STAGED_PROGRAM"])
        cls.icon = pathlib.Path(os.environ["ZELK_WIN32_ICON"])
        work = tempfile.TemporaryDirectory(prefix="zelk-installer-")
        cls.addClassCleanup(work.cleanup)
        cls.work = pathlib.Path(work.name)
        cls.logs = 0

        # A private X server: the program needs one for its windows.
        cls.desktop = WineDesktop(1280, 800)
        cls.addClassCleanup(cls.desktop.stop)
        cls.prefix = pathlib.Path(cls.desktop.prefix)
        # Many short Wine programs follow.
        cls.desktop.keep_wine(cls.work / "keeper")

        folders = cls.wine("cmd", "/c", "set")
        cls.assert_ok(folders, "cmd /c set")
        variables = dict(line.split("=", 1) for line in folders.out.splitlines() if "=" in line)
        cls.install_dir = variables["LOCALAPPDATA"] + "\\Programs\\" + cls.app["APP_NAME"]
        cls.program = cls.install_dir + "\\" + cls.app["PROGRAM_NAME"] + ".exe"
        cls.shortcut = (variables["APPDATA"] + "\\Microsoft\\Windows\\Start Menu\\Programs\\" +
                        cls.app["APP_NAME"] + ".lnk")

    @classmethod
    def work_file(cls, name):
        """A new file in the work folder."""
        cls.logs += 1
        return cls.work / f"{cls.logs}-{name}"

    @classmethod
    def wine(cls, *command):
        """Runs a program under Wine to its end. Its output goes to files: Wine's services
        outlive it and would hold a pipe open."""
        out = cls.work_file("out")
        err = cls.work_file("err")
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            code = subprocess.run([cls.desktop.wine_run, *command], env=cls.desktop.env,
                                  stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                  timeout=WAIT).returncode
        result = subprocess.CompletedProcess(command, code)
        result.out = out.read_text(encoding="utf-8", errors="replace").replace("\r", "")
        result.err = err.read_text(encoding="utf-8", errors="replace")
        return result

    @staticmethod
    def assert_ok(result, what):
        if result.returncode != 0:
            raise AssertionError(
                f"{what} failed with {result.returncode}:\n{result.out}\n{result.err}")

    def unix(self, windows_path):
        self.assertRegex(windows_path, r"^[Cc]:\\")
        return self.prefix / "drive_c" / pathlib.PurePosixPath(*windows_path[3:].split("\\"))

    def msiexec(self, *arguments):
        """msiexec silently, its log kept for the failure message."""
        log = self.work_file("msiexec.log")
        result = self.wine("msiexec", *arguments, "/qn", "/l*v", "Z:" + str(log).replace("/", "\\"))
        result.log = log.read_text(encoding="utf-8", errors="replace") if log.exists() else ""
        return result

    def install(self, package):
        result = self.msiexec("/i", "Z:" + str(package).replace("/", "\\"))
        self.assertEqual(result.returncode, 0, f"installing {package.name}:\n{result.log[-4000:]}")

    def entries(self):
        """The installed apps named like ours: {product code: {value: data}}, from the
        machine's and the user's Uninstall keys (Windows Installer keeps a per-user product in
        either, depending on the system)."""
        found = {}
        for root in ("HKLM", "HKCU"):
            result = self.wine("reg", "query", f"{root}\\{UNINSTALL_KEY}", "/s")
            key = None
            for line in result.out.splitlines():
                if line.startswith("HKEY_"):
                    key = line.rsplit("\\", 1)[-1]
                    found.setdefault((root, key), {})
                elif key is not None and line.startswith("    "):
                    parts = line.strip().split(None, 2)
                    found[(root, key)][parts[0]] = parts[2] if len(parts) > 2 else ""
        return {key: values for (root, key), values in found.items()
                if values.get("DisplayName") == self.app["APP_NAME"]}

    def uninstall_all(self):
        for code, values in self.entries().items():
            # What Settings > Apps runs, without its window.
            command = values.get("UninstallString", "").split()
            self.assertEqual([part.lower() for part in command[:1]], ["msiexec.exe"], values)
            result = self.msiexec(*command[1:])
            self.assertEqual(result.returncode, 0, f"uninstalling {code}:\n{result.log[-4000:]}")

    def setUp(self):
        # Whatever an earlier, interrupted run left.
        self.uninstall_all()
        self.assertEqual(self.entries(), {})

    def tearDown(self):
        self.uninstall_all()

    # --- What each state looks like ------------------------------------------------------------

    def assert_installed(self, version):
        entries = self.entries()
        self.assertEqual(len(entries), 1, entries)
        (code, entry), = entries.items()
        self.assertRegex(code, r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
        self.assertEqual(entry.get("DisplayVersion"), version)
        self.assertTrue(entry.get("Publisher"), entry)
        self.assertEqual(entry.get("InstallLocation", "").rstrip("\\").lower(),
                         self.install_dir.lower())
        self.assertIn(code, entry.get("UninstallString", ""))

        # The entry's icon: Windows Installer keeps the product's icon with the user's products.
        product = self.wine("reg", "query",
                            f"HKCU\\Software\\Microsoft\\Installer\\Products\\{packed_guid(code)}",
                            "/v", "ProductIcon")
        self.assert_ok(product, "the product's ProductIcon")
        icon = product.out.split("REG_SZ", 1)[1].strip()
        self.assertEqual(self.unix(icon).read_bytes(), self.icon.read_bytes())

        program = self.unix(self.program)
        self.assertEqual(program.read_bytes(), self.staged.read_bytes())

        link = read_shortcut(self.unix(self.shortcut).read_bytes())
        self.assertEqual(link.get("target", "").lower(), self.program.lower(), link)
        self.assertEqual(link.get("working_dir", "").rstrip("\\").lower(),
                         self.install_dir.lower(), link)
        self.assertEqual(self.unix(link["icon"]).read_bytes(), self.icon.read_bytes(), link)
        return code

    def assert_nothing_installed(self):
        self.assertEqual(self.entries(), {})
        self.assertFalse(self.unix(self.shortcut).exists())
        self.assertFalse(self.unix(self.install_dir).exists())
        self.assertNotEqual(
            self.wine("reg", "query", f"HKCU\\Software\\{self.app['APP_NAME']}").returncode, 0,
            "the installer's own value is left in the registry")

    def start_installed_program(self):
        """Starts the installed program; returns its exit code and what it wrote to stderr."""
        err = self.work_file("program.err")
        with open(err, "wb") as stderr:
            process = self.desktop.popen(self.program, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=stderr)
        try:
            deadline = time.monotonic() + WAIT
            while process.poll() is None and b"error while" not in err.read_bytes():
                self.assertLess(time.monotonic(), deadline, "the program wrote nothing")
                time.sleep(0.2)
            if process.poll() is None:
                # It waits on its message box, the one visible window of that name.
                boxes = subprocess.run(
                    ["xdotool", "search", "--sync", "--onlyvisible", "--name",
                     f"^{re.escape(self.app['APP_NAME'])}$"],
                    env=self.desktop.env, capture_output=True, text=True,
                    timeout=WAIT).stdout.split()
                self.assertEqual(len(boxes), 1, boxes)
                subprocess.run(["xdotool", "key", "--window", boxes[0], "Return"],
                               env=self.desktop.env, stderr=subprocess.DEVNULL, check=True)
            code = process.wait(timeout=WAIT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return code, err.read_text(encoding="utf-8", errors="replace")

    # --- The tests ----------------------------------------------------------------------------

    def test_installs_starts_and_uninstalls_for_the_user(self):
        self.assertEqual(symbol_count(self.staged), 0, "the package carries an unstripped program")
        self.install(self.msi)
        self.assert_installed(self.app["APP_VERSION"])

        # Wine has no WebView2 runtime: the program gets as far as its main window and says so.
        code, err = self.start_installed_program()
        self.assertEqual(code, 1, err)
        self.assertIn(f"error while creating the main window of {self.app['APP_NAME']}: ", err)
        self.assertIn("WebView2", err)

        self.uninstall_all()
        self.assert_nothing_installed()

    def test_later_version_replaces_this_one_and_never_the_reverse(self):
        major, minor, patch = map(int, self.app["APP_VERSION"].split("."))
        later_version = f"{major}.{minor}.{patch + 1}"
        later = self.work / f"later-{later_version}.msi"
        # wixl finds the files it packs only by paths relative to where it runs.
        here = os.path.commonpath([self.staged, self.icon])
        subprocess.run(
            [os.environ["ZELK_WIXL"], "--arch", "x64", "--output", str(later),
             "--define", f"ProductVersion={later_version}",
             "--define", f"ProductCode={str(uuid.uuid4()).upper()}",
             "--define", f"ProgramFile={os.path.relpath(self.staged, here)}",
             "--define", f"IconFile={os.path.relpath(self.icon, here)}",
             os.environ["ZELK_WIN32_WXS"]],
            cwd=here, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        self.install(self.msi)
        first = self.assert_installed(self.app["APP_VERSION"])
        self.install(later)
        second = self.assert_installed(later_version)
        self.assertNotEqual(second, first)

        # The older package refuses to go over the newer one, and leaves it as it was.
        result = self.msiexec("/i", "Z:" + str(self.msi).replace("/", "\\"))
        self.assertNotEqual(result.returncode, 0, "the older version installed over the newer")
        self.assertEqual(self.assert_installed(later_version), second)

        self.uninstall_all()
        self.assert_nothing_installed()


if __name__ == "__main__":
    unittest.main(verbosity=2)
