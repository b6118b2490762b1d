#!/usr/bin/env python3
"""A crowd without the token against the admin listener, while the operator asks for status.

Run by hand, loopback only:

    bench/admin/crowd.py [build/ci/bin/vexo-source-server] [options]

The program runs headless in a temporary application directory (its own --home). For each
crowd size of --counts (32, 64, 256), a crowd opens that many connections from --addresses
(16) loopback addresses, 127.0.0.2 onwards (127.0.0.<--first-address>; 1 is the operator's
own), and holds them: sending nothing (--kind empty) or half a request without a token
(--kind partial). Every connection the program closes is opened again at once, for
--seconds (10) per size. Meanwhile the operator, from 127.0.0.1,
asks for /api/status with the token --asks (10) times, each on a fresh connection with a
time limit of --timeout seconds (10). Printed per size: how many of the operator's requests
were answered, the median and the slowest answer, and how many crowd connections the program
closed. KEEP=1 keeps the directory and the program's log.
"""

import argparse
import os
import re
import selectors
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from vexo_harness import (Program, free_port, free_port_range,  # noqa: E402
                          remove_unless_kept, wait_for, write_config)

IP_BIND_ADDRESS_NO_PORT = 24
# Reopened connections per size at most, whatever the program does.
MAX_REOPENS = 2000000


def status_request(port, token):
    return ("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
            "Connection: close\r\n\r\n" % (port, token)).encode()


def ask(port, token, timeout):
    """Seconds until the whole status answer came, or None when it did not."""
    start = time.monotonic()
    deadline = start + timeout
    data = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(status_request(port, token))
            while time.monotonic() < deadline:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                head, separator, body = data.partition(b"\r\n\r\n")
                length = re.search(rb"(?im)^content-length: *([0-9]+)", head)
                if separator and length and len(body) >= int(length.group(1)):
                    break
    except OSError:
        return None
    if not data.startswith(b"HTTP/1.1 200") or b'"version"' not in data:
        return None
    return time.monotonic() - start


class Crowd:
    """Holds count connections from loopback addresses, opening again those that close."""

    def __init__(self, port, count, first_address, addresses, first_bytes):
        self.port = port
        self.first_address = first_address
        self.count = count
        self.addresses = addresses
        self.first_bytes = first_bytes
        self.closed_by_program = 0
        self.reopens = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open_one(self, selector, i):
        s = socket.socket()
        try:
            s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            s.bind(("127.0.0.%d" % (self.first_address + i % self.addresses), 0))
            s.settimeout(2)
            s.connect(("127.0.0.1", self.port))
            if self.first_bytes:
                s.sendall(self.first_bytes)
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ, i)
        except OSError:
            s.close()

    def run(self):
        selector = selectors.DefaultSelector()
        for i in range(self.count):
            self.open_one(selector, i)
        while not self.stop.is_set() and self.reopens < MAX_REOPENS:
            for key, _ in selector.select(timeout=0.05):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if data:
                    continue  # an answer (a refusal): the connection stays as it is
                selector.unregister(s)
                s.close()
                self.closed_by_program += 1
                self.reopens += 1
                self.open_one(selector, key.data)
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        selector.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary", nargs="?", default="build/ci/bin/vexo-source-server")
    parser.add_argument("--counts", default="32,64,256")
    parser.add_argument("--addresses", type=int, default=16)
    parser.add_argument("--first-address", type=int, default=2,
                        help="the crowd's first address is 127.0.0.<this>; 1 is the operator's")
    parser.add_argument("--kind", choices=("empty", "partial"), default="empty")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--asks", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=10)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="vexo-admin-crowd-")
    program = Program(os.path.abspath(args.binary), root)
    admin_port = free_port()
    write_config(program.path("config.ini"), MovieExts="mkv", httpport=free_port(),
                 port=free_port_range(11), adminPort=admin_port)
    program.start()
    try:
        token_path = program.path("admin.token")
        wait_for(lambda: os.path.exists(token_path) and os.path.getsize(token_path) > 0, 60,
                 "admin.token")
        with open(token_path, encoding="ascii") as f:
            token = f.read().strip()
        wait_for(lambda: ask(admin_port, token, 5) is not None, 60, "the admin listener")
        alone = [ask(admin_port, token, args.timeout) for _ in range(args.asks)]
        print("alone: %d of %d answered, median %.1f ms"
              % (sum(t is not None for t in alone), len(alone),
                 1000 * statistics.median(t for t in alone if t is not None)))
        partial = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % admin_port
        print("crowd of %s connections from %d address(es), %s s per size:"
              % (args.kind, args.addresses, args.seconds))
        for count in (int(c) for c in args.counts.split(",")):
            crowd = Crowd(admin_port, count, args.first_address, args.addresses,
                          partial if args.kind == "partial" else b"")
            crowd.thread.start()
            time.sleep(0.5)
            start = time.monotonic()
            times = []
            while len(times) < args.asks and time.monotonic() - start < args.seconds + 60:
                times.append(ask(admin_port, token, args.timeout))
                time.sleep(max(0.0, args.seconds / args.asks - (times[-1] or args.timeout)))
            crowd.stop.set()
            crowd.thread.join(30)
            answered = [t for t in times if t is not None]
            print("  %4d: %2d of %d answered, median %s, slowest %s; %d crowd connections "
                  "closed by the program%s"
                  % (count, len(answered), len(times),
                     "%.1f ms" % (1000 * statistics.median(answered)) if answered else "-",
                     "%.1f ms" % (1000 * max(answered)) if answered else "-",
                     crowd.closed_by_program,
                     " (the crowd stopped at its bound)" if crowd.reopens >= MAX_REOPENS else ""))
            # Let the program see the crowd gone before the next size.
            time.sleep(1)
    finally:
        program.stop()
        remove_unless_kept(root, "KEEP")


if __name__ == "__main__":
    sys.exit(main())
