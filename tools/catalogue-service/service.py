#!/usr/bin/env python3
"""Stand-in catalogue service for development and tests (Python 3 standard library only).

Serves the demo catalogue, its preview renders and track downloads, a device-code sign-in with
rotating refresh tokens, and records what the plug-in's telemetry endpoints receive. Binds to the
loopback interface unless told otherwise. The API is described in docs/catalogue-api.md.
"""
import argparse
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ID_RE = re.compile(r"^[A-Za-z0-9_-]{1,80}$")
USER_CODE_ALPHABET = "BCDFGHJKLMNPQRSTVWXZ"  # no vowels: codes never spell words
MAX_BODY = 1 << 20
MAX_TELEMETRY_RECORDS = 1000


def synthetic_catalogue(n_elements):
    """A metadata-only catalogue of n elements (no audio), for list and filter tests."""
    genres = ["House", "Techno", "Hip Hop", "Drum & Bass", "Ambient", "Lo-Fi"]
    categories = ["Drums", "Bass", "Keys", "Pad", "Lead", "FX", "Vocal"]
    keys = ["Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m"]
    bpms = {"House": [120, 124, 128], "Techno": [126, 130, 134], "Hip Hop": [85, 90, 95],
            "Drum & Bass": [165, 170, 174], "Ambient": [70, 80, 90], "Lo-Fi": [75, 82, 88]}
    per_pack = 25
    packs, elements = [], []
    for p in range((n_elements + per_pack - 1) // per_pack):
        genre = genres[p % len(genres)]
        pack_id = "pack-%04d" % p
        packs.append({"id": pack_id, "name": "%s Pack %d" % (genre, p + 1), "genre": genre,
                      "description": "Synthetic pack %d" % (p + 1), "color": "#%06x" % (0x305090 + p * 2731 % 0x9f9f6f),
                      "free": p % 3 == 0})
        for i in range(min(per_pack, n_elements - p * per_pack)):
            n = p * per_pack + i
            cat = categories[n % len(categories)]
            el_id = "el-%05d" % n
            render = bpms[genre]
            elements.append({"id": el_id, "packId": pack_id, "name": "%s %s %d" % (genre, cat, n + 1),
                             "category": cat, "key": None if cat == "Drums" else keys[n % 12],
                             "bpm": render[n % 3], "bars": 8,
                             "renders": {"urlTemplate": "renders/%s/{bpm}.ogg" % el_id, "bpms": render},
                             "download": {"fileName": el_id + ".zip"}})
    return {"format": "quilo-catalogue", "version": 1, "packs": packs, "elements": elements}


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.content = os.path.abspath(args.content) if args.content else None
        if args.synthetic:
            self.catalogue = synthetic_catalogue(args.synthetic)
        elif self.content:
            with open(os.path.join(self.content, "catalogue.json"), encoding="utf-8") as f:
                self.catalogue = json.load(f)
        else:
            self.catalogue = synthetic_catalogue(0)
        # Ids become file names below the content folder: only plain names are served.
        self.catalogue["packs"] = [p for p in self.catalogue["packs"] if ID_RE.match(str(p.get("id", "")))]
        self.catalogue["elements"] = [e for e in self.catalogue["elements"] if ID_RE.match(str(e.get("id", "")))]
        self.catalogue_bytes = json.dumps(self.catalogue, separators=(",", ":")).encode()
        self.elements = {e["id"]: e for e in self.catalogue["elements"]}
        self.packs = {p["id"]: p for p in self.catalogue["packs"]}
        self.token_ttl = args.token_ttl
        self.device_ttl = args.device_ttl
        self.poll_interval = args.poll_interval
        self.link_ttl = 600
        self.secret = secrets.token_bytes(32)
        self.devices = {}  # device code -> grant
        self.access = {}  # access token -> (user, expiry)
        self.refresh = {}  # refresh token -> user
        self.telemetry = []
        self.telemetry_file = args.telemetry_log

    # --- download links -------------------------------------------------------------------
    def sign(self, track_id, exp):
        return hmac.new(self.secret, ("%s:%d" % (track_id, exp)).encode(), hashlib.sha256).hexdigest()

    def link_ok(self, track_id, query):
        pack = self.packs.get(self.elements.get(track_id, {}).get("packId"), {})
        if pack.get("free"):
            return True
        try:
            exp = int(query.get("exp", ["0"])[0])
        except ValueError:
            return False
        sig = query.get("sig", [""])[0]
        return exp >= time.time() and hmac.compare_digest(sig, self.sign(track_id, exp))

    # --- tokens ---------------------------------------------------------------------------
    def issue_tokens(self, user):
        at, rt = "at_" + secrets.token_urlsafe(24), "rt_" + secrets.token_urlsafe(32)
        self.access[at] = (user, time.time() + self.token_ttl)
        self.refresh[rt] = user
        return {"accessToken": at, "refreshToken": rt, "expiresIn": self.token_ttl, "tokenType": "Bearer"}

    def user_for(self, auth_header):
        if not auth_header or not auth_header.startswith("Bearer "):
            return None
        entry = self.access.get(auth_header[7:].strip())
        if not entry or entry[1] < time.time():
            return None
        return entry[0]

    def record_telemetry(self, path, body):
        rec = {"path": path, "receivedAt": time.time(), "body": body}
        self.telemetry.append(rec)
        del self.telemetry[:-MAX_TELEMETRY_RECORDS]
        if self.telemetry_file:
            with open(self.telemetry_file, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec) + "\n")


class Handler(BaseHTTPRequestHandler):
    server_version = "QuiloStandIn/1"
    protocol_version = "HTTP/1.1"

    @property
    def st(self):
        return self.server.state

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            # Never log query strings: download links carry signatures.
            sys.stderr.write("[service] %s %s\n" % (self.command, self.path.split("?")[0]))

    def base_url(self):
        return self.server.public_url or "http://%s:%d" % self.server.server_address[:2]

    # --- responses ------------------------------------------------------------------------
    def cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")

    def send_bytes(self, status, data, ctype):
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, status, obj):
        self.send_bytes(status, json.dumps(obj).encode(), "application/json")

    def error(self, status, code, message=None):
        self.send_json(status, {"error": code, "message": message or code.replace("_", " ")})

    def send_file(self, path, ctype):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return self.error(404, "not_found")
        self.send_bytes(200, data, ctype)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def read_json(self):
        raw = self.read_body()
        try:
            obj = json.loads(raw.decode("utf-8")) if raw else {}
        except (UnicodeDecodeError, json.JSONDecodeError):
            raise ValueError("body is not JSON")
        if not isinstance(obj, dict):
            raise ValueError("body is not a JSON object")
        return obj

    # --- routing --------------------------------------------------------------------------
    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)
        m = re.fullmatch(r"/renders/([^/]+)/(\d{1,3})\.ogg", path)
        if path == "/api/catalogue":
            return self.send_bytes(200, self.st.catalogue_bytes, "application/json")
        if m:
            return self.get_render(m.group(1), int(m.group(2)))
        m = re.fullmatch(r"/downloads/([^/]+)\.zip", path)
        if m:
            return self.get_download(m.group(1), query)
        if path == "/api/me":
            user = self.st.user_for(self.headers.get("Authorization"))
            return self.send_json(200, user) if user else self.error(401, "invalid_token", "sign-in expired")
        if path == "/device":
            return self.device_page(query.get("code", [""])[0])
        if path == "/api/dev/telemetry":
            with self.st.lock:
                return self.send_json(200, list(self.st.telemetry))
        if path == "/healthz":
            return self.send_json(200, {"ok": True})
        self.error(404, "not_found")

    def do_POST(self):
        path = urlsplit(self.path).path
        try:
            if path in ("/api/track/event", "/api/diagnostic-logs/quilo-logs"):
                return self.post_telemetry(path)
            if path in ("/device/approve", "/device/deny"):
                return self.device_decision(path.endswith("approve"))
            body = self.read_json()
        except ValueError as e:
            return self.error(400, "bad_request", str(e))
        with self.st.lock:
            if path == "/api/downloads":
                return self.post_download(body)
            if path == "/api/auth/device":
                return self.post_device()
            if path == "/api/auth/token":
                return self.post_token(body)
            if path == "/api/auth/refresh":
                return self.post_refresh(body)
        self.error(404, "not_found")

    # --- catalogue content ----------------------------------------------------------------
    def get_render(self, el_id, bpm):
        el = self.st.elements.get(el_id)
        if not el or bpm not in el["renders"]["bpms"] or not self.st.content:
            return self.error(404, "not_found")
        self.send_file(os.path.join(self.st.content, "renders", el_id, "%d.ogg" % bpm), "audio/ogg")

    def post_download(self, body):
        track_id = body.get("trackId")
        el = self.st.elements.get(track_id) if isinstance(track_id, str) else None
        if not el:
            return self.error(404, "unknown_track")
        pack = self.st.packs.get(el["packId"], {})
        url = "%s/downloads/%s.zip" % (self.base_url(), track_id)
        if not pack.get("free"):
            if not self.st.user_for(self.headers.get("Authorization")):
                return self.error(401, "sign_in_required", "sign in to download this pack")
            exp = int(time.time()) + self.st.link_ttl
            url += "?exp=%d&sig=%s" % (exp, self.st.sign(track_id, exp))
        self.send_json(200, {"url": url, "fileName": el["download"]["fileName"]})

    def get_download(self, track_id, query):
        if track_id not in self.st.elements:
            return self.error(404, "not_found")
        if not self.st.link_ok(track_id, query):
            return self.error(403, "link_expired", "download link expired or invalid")
        if not self.st.content:
            return self.error(404, "not_found")
        self.send_file(os.path.join(self.st.content, "downloads", track_id + ".zip"), "application/zip")

    # --- device-code sign-in --------------------------------------------------------------
    def post_device(self):
        device_code = secrets.token_urlsafe(24)
        user_code = "".join(secrets.choice(USER_CODE_ALPHABET) for _ in range(8))
        user_code = user_code[:4] + "-" + user_code[4:]
        self.st.devices[device_code] = {"userCode": user_code, "expires": time.time() + self.st.device_ttl,
                                        "state": "pending", "lastPoll": 0.0}
        verify = self.base_url() + "/device"
        self.send_json(200, {"deviceCode": device_code, "userCode": user_code, "verificationUri": verify,
                             "verificationUriComplete": verify + "?code=" + user_code,
                             "interval": self.st.poll_interval, "expiresIn": self.st.device_ttl})

    def post_token(self, body):
        grant = self.st.devices.get(body.get("deviceCode") if isinstance(body.get("deviceCode"), str) else "")
        if not grant:
            return self.error(400, "invalid_grant", "unknown device code")
        now = time.time()
        if grant["expires"] < now:
            del self.st.devices[body["deviceCode"]]
            return self.error(400, "expired_token", "the sign-in code expired")
        if grant["state"] == "denied":
            del self.st.devices[body["deviceCode"]]
            return self.error(400, "access_denied", "the sign-in was declined")
        if grant["state"] == "pending":
            too_fast = now - grant["lastPoll"] < self.st.poll_interval * 0.5
            grant["lastPoll"] = now
            return self.error(400, "slow_down" if too_fast else "authorization_pending")
        del self.st.devices[body["deviceCode"]]  # a grant yields tokens once
        self.send_json(200, self.st.issue_tokens({"name": "Demo User", "email": "demo@example.invalid"}))

    def post_refresh(self, body):
        rt = body.get("refreshToken")
        user = self.st.refresh.pop(rt, None) if isinstance(rt, str) else None
        if not user:
            return self.error(401, "invalid_grant", "refresh token not accepted")
        self.send_json(200, self.st.issue_tokens(user))

    def device_page(self, code):
        code = html.escape(code[:16])
        page = ("<!doctype html><meta charset=utf-8><title>Confirm sign-in</title>"
                "<body style='font-family:system-ui;max-width:420px;margin:40px auto'>"
                "<h1>Sign in to Quilo</h1><p>Check that the plug-in shows this code:</p>"
                "<form method=post action='/device/approve'><input name=code value='%s' required>"
                " <button>Confirm</button></form>"
                "<form method=post action='/device/deny'><input type=hidden name=code value='%s'>"
                "<button>Decline</button></form></body>") % (code, code)
        self.send_bytes(200, page.encode(), "text/html; charset=utf-8")

    def device_decision(self, approve):
        form = parse_qs(self.read_body().decode("utf-8", "replace"))
        code = form.get("code", [""])[0].strip().upper()
        with self.st.lock:
            grant = next((g for g in self.st.devices.values()
                          if g["userCode"] == code and g["state"] == "pending" and g["expires"] >= time.time()), None)
            if grant:
                grant["state"] = "approved" if approve else "denied"
        msg = ("Signed in. You can return to the plug-in." if approve else "Sign-in declined.") if grant \
            else "This code is unknown or expired."
        self.send_bytes(200 if grant else 400, ("<!doctype html><meta charset=utf-8><p>%s</p>" % msg).encode(),
                        "text/html; charset=utf-8")

    # --- telemetry ------------------------------------------------------------------------
    def post_telemetry(self, path):
        raw = self.read_body()
        try:
            body = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            body = {"unparsed": raw.decode("utf-8", "replace")[:4096]}
        with self.st.lock:
            self.st.record_telemetry(path, body)
        self.send_bytes(202, b"", "application/json")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8787, help="0 picks a free port")
    ap.add_argument("--content", help="folder written by quilo_democontent (catalogue.json, renders/, downloads/)")
    ap.add_argument("--synthetic", type=int, default=0, help="serve a metadata-only catalogue of N elements")
    ap.add_argument("--public-url", help="base URL put into links (default http://host:port)")
    ap.add_argument("--token-ttl", type=int, default=3600, help="access token lifetime in seconds")
    ap.add_argument("--device-ttl", type=int, default=600, help="sign-in code lifetime in seconds")
    ap.add_argument("--poll-interval", type=int, default=5, help="device-code poll interval in seconds")
    ap.add_argument("--telemetry-log", help="append received telemetry to this JSON-lines file")
    ap.add_argument("--port-file", help="write the bound port here once listening")
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args(argv)
    if args.content and not os.path.isfile(os.path.join(args.content, "catalogue.json")) and not args.synthetic:
        ap.error("no catalogue.json in %s (run quilo_democontent first)" % args.content)

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.state = State(args)
    server.quiet = args.quiet
    server.public_url = args.public_url.rstrip("/") if args.public_url else None
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("listening on http://%s:%d" % (args.host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
