#!/usr/bin/env python3
"""Accounts end to end, with the real app, a real browser and a real keyring.

The app under test was built with its identity provider and colours API on a stand-in server
that this script runs on 127.0.0.1. Under Xvfb with a private session bus, an unlocked
gnome-keyring-daemon and headless Chromium as the default browser (a temporary XDG
configuration), the test clicks "Sign in" in the app's own page; Chromium follows the
provider's redirect to the app's loopback listener and shows "You're signed in"; the app
exchanges the code, keeps the refresh token in the keyring and uploads the picks that waited.
"Sign out" then returns the footer to signed out, with the refresh token revoked at the
provider and gone from the keyring.

usage: accounts_e2e.py PATH-TO-color-zelk STAND-IN-PORT
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from harness import (Desktop, Failure, check, run_checks, state_entry,  # noqa: E402
                     state_text, wait_until)
from stand_in_provider import StandIn  # noqa: E402

ACCENT = "#5b4bff"
KEYRING_PASSWORD = "zelk-e2e-password"
SEEDED = ["#12AB34", "#F0A030", "#3050C0"]


# ------------------------------------------------------------------------------------------------
# The desktop around the app: keyring and default browser.

def start_keyring(desk: Desktop) -> None:
    """An unlocked login keyring on the desktop's private bus, stopped by PID with the rest."""
    assert desk.folder is not None
    process = subprocess.Popen(
        ["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
        env=desk.env, stdin=subprocess.PIPE, start_new_session=True,
        stdout=open(desk.folder / "logs" / "keyring.out", "ab"),
        stderr=open(desk.folder / "logs" / "keyring.err", "ab"))
    desk.processes.append(("keyring", process))
    assert process.stdin is not None
    process.stdin.write(KEYRING_PASSWORD.encode())
    process.stdin.close()

    def owned() -> bool:
        result = desk.run(["dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner",
                           "string:org.freedesktop.secrets"], check_rc=False)
        return "boolean true" in result.stdout
    wait_until("the Secret Service on the private bus", owned, timeout=20)


def keyring_session(desk: Desktop) -> str | None:
    """The session entry the app keeps in the keyring, or None."""
    result = desk.run(["secret-tool", "lookup", "user", "session"], check_rc=False, timeout=20)
    return result.stdout if result.returncode == 0 and result.stdout else None


def set_default_browser(desk: Desktop) -> Path:
    """Headless Chromium as the default browser, through the desktop's own XDG folders only.

    Every tab it opens is written to browser-<pid>.html (its DOM after loading); the PIDs go
    to browser.pids so that the test can stop what is still running."""
    assert desk.folder is not None
    folder = desk.folder
    wrapper = folder / "browser.sh"
    wrapper.write_text(f"""#!/bin/sh
echo $$ >> "{folder}/browser.pids"
exec /usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run \\
  --disable-background-networking --disable-component-update --disable-sync \\
  --user-data-dir="{folder}/chromium-$$" --dump-dom "$@" \\
  > "{folder}/browser-$$.html" 2> "{folder}/logs/browser-$$.err"
""")
    wrapper.chmod(0o755)
    applications = Path(desk.env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "zelk-e2e-browser.desktop").write_text(f"""[Desktop Entry]
Type=Application
Name=Test browser
Exec={wrapper} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
""")
    config = Path(desk.env["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text("""[Default Applications]
x-scheme-handler/http=zelk-e2e-browser.desktop
x-scheme-handler/https=zelk-e2e-browser.desktop
""")
    # No system-wide mimeapps.list may choose another browser.
    (folder / "xdg-config").mkdir()
    desk.env["XDG_CONFIG_DIRS"] = str(folder / "xdg-config")
    return folder


def stop_browsers(folder: Path) -> None:
    pids = folder / "browser.pids"
    if not pids.exists():
        return
    for line in pids.read_text().split():
        try:
            os.kill(int(line), signal.SIGTERM)
        except (ProcessLookupError, ValueError):
            pass


def browser_pages(folder: Path) -> list[str]:
    return [path.read_text(errors="replace") for path in sorted(folder.glob("browser-*.html"))]


# ------------------------------------------------------------------------------------------------

def synced_flags(desk: Desktop) -> list[bool]:
    state = desk.read_state() or {}
    return [bool(entry.get("synced")) for entry in state.get("history", [])]


def footer_button(image, window_height: int):
    """The accent-filled "Sign in" button of the footer, or None when the footer has none."""
    boxes = [box for box in image.boxes(ACCENT, tolerance=8, min_pixels=200)
             if box.top > window_height * 3 // 4 and box.width < image.width // 2]
    return boxes[-1] if boxes else None


def footer_links(image, window_height: int) -> list[tuple[int, int, int]]:
    """The text runs of the footer's line in the right half of the window, left to right, as
    (left, right, middle row): "Dashboard" and "Sign out" when signed in. The footer's line is
    the lowest band of dark rows (the history's rows above it may reach into the right half
    too); dark pixels separated by less than a space's width belong to one run."""
    top = window_height * 3 // 4
    half = range(image.width // 2, image.width)
    dark_rows = [y for y in range(top, image.height)
                 if any(sum(image.pixel(x, y)) < 420 for x in half)]
    if not dark_rows:
        return []
    band = [dark_rows[-1]]
    for y in reversed(dark_rows[:-1]):
        if band[-1] - y > 4:
            break
        band.append(y)
    columns = [x for x in half if any(sum(image.pixel(x, y)) < 420 for y in band)]
    runs: list[list[int]] = []
    for x in columns:
        if runs and x - runs[-1][1] <= 10:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    middle = (min(band) + max(band)) // 2
    return [(left, right, middle) for left, right in runs]


def main() -> None:
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} PATH-TO-color-zelk STAND-IN-PORT")
    binary = Path(sys.argv[1]).resolve()
    port = int(sys.argv[2])
    check(os.access(binary, os.X_OK), f"{binary} is not an executable")

    server = StandIn(port)
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    try:
        with Desktop("accounts", tray=False) as desk:
            start_keyring(desk)
            browser_folder = set_default_browser(desk)
            seeded = [state_entry(i + 1, colour, 1_700_000_000_000 + i)
                      for i, colour in enumerate(SEEDED)]
            desk.seed_state(state_text("hex", list(reversed(seeded)), len(seeded)))
            app = desk.start_app(binary)
            window = 0
            height = 0

            def signed_out_footer_shown() -> None:
                nonlocal window, height
                window = app.main_window()
                app.wait_painted()
                height = desk.geometry(window).height
                image = desk.screenshot(window, "signed-out")
                check(footer_button(image, height), f"no Sign in button in {image.path}")
                check(keyring_session(desk) is None, "a session is stored before signing in")

            def sign_in_through_the_browser() -> None:
                button = footer_button(desk.screenshot(window, "before-sign-in"), height)
                desk.click_in(window, *button.centre)
                app.wait_trace("command sign_in")
                authorize = wait_until("the browser at the authorize endpoint",
                                       lambda: server.requests("/oauth2/authorize"), timeout=60)
                query = authorize[0]["query"]
                check(query.get("redirect_uri") == "http://localhost:47821/callback" and
                      query.get("code_challenge_method") == "S256" and
                      query.get("scope") == "openid email", f"sign-in address: {query}")
                token = wait_until("the code at the token endpoint",
                                   lambda: server.requests("/oauth2/token"), timeout=60)
                check("grant_type=authorization_code" in token[0]["body"],
                      f"not a code exchange: {token[0]['body']}")
                pages = wait_until("the browser's page", lambda: [
                    page for page in browser_pages(browser_folder) if "</h1>" in page],
                    timeout=60)
                check("You're signed in" in pages[0], f"the browser shows: {pages[0]}")

            def waiting_picks_go_up() -> None:
                uploads = wait_until("the upload", lambda: server.requests("/colors"), timeout=60)
                colours = json.loads(uploads[0]["body"])["colors"]
                check([c["id"] for c in colours] == [e["uid"] for e in seeded],
                      f"uploaded {colours}, expected the seeded picks oldest first")
                check(uploads[0]["authorization"] == "Bearer " + server.access_tokens[0],
                      "the upload did not carry the access token")
                wait_until("every pick marked as uploaded in state.json",
                           lambda: synced_flags(desk) == [True] * len(seeded), timeout=30)
                check(keyring_session(desk) == server.refresh_tokens[0],
                      "the keyring does not hold the refresh token")
                image = wait_until("the footer to show the account", lambda: (
                    lambda shot: shot if footer_button(shot, height) is None else None)(
                        desk.screenshot(window, "signed-in")), timeout=30)
                check(len(footer_links(image, height)) >= 2,
                      f"no Dashboard and Sign out links in {image.path}")

            def sign_out_revokes() -> None:
                left, right, middle = footer_links(desk.screenshot(window, "before-sign-out"),
                                                   height)[-1]
                desk.click_in(window, (left + right) // 2, middle)  # "Sign out"
                app.wait_trace("command sign_out")
                revokes = wait_until("the revocation", lambda: server.requests("/oauth2/revoke"),
                                     timeout=60)
                check(f"token={server.refresh_tokens[0]}" in revokes[0]["body"],
                      f"revoked {revokes[0]['body']}")
                wait_until("every pick waiting again in state.json",
                           lambda: synced_flags(desk) == [False] * len(seeded), timeout=30)
                check(keyring_session(desk) is None, "the session stayed in the keyring")
                wait_until("the Sign in button again", lambda: footer_button(
                    desk.screenshot(window, "signed-out-again"), height), timeout=30)

            def access_token_stays_with_the_colours_api() -> None:
                with server.lock:
                    provider = [e for e in server.log if e["path"] != "/colors"]
                for entry in provider:
                    text = json.dumps(entry)
                    for token in server.access_tokens:
                        check(token not in text, f"{entry['path']} received an access token")

            try:
                run_checks([signed_out_footer_shown, sign_in_through_the_browser,
                            waiting_picks_go_up, sign_out_revokes,
                            access_token_stays_with_the_colours_api])
            finally:
                stop_browsers(browser_folder)
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(f"FAILED: {failure}")
