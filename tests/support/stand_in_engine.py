#!/usr/bin/python3
"""Stand-in for the image and voice engine processes in tests.

Run as the server runs an engine script: `stand_in_engine.py --host 127.0.0.1
--port N`. It appends JSON lines to $STAND_IN_ENGINE_LOG (when set): first one
about its start ({"event": "start", "pid", "argv", "interpreter", "cwd",
"PYTHONUNBUFFERED", "stdin", "stdout", "stderr", "pgid", "parent_pgid",
"own_session"}; "interpreter" is $STAND_IN_INTERPRETER, which the
interpreter wrappers of the tests set), then one per request it answers ({"event": "request",
"method", "path", "body", "raw"}, the body parsed as JSON when it is JSON,
and as the text that arrived in "raw").

Its replies, each settable before the start from the environment and later
through POST /stand-in/reply {"path", "status", "body", "delay_ms"}:
  /health         $STAND_IN_HEALTH_STATUS (200), $STAND_IN_HEALTH_BODY
                  ('{"ok": true}'), $STAND_IN_HEALTH_DELAY_MS (0)
  /api/generate   $STAND_IN_GENERATE_STATUS, _BODY, _DELAY_MS: a small PNG
  /api/duplex     $STAND_IN_DUPLEX_STATUS, _BODY, _DELAY_MS: a turn with audio
GET /stand-in/pid answers {"pid"} and is not logged.
A 3xx status comes with "Location: /elsewhere". The body is sent as it stands,
so it may be empty or no JSON at all.

$STAND_IN_ENGINE_MODE: serve (default) answers after $STAND_IN_STARTUP_DELAY_MS;
silent never listens; exit exits at once with status 1. It ends by itself after
$STAND_IN_ENGINE_LIFETIME seconds (default 120), so a test that dies early
leaves nothing behind for long.
"""
import argparse
import http.server
import json
import os
import signal
import sys
import threading
import time

PNG_BASE64 = (
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="
)
WAV_BASE64 = "UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQAAAAA="

DEFAULTS = {
    "/health": (200, json.dumps({"ok": True})),
    "/api/generate": (200, json.dumps({
        "image_base64": PNG_BASE64,
        "mime_type": "image/png",
        "elapsed_ms": 5,
        "model": "stand-in image engine",
    })),
    "/api/duplex": (200, json.dumps({
        "transcript": "stand-in transcript",
        "replyText": "stand-in reply",
        "replyAudioBase64": WAV_BASE64,
        "mimeType": "audio/wav",
        "model": "stand-in voice engine",
    })),
}
ENV_PREFIX = {"/health": "HEALTH", "/api/generate": "GENERATE", "/api/duplex": "DUPLEX"}

replies = {}
replies_lock = threading.Lock()
log_lock = threading.Lock()


def initial_replies():
    for path, (status, body) in DEFAULTS.items():
        prefix = "STAND_IN_" + ENV_PREFIX[path]
        replies[path] = {
            "status": int(os.environ.get(prefix + "_STATUS", status)),
            "body": os.environ.get(prefix + "_BODY", body),
            "delay_ms": int(os.environ.get(prefix + "_DELAY_MS", "0")),
        }


def log(entry):
    path = os.environ.get("STAND_IN_ENGINE_LOG")
    if not path:
        return
    line = (json.dumps(entry) + "\n").encode()
    with log_lock:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)


def stream_target(fd):
    try:
        return os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        return "closed"


def log_start():
    log({
        "event": "start",
        "pid": os.getpid(),
        "argv": sys.argv,
        "interpreter": os.environ.get("STAND_IN_INTERPRETER"),
        "cwd": os.getcwd(),
        "PYTHONUNBUFFERED": os.environ.get("PYTHONUNBUFFERED"),
        "stdin": stream_target(0),
        "stdout": stream_target(1),
        "stderr": stream_target(2),
        "pgid": os.getpgid(0),
        "parent_pgid": os.getpgid(os.getppid()),
        "own_session": os.getsid(0) == os.getpid(),
    })


class Engine(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, content_type="application/json"):
        data = body.encode()
        self.send_response(status)
        if 300 <= status < 400:
            self.send_header("Location", "/elsewhere")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer(self, body):
        with replies_lock:
            reply = dict(replies.get(self.path, {"status": 404, "body": "", "delay_ms": 0}))
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = body.decode(errors="replace")
        log({"event": "request", "method": self.command, "path": self.path, "body": parsed,
             "raw": body.decode(errors="replace")})
        time.sleep(reply["delay_ms"] / 1000)
        self.send(reply["status"], reply["body"])

    def do_GET(self):
        # Unlogged: tells a test that this process, not another one that took
        # the port meanwhile, is the one answering.
        if self.path == "/stand-in/pid":
            self.send(200, json.dumps({"pid": os.getpid()}))
            return
        self.answer(b"")

    def do_POST(self):
        body = self.read_body()
        if self.path != "/stand-in/reply":
            self.answer(body)
            return
        change = json.loads(body)
        with replies_lock:
            replies[change["path"]] = {
                "status": int(change.get("status", 200)),
                "body": change.get("body", ""),
                "delay_ms": int(change.get("delay_ms", 0)),
            }
        self.send(200, "{}")

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 128
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    log_start()
    lifetime = float(os.environ.get("STAND_IN_ENGINE_LIFETIME", "120"))
    signal.signal(signal.SIGALRM, lambda *_: os._exit(0))
    signal.alarm(max(1, int(lifetime)))
    mode = os.environ.get("STAND_IN_ENGINE_MODE", "serve")
    if mode == "exit":
        sys.exit(1)
    if mode == "silent":
        while True:
            time.sleep(3600)
    initial_replies()
    time.sleep(int(os.environ.get("STAND_IN_STARTUP_DELAY_MS", "0")) / 1000)
    Server((args.host, args.port), Engine).serve_forever()


if __name__ == "__main__":
    main()
