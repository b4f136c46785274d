#!/usr/bin/env python3
"""A stand-in model hub over TLS on 127.0.0.1, for download tests and benches.

It makes its own test CA and a server certificate for the given host names
with the openssl command-line tool, then answers from a routes file that it
reads again on every request, so a test can change the answers between runs.
Each request is logged as one JSON line. It exits by itself after --lifetime
seconds.

A route maps a request target (path and query) to an object:
  status   the reply's status (200 unless given)
  body     a literal body
  file     a file to serve; with a "bytes=N-" Range and no "ignore_range",
           206 from N, or 416 when N is at or past its end
  redirect a Location, with status 302 unless given
  cut_at   send only this many bytes of the body, then close
  stall_at send this many bytes, then nothing until the peer goes away
  no_length  no Content-Length: the body ends when the connection closes
  piece, delay  send the body in pieces of this size, waiting this many
           seconds before each but the first
"""
import argparse, json, os, ssl, subprocess, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PIECE = 1 << 20


def make_certificates(folder, names):
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("hub.key", "hub.csr", "hub.crt"))
    ext = os.path.join(folder, "hub.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "2",
        "-subj", "/CN=ONDREL test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0])
    with open(ext, "w") as out:
        out.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        out.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "2", "-extfile", ext)
    return crt, key


class Hub(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        entry = {"target": self.path, "host": self.headers.get("Host", ""),
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        with self.server.log_lock, open(self.server.log, "a") as log:
            log.write(json.dumps(entry) + "\n")
        with open(self.server.routes) as f:
            route = json.load(f).get(self.path)
        if route is None:
            return self.reply(404, b"no such route")
        if "redirect" in route:
            self.send_response(route.get("status", 302))
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status, body, offset = route.get("status", 200), route.get("body", "").encode(), 0
        size = len(body)
        if "file" in route:
            size = os.path.getsize(route["file"])
            asked = self.headers.get("Range", "")
            if asked.startswith("bytes=") and asked.endswith("-") and not route.get("ignore_range"):
                offset = int(asked[6:-1])
                if offset >= size:
                    return self.reply(416, b"")
                status = 206
        self.send_response(status)
        if route.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size - offset))
        self.end_headers()
        limit = min(route.get("cut_at", size), route.get("stall_at", size))
        source = open(route["file"], "rb") if "file" in route else None
        position, piece_size = offset, route.get("piece", PIECE)
        while position < limit:
            if position > offset and "delay" in route:
                self.wfile.flush()
                time.sleep(route["delay"])
            n = min(piece_size, limit - position)
            if source:
                source.seek(position)
                piece = source.read(n)
            else:
                piece = body[position:position + n]
            self.wfile.write(piece)
            position += len(piece)
        self.wfile.flush()
        if "stall_at" in route:
            try:
                while self.connection.recv(1):  # until the peer closes
                    pass
            except OSError:
                pass
        if "stall_at" in route or "cut_at" in route:
            self.close_connection = True

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--names", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    ender = threading.Timer(args.lifetime, lambda: os._exit(0))
    ender.daemon = True
    ender.start()

    crt, key = make_certificates(args.certs, args.names.split(","))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.routes, server.log, server.log_lock = args.routes, args.log, threading.Lock()
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
