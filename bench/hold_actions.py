"""Sends step actions that ask a model service which never answers, and holds
their connections open until it is stopped (SIGTERM or SIGINT).

usage: hold_actions.py <server-port> <model-port> <count> <id-prefix> <workshops>

Action i goes to step 0 of workshop <id-prefix><1 + i mod (workshops - 1), as
two hexadecimal digits>, so workshop 00 is never touched. Prints "sent <count>"
once every request is written. Only 127.0.0.1 is addressed.
"""
import json
import signal
import socket
import sys


def main() -> int:
    port, model_port, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    prefix, workshops = sys.argv[4], int(sys.argv[5])
    body = json.dumps({"action": "regenerate_candidates",
                       "engine": {"model": "bench-model", "port": model_port}}).encode()
    held = []
    for i in range(count):
        workshop = f"{prefix}{1 + i % (workshops - 1):02x}"
        head = (f"POST /api/workshops/{workshop}/steps/0/action HTTP/1.1\r\n"
                f"Host: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        connection = socket.create_connection(("127.0.0.1", port), timeout=30)
        connection.sendall(head + body)
        held.append(connection)
    print(f"sent {count}", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
