#!/usr/bin/env python3
"""A crowd that trickles half-finished requests at the real program while a player downloads.

Run by hand, loopback only:

    bench/http/attack.py [build/ci/bin/vexo-source-server] [options]

The program runs headless in a temporary application directory, with an open-file limit
of --nofile (soft and hard, as `ulimit -n` sets it; 1024 by default), and publishes one
random movie. Then, from a process of its own, a crowd opens --connections connections
(1500) from --addresses loopback addresses (127.0.0.10 onwards; 1 is a single client),
sends half a request header on each and one more header byte every second on every one of
them, opening again any connection the program closes. After --settle seconds (5) a player
from 127.0.0.2 downloads the movie. Printed: the player's time to the first byte and to the
end with and without the crowd, whether the bytes are right, the program's resident memory
and open descriptors before and during the attack, the memory each held connection costs,
and the program's refusal lines. KEEP=1 keeps the directory and the program's log.
"""

import argparse
import hashlib
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from vexo_harness import free_port, wait_for  # noqa: E402

HALF_REQUEST = b"GET /%s/movie.mkv HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: "


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def get(port, path, source="127.0.0.2", timeout=60):
    """Downloads path; returns (seconds to the first byte, seconds in all, header, body)."""
    start = time.monotonic()
    first = None
    chunks = []
    with socket.socket() as s:
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
        while True:
            try:
                chunk = s.recv(1 << 20)
            except socket.timeout:
                break
            if not chunk:
                break
            if first is None:
                first = time.monotonic() - start
            chunks.append(chunk)
    data = b"".join(chunks)
    end = data.find(b"\r\n\r\n")
    header, body = (data[:end + 4], data[end + 4:]) if end >= 0 else (data, b"")
    return first, time.monotonic() - start, header, body


def crowd(port, torrent, connections, addresses, ready):
    """The crowd's process: runs until killed."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    half = HALF_REQUEST % torrent.encode()
    sockets = [None] * connections

    def open_one(i):
        if sockets[i] is not None:
            sockets[i].close()
            sockets[i] = None
        s = socket.socket()
        try:
            s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
            s.bind(("127.0.0.%d" % (10 + i % addresses), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(half)
            s.setblocking(False)
            sockets[i] = s
        except OSError:
            s.close()

    for i in range(connections):
        open_one(i)
    os.write(ready, b"x")
    while True:
        time.sleep(1)
        for i in range(connections):
            s = sockets[i]
            try:
                if s is None or s.recv(1) == b"":
                    open_one(i)
                    continue
            except BlockingIOError:
                pass
            except OSError:
                open_one(i)
                continue
            try:
                s.send(b"a")
            except OSError:
                open_one(i)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary", nargs="?", default="build/ci/bin/vexo-source-server")
    parser.add_argument("--connections", type=int, default=1500)
    parser.add_argument("--addresses", type=int, default=1)
    parser.add_argument("--nofile", type=int, default=1024)
    parser.add_argument("--size", type=int, default=256, help="movie size in MiB")
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--config", action="append", default=[],
                        help="extra config.ini line, e.g. httpMaxConnections=2000")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="vexo-http-attack-")
    home = os.path.join(root, "app")
    movies = os.path.join(root, "movies")
    os.makedirs(home)
    os.makedirs(movies)
    movie = os.path.join(movies, "movie.mkv")
    with open(movie, "wb") as f:
        for _ in range(args.size):
            f.write(os.urandom(1 << 20))
    with open(movie, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    port = free_port()
    with open(os.path.join(home, "config.ini"), "w") as f:
        f.write("[General]\nMovieExts=mkv\nhttpport=%d\nport=%d\nHttpAddress=127.0.0.1\n"
                % (port, free_port()))
        for line in args.config:
            f.write(line + "\n")

    env = dict(os.environ, VEXO_NETWORK="loopback", QT_QPA_PLATFORM="offscreen",
               VEXO_NO_EDITOR="1", HOME=root, XDG_RUNTIME_DIR=root)
    limit = (args.nofile, args.nofile)
    log = open(os.path.join(root, "program.log"), "wb")
    program = subprocess.Popen(
        [os.path.abspath(args.binary), "--headless", "--home", home, "--publish", movies],
        env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limit))
    crowd_pid = None
    try:
        metadata = os.path.join(home, "metadata")

        def published():
            names = os.listdir(metadata) if os.path.isdir(metadata) else []
            hashes = [n[:-len(".torrent")] for n in names if n.endswith(".torrent")]
            return hashes[0] if hashes else None

        torrent = wait_for(published, 300, "the movie to be published")
        path = "/%s/movie.mkv" % torrent
        wait_for(lambda: get(port, "/%s/TORRENT" % torrent)[2].startswith(b"HTTP/1.1 200"),
                 120, "the program to serve the torrent")

        first, total, header, body = get(port, path)
        print("without the crowd: first byte %.3f s, whole %d MiB in %.2f s, bytes %s"
              % (first, args.size, total,
                 "right" if hashlib.sha256(body).hexdigest() == digest else "WRONG"))
        rss_before = status_kib(program.pid, "VmRSS")
        fds_before = descriptors(program.pid)

        ready_read, ready_write = os.pipe()
        crowd_pid = os.fork()
        if crowd_pid == 0:
            os.close(ready_read)
            try:
                crowd(port, torrent, args.connections, args.addresses, ready_write)
            finally:
                os._exit(0)
        os.close(ready_write)
        os.read(ready_read, 1)
        time.sleep(args.settle)
        rss_during = status_kib(program.pid, "VmRSS")
        fds_during = descriptors(program.pid)

        first, total, header, body = get(port, path)
        right = header.startswith(b"HTTP/1.1 200 OK") and \
            hashlib.sha256(body).hexdigest() == digest
        rss_peak = max(rss_during, status_kib(program.pid, "VmRSS"))
        print("%d trickling connections from %d address(es), open-file limit %d:"
              % (args.connections, args.addresses, args.nofile))
        print("  player: first byte %s, %d of %d bytes in %.2f s, bytes %s"
              % ("after %.3f s" % first if first is not None else "never",
                 len(body), args.size << 20, total, "right" if right else "WRONG"))
        held = fds_during - fds_before
        print("  program: resident %d KiB before, %d KiB during (peak %d KiB); descriptors "
              "%d before, %d during" % (rss_before, rss_during, rss_peak, fds_before,
                                        fds_during))
        if held > 0:
            print("  memory per held connection: %.1f KiB (%d connections held)"
                  % ((rss_during - rss_before) / held, held))
    finally:
        if crowd_pid:
            os.kill(crowd_pid, signal.SIGKILL)
            os.waitpid(crowd_pid, 0)
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=120)
        except subprocess.TimeoutExpired:
            program.kill()
        log.close()
        with open(os.path.join(root, "program.log"), "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        wanted = ("Open file limit", "Http server")
        shown = [line for line in lines if any(w in line for w in wanted)]
        print("program log (%d lines, %d about the HTTP server):" % (len(lines), len(shown)))
        for line in shown[:12]:
            print("  " + line)
        if len(shown) > 12:
            print("  ...")
        if os.environ.get("KEEP"):
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
