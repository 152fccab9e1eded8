"""The stand-in identity provider and colours API of the accounts end-to-end tests (Linux and
Windows): authorization with PKCE checked at the token endpoint, refresh, revocation, uploads;
every request recorded.
"""

from __future__ import annotations

import base64
import hashlib
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlsplit

EMAIL = "e2e@example.com"


def log(message: str) -> None:
    print(f"[e2e] {message}", flush=True)


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class StandIn(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port: int):
        super().__init__(("127.0.0.1", port), Handler)
        self.lock = threading.Lock()
        self.log: list[dict] = []
        self.codes: dict[str, tuple[str, str]] = {}  # code -> (challenge, redirect_uri)
        self.access_tokens: list[str] = []
        self.refresh_tokens: list[str] = []
        self.issued = 0

    def record(self, entry: dict) -> None:
        with self.lock:
            self.log.append(entry)
        log(f"stand-in: {entry['method']} {entry['path']}")

    def requests(self, path: str) -> list[dict]:
        with self.lock:
            return [entry for entry in self.log if entry["path"] == path]

    def tokens(self) -> dict:
        with self.lock:
            self.issued += 1
            n = self.issued
            access, refresh = f"e2e-access-{n}", f"e2e-refresh-{n}"
            self.access_tokens.append(access)
            self.refresh_tokens.append(refresh)
        payload = b64url(json.dumps({"sub": "e2e-user", "email": EMAIL}).encode())
        return {"access_token": access, "refresh_token": refresh, "expires_in": 3600,
                "token_type": "Bearer", "id_token": f"{b64url(b'{}')}.{payload}.c2ln"}


class Handler(BaseHTTPRequestHandler):
    server: StandIn

    def log_message(self, *args) -> None:  # the server's own log says enough
        pass

    def reply(self, status: int, body: dict | None = None, headers: dict | None = None) -> None:
        data = json.dumps(body or {}).encode()
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self) -> None:
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        self.server.record({"method": "GET", "path": url.path, "query": query,
                            "authorization": self.headers.get("Authorization", "")})
        if url.path != "/oauth2/authorize":
            return self.reply(404)
        with self.server.lock:
            self.server.issued += 1
            code = f"e2e-code-{self.server.issued}"
            self.server.codes[code] = (query.get("code_challenge", ""),
                                       query.get("redirect_uri", ""))
        location = query.get("redirect_uri", "") + "?" + urlencode(
            {"code": code, "state": query.get("state", "")})
        self.reply(302, headers={"Location": location})

    def do_POST(self) -> None:
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        path = urlsplit(self.path).path
        entry = {"method": "POST", "path": path, "body": body,
                 "authorization": self.headers.get("Authorization", ""),
                 "content_type": self.headers.get("Content-Type", "")}
        self.server.record(entry)
        if path == "/colors":
            return self.reply(200)
        form = {k: v[0] for k, v in parse_qs(body).items()}
        if path == "/oauth2/revoke":
            return self.reply(200)
        if path != "/oauth2/token":
            return self.reply(404)
        if form.get("grant_type") == "authorization_code":
            with self.server.lock:
                issued = self.server.codes.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "")
            challenge = b64url(hashlib.sha256(verifier.encode()).digest())
            if issued is None or issued != (challenge, form.get("redirect_uri")):
                return self.reply(400, {"error": "invalid_grant"})
            return self.reply(200, self.server.tokens())
        if form.get("grant_type") == "refresh_token" and form.get("refresh_token"):
            return self.reply(200, self.server.tokens())
        self.reply(400, {"error": "unsupported_grant_type"})
