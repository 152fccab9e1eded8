#!/usr/bin/env python3
"""A native HTTP peer for the WinHTTP tests that run under Wine.

    http_peer.py start <port> <state-dir>   starts the peer in the background and returns once
                                           it answers; it stops by itself after --lifetime
                                           seconds (default 1800)
    http_peer.py stop <port> <state-dir>    asks it to stop and waits until it has
    http_peer.py serve <port> <state-dir>   the peer itself, in the foreground

It listens on 127.0.0.1:<port> for plain HTTP and on the next three ports for HTTPS, with
certificates from two throw-away CAs made at start-up, "known" and "stranger":

    <port + 1>   a leaf for localhost and 127.0.0.1 from the known CA
    <port + 2>   a leaf for localhost and 127.0.0.1 from the stranger CA
    <port + 3>   a leaf for elsewhere.invalid only, from the known CA

The known CA is written to <state-dir>/known-ca.pem, and together with the host's bundle of
trusted roots to <state-dir>/trust-bundle.pem (see with_test_ca.sh). Every
path starts with a namespace of the caller's choice, "/t/<name>/", so that tests running at the
same time never see each other's requests. Under it:

    answer?status=S&body=B&type=T       answers S with body B (default 200, ""), B repeated
                                        repeat=N times
    reply/S/HEX/...                     answers S with the body given in hexadecimal, whatever
                                        follows (for clients that append their own paths)
    hops?left=N&status=S&form=F         redirects with S (default 307) to hops?left=N-1 ... and
                                        answers 200 "end" at left=0; F is "path" (default),
                                        "relative" or "absolute" for the form of the Location;
                                        delay=MS waits that long before each answer
    to?location=L&status=S              redirects with S (default 307) to L
    silent/...                          reads the request and never answers
    stall                               sends the head and 5 of the 100 promised body bytes,
                                        then nothing more

and, outside any namespace:

    /peer/requests?prefix=P             the recorded requests whose path starts with P, as JSON:
                                        [{"method", "target", "headers": [[name, value]],
                                          "body_hex"}]; absolute-form targets (requests sent
                                        to a proxy) are recorded as they came
    /peer/stop                          stops the peer

Any method is accepted everywhere. Requests for /peer/ are not recorded.
"""

import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME = 1800.0
SILENT_FOR = 30.0

records = []
records_lock = threading.Lock()
stopping = threading.Event()


def local_path(target):
    """The origin-form path of a target, also for absolute-form targets sent to a proxy."""
    if target.startswith("http://") or target.startswith("https://"):
        parts = urllib.parse.urlsplit(target)
        return parts.path + ("?" + parts.query if parts.query else "")
    return target


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = local_path(self.path)
        parts = urllib.parse.urlsplit(path)
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))

        if parts.path.startswith("/peer/"):
            return self.peer_command(parts.path, query)
        with records_lock:
            records.append({
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": body.hex(),
            })
        if "delay" in query:
            time.sleep(int(query["delay"]) / 1000.0)
        segments = parts.path.split("/")  # "", "t", namespace, route, ...
        route = segments[3] if len(segments) > 3 and segments[1] == "t" else ""
        base = "/".join(segments[:3]) + "/"
        if route == "answer":
            body = query.get("body", "").encode() * int(query.get("repeat", "1"))
            return self.reply(int(query.get("status", "200")), body,
                              query.get("type", "text/plain"))
        if route == "reply" and len(segments) > 5:
            return self.reply(int(segments[4]), bytes.fromhex(segments[5]), "application/json")
        if route == "hops":
            left = int(query.get("left", "0"))
            if left <= 0:
                return self.reply(200, b"end")
            rest = dict(query)
            rest["left"] = str(left - 1)
            next_target = "hops?" + urllib.parse.urlencode(rest)
            form = query.get("form", "path")
            if form == "relative":
                location = next_target
            elif form == "absolute":
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                location = "%s://%s%s%s" % (scheme, self.headers["Host"], base, next_target)
            else:
                location = base + next_target
            return self.reply(int(query.get("status", "307")), b"moved", location=location)
        if route == "to":
            return self.reply(int(query.get("status", "307")), b"moved",
                              location=query["location"])
        if route == "silent":
            return self.stay_silent()
        if route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"start")
            self.wfile.flush()
            return self.stay_silent()
        return self.reply(404, b"no such route")

    def peer_command(self, path, query):
        if path == "/peer/requests":
            prefix = query.get("prefix", "")
            with records_lock:
                chosen = [r for r in records if local_path(r["target"]).startswith(prefix)]
            return self.reply(200, json.dumps(chosen).encode(), "application/json")
        if path == "/peer/stop":
            self.reply(200, b"stopping")
            stopping.set()
            return None
        return self.reply(404, b"no such peer command")

    def reply(self, status, body, content_type="text/plain", location=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if location is not None:
            self.send_header("Location", location)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def stay_silent(self):
        # Until the client gives up (end of file) or a bound, whichever comes first.
        self.close_connection = True
        until = time.monotonic() + SILENT_FOR
        while not stopping.is_set() and time.monotonic() < until:
            ready, _, _ = select.select([self.connection], [], [], 0.2)
            if ready:
                try:
                    if not self.connection.recv(4096):
                        return
                except OSError:
                    return

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64
    allow_reuse_address = True


QUIET = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
HOST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def make_ca(folder, name):
    """A throw-away CA, with the openssl tool: (key file, certificate file)."""
    key, cert = (os.path.join(folder, name + n) for n in ("-ca.key", "-ca.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert,
                    "-subj", "/CN=Color ZELK %s test CA %d" % (name, os.getpid()),
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **QUIET)
    return key, cert


def make_leaf(folder, name, ca, names):
    """A server certificate for the given subjectAltName entries: (certificate, key)."""
    key, csr, cert, ext = (os.path.join(folder, name + n)
                           for n in ("-leaf.key", "-leaf.csr", "-leaf.pem", "-leaf.ext"))
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                % names)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", csr, "-subj", "/CN=" + name], **QUIET)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0],
                    "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", ext], **QUIET)
    return cert, key


def serve(port, folder, lifetime):
    # The ports first: a peer that cannot have them leaves the folder as it was.
    servers = [Server(("127.0.0.1", port + offset), Handler) for offset in range(4)]
    os.makedirs(folder, exist_ok=True)
    known, stranger = make_ca(folder, "known"), make_ca(folder, "stranger")
    # The host's bundle with the known CA added: what a test run in its own mount namespace
    # puts in the place of the host's, which is where Wine reads its trusted roots from.
    if os.path.exists(HOST_BUNDLE):
        with open(HOST_BUNDLE, "rb") as f:
            bundle = f.read()
        with open(known[1], "rb") as f:
            bundle += b"\n" + f.read()
        with open(os.path.join(folder, "trust-bundle.pem"), "wb") as f:
            f.write(bundle)
    leaves = (
        make_leaf(folder, "loopback", known, "DNS:localhost,IP:127.0.0.1"),
        make_leaf(folder, "stranger", stranger, "DNS:localhost,IP:127.0.0.1"),
        make_leaf(folder, "elsewhere", known, "DNS:elsewhere.invalid"),
    )
    for tls, (cert, key) in zip(servers[1:], leaves):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True,
                                         do_handshake_on_connect=False)
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    with open(os.path.join(folder, "peer.pid"), "w") as f:
        f.write(str(os.getpid()))
    stopping.wait(lifetime)
    stopping.set()
    for server in servers:
        server.shutdown()
        server.server_close()


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET /peer/none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/1.1")
    except OSError:
        return False


def is_our_peer(pid):
    """Whether the process is still a peer serving (and not some process given its number)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return False
    return any(w.endswith(b"http_peer.py") for w in words) and b"serve" in words


def ask_to_stop(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"POST /peer/stop HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
            s.recv(64)
    except OSError:
        pass


def start(port, folder, lifetime):
    # Whatever an earlier run left behind goes first.
    stop(port, folder)
    if answers(port):
        print("http_peer: port %d is taken by another server" % port, file=sys.stderr)
        return 1
    os.makedirs(folder, exist_ok=True)
    log = open(os.path.join(folder, "peer.log"), "wb")
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", str(port), folder,
                      "--lifetime", str(lifetime)],
                     stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    until = time.monotonic() + 30
    while time.monotonic() < until:
        if answers(port):
            return 0
        time.sleep(0.1)
    print("http_peer: no answer on port %d" % port, file=sys.stderr)
    return 1


def stop(port, folder):
    pid_file = os.path.join(folder, "peer.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        pid = None
    if pid is not None and not is_our_peer(pid):
        pid = None
    ask_to_stop(port)
    until = time.monotonic() + 10
    while time.monotonic() < until:
        if (pid is None or not is_our_peer(pid)) and not answers(port):
            break
        time.sleep(0.1)
    else:
        if pid is not None and is_our_peer(pid):
            os.kill(pid, signal.SIGTERM)
    try:
        os.remove(pid_file)
    except OSError:
        pass
    return 0


def main(argv):
    if len(argv) < 4 or argv[1] not in ("start", "stop", "serve"):
        print(__doc__, file=sys.stderr)
        return 2
    port, folder = int(argv[2]), argv[3]
    lifetime = LIFETIME
    if "--lifetime" in argv:
        lifetime = float(argv[argv.index("--lifetime") + 1])
    if argv[1] == "start":
        return start(port, folder, lifetime)
    if argv[1] == "stop":
        return stop(port, folder)
    serve(port, folder, lifetime)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
