#!/usr/bin/env python3
"""Accounts end to end on the Windows program, under Wine on a private Xvfb.

color-zelk-scripted-accounts.exe is the scripted-page build with its identity provider and
colours API on a stand-in server that this test runs natively on 127.0.0.1. "Sign in" opens the
browser through Wine's URL handler (ShellExecuteW, winebrowser, xdg-open), which here is a
recorder that fetches the address as a browser would and follows the provider's redirect to the
program's loopback listener. The program exchanges the code over WinHTTP, keeps the session in
Wine's Credential Manager and uploads the pick that waited; "Sign out" revokes it.

Environment (set by ctest): ZELK_WINE_RUN, ZELK_WINEPREFIX, ZELK_WIN32_ACCOUNTS_APP,
ZELK_WIN32_TARGET, ZELK_SCRIPTED_PAGE_PORT, ZELK_WIN32_STAND_IN_PORT.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "account_e2e"))
from stand_in_provider import EMAIL, StandIn  # noqa: E402
from wine_session import WAIT, ScriptedPage, WineDesktop, xdotool  # noqa: E402

SCREEN_WIDTH, SCREEN_HEIGHT = 1024, 768
TARGET = (480, 120, 320, 200)  # one red stripe is 40 pixels wide
SIGN_IN_WAIT = 60.0
CREDENTIALS = r"HKCU\Software\Wine\Credential Manager"

# The browser: records the address and fetches it as a browser would, following redirects.
BROWSER = """#!/bin/sh
echo "$1" >> "{record}/addresses"
setsid curl -sS -L --max-time 30 -o "{record}/page.html" "$1" </dev/null >/dev/null 2>&1 &
exit 0
"""


class AccountsTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="zelk-win32-accounts-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        browser_bin = self.folder / "bin"
        browser_bin.mkdir()
        browser = browser_bin / "xdg-open"
        browser.write_text(BROWSER.format(record=self.folder))
        browser.chmod(0o755)
        # Wine's URL handler runs the first xdg-open on the PATH of the Wine session.
        os.environ["PATH"] = f"{browser_bin}:{os.environ['PATH']}"

        self.stand_in = StandIn(int(os.environ["ZELK_WIN32_STAND_IN_PORT"]))
        threading.Thread(target=self.stand_in.serve_forever, daemon=True).start()
        self.addCleanup(self.stand_in.server_close)
        self.addCleanup(self.stand_in.shutdown)

        self.desktop = WineDesktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        self.addCleanup(self.desktop.stop)
        self.target = self.desktop.start("target", os.environ["ZELK_WIN32_TARGET"], *TARGET)
        self.target.wait_for(r"READY [0-9a-f]+", timeout=WAIT * 6)
        # No session from an earlier run: the program would restore it at start.
        self.wine("reg", "delete", CREDENTIALS, "/f")
        shutil.rmtree(self.desktop.data_folder(), ignore_errors=True)
        self.app = self.desktop.popen(os.environ["ZELK_WIN32_ACCOUNTS_APP"],
                                      stderr=subprocess.DEVNULL)
        self.page = ScriptedPage(int(os.environ["ZELK_SCRIPTED_PAGE_PORT"]))
        self.addCleanup(self.page.close)

    def wine(self, *args):
        return subprocess.run([self.desktop.wine_run, *args], env=self.desktop.env,
                              capture_output=True, text=True, timeout=WAIT * 3)

    def session_stored(self):
        return "session.app.zelk.colorzelk" in self.wine("reg", "query", CREDENTIALS, "/s").stdout

    def wait_until(self, what, check, timeout=SIGN_IN_WAIT):
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                self.fail(f"{what} did not happen")
            time.sleep(0.2)

    def test_sign_in_upload_and_sign_out(self):
        # A pick while signed out waits for an account.
        self.page.call("pick_color")
        self.desktop.wait_for_loupe(shown=True)
        xdotool("mousemove", TARGET[0] + 20, TARGET[1] + 100)
        time.sleep(0.3)
        xdotool("click", "1")
        view = self.page.view_where(lambda v: len(v["history"]) == 1)
        self.assertEqual(view["history"][0]["hex"], "#FF0000")
        self.assertEqual(view["account"]["state"], "signedOut")

        self.assertIsNone(self.page.call("sign_in"))
        view = self.page.view_where(lambda v: v["account"]["state"] == "signedIn",
                                    timeout=SIGN_IN_WAIT)
        self.assertEqual(view["account"]["email"], EMAIL)

        # The browser was sent to the provider with a PKCE challenge and our loopback address,
        # and ended on the program's own answer.
        address = (self.folder / "addresses").read_text().splitlines()[0]
        query = {k: v[0] for k, v in parse_qs(urlsplit(address).query).items()}
        self.assertTrue(address.startswith(
            f"http://127.0.0.1:{os.environ['ZELK_WIN32_STAND_IN_PORT']}/oauth2/authorize?"))
        self.assertEqual(query["code_challenge_method"], "S256")
        self.assertEqual(query["redirect_uri"], "http://localhost:47821/callback")
        self.wait_until("the browser's page", lambda: (self.folder / "page.html").exists())
        self.assertIn("signed in", (self.folder / "page.html").read_text().lower())

        self.assertTrue(self.session_stored(), "no session in the Credential Manager")
        self.wait_until("the upload", lambda: self.stand_in.requests("/colors"))
        upload = self.stand_in.requests("/colors")[0]
        colours = json.loads(upload["body"])["colors"]
        self.assertEqual([(c["r"], c["g"], c["b"]) for c in colours], [(255, 0, 0)])
        self.assertTrue(upload["authorization"].startswith("Bearer e2e-access-"))
        self.page.view_where(lambda v: v["account"]["waiting"] == 0 and
                             v["account"]["state"] == "signedIn", timeout=SIGN_IN_WAIT)

        self.assertIsNone(self.page.call("sign_out"))
        self.page.view_where(lambda v: v["account"]["state"] == "signedOut")
        self.wait_until("the revocation", lambda: self.stand_in.requests("/oauth2/revoke"))
        revoked = parse_qs(self.stand_in.requests("/oauth2/revoke")[0]["body"])
        self.assertIn(revoked["token"][0], self.stand_in.refresh_tokens)
        self.wait_until("the session's removal", lambda: not self.session_stored(), timeout=WAIT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
