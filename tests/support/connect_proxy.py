#!/usr/bin/env python3
"""A CONNECT proxy on 127.0.0.1 that tunnels every target to one local port.

Whatever host a client asks for, the tunnel ends at --to, so a client that
names a public host reaches a local stand-in and nothing leaves the machine.
Each request head is logged as one JSON line; a request other than CONNECT
is logged and refused with 502. It exits by itself after --lifetime seconds.
"""
import argparse, json, os, socket, threading

PIECE = 1 << 20


def relay(source, sink):
    try:
        while True:
            piece = source.recv(PIECE)
            if not piece:
                break
            sink.sendall(piece)
    except OSError:
        pass
    for s, how in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
        try:
            s.shutdown(how)
        except OSError:
            pass


def serve(client, args, lock):
    head = b""
    while b"\r\n\r\n" not in head:
        piece = client.recv(4096)
        if not piece:
            return client.close()
        head += piece
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    method, target = (line.split(" ") + [""])[:2]
    with lock, open(args.log, "a") as log:
        log.write(json.dumps({"method": method, "target": target}) + "\n")
    if method != "CONNECT":
        client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return client.close()
    upstream = socket.create_connection(("127.0.0.1", args.to))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    rest = head.split(b"\r\n\r\n", 1)[1]
    if rest:
        upstream.sendall(rest)
    back = threading.Thread(target=relay, args=(upstream, client), daemon=True)
    back.start()
    relay(client, upstream)
    back.join()
    client.close()
    upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    ender = threading.Timer(args.lifetime, lambda: os._exit(0))
    ender.daemon = True
    ender.start()

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    lock = threading.Lock()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, args, lock), daemon=True).start()


if __name__ == "__main__":
    main()
