#!/usr/bin/env python3
"""A crowd that trickles half-finished requests, or never reads its answers, at the real program while a player downloads.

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

With --non-reading the crowd sends a whole request for the movie on every connection,
with a receive buffer of --rcvbuf bytes (4096), and never reads a byte of the answer; it
opens again any connection the program closes and replaces each one after --reconnect
seconds (12). For --duration seconds (60) the player from 127.0.0.2 asks for the movie
every --player-interval seconds (5). Printed: how many of the player's attempts were
refused (no byte), its slowest time to the first byte, whether every download it got was
whole and right, and the program's resident memory idle, at its peak during the crowd and
--after seconds (10) after the crowd has gone.
"""

import argparse
import hashlib
import os
import resource
import select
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


def non_reading_crowd(port, torrent, connections, addresses, rcvbuf, reconnect, ready):
    """The crowd's process: asks for the movie on every connection and never reads."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    request = b"GET /%s/movie.mkv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % torrent.encode()
    sockets = [None] * connections
    opened = [0.0] * connections
    poller = select.poll()
    by_fd = {}

    def open_one(i):
        old = sockets[i]
        if old is not None:
            poller.unregister(old)
            del by_fd[old.fileno()]
            old.close()
            sockets[i] = None
        s = socket.socket()
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
            s.bind(("127.0.0.%d" % (10 + i % addresses), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            s.setblocking(False)
        except OSError:
            s.close()
            return
        sockets[i] = s
        opened[i] = time.monotonic()
        by_fd[s.fileno()] = i
        poller.register(s, select.POLLRDHUP | select.POLLERR | select.POLLHUP)

    for i in range(connections):
        open_one(i)
    os.write(ready, b"x")
    while True:
        time.sleep(1)
        # The program closing a connection shows as the end of the stream, which the crowd
        # sees without reading what came before it.
        for fd, _ in poller.poll(0):
            open_one(by_fd[fd])
        now = time.monotonic()
        for i in range(connections):
            if sockets[i] is None or now - opened[i] >= reconnect:
                open_one(i)


def start_crowd(run):
    """Runs run(ready_fd) in a process of its own; returns its pid once it is ready."""
    ready_read, ready_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_read)
        try:
            run(ready_write)
        finally:
            os._exit(0)
    os.close(ready_write)
    os.read(ready_read, 1)
    os.close(ready_read)
    return pid


def non_reading_attack(args, program, port, torrent, digest):
    path = "/%s/movie.mkv" % torrent
    rss_idle = status_kib(program.pid, "VmRSS")
    fds_idle = descriptors(program.pid)
    crowd_pid = start_crowd(lambda ready: non_reading_crowd(
        port, torrent, args.connections, args.addresses, args.rcvbuf, args.reconnect, ready))
    try:
        time.sleep(args.settle)
        attempts = refused = wrong = 0
        slowest = 0.0
        rss_peak = status_kib(program.pid, "VmRSS")
        fds_peak = descriptors(program.pid)
        end = time.monotonic() + args.duration
        while time.monotonic() < end:
            started = time.monotonic()
            attempts += 1
            try:
                first, total, header, body = get(port, path, timeout=10)
            except OSError:
                first, header, body = None, b"", b""
            if first is None:
                refused += 1
            else:
                slowest = max(slowest, first)
                if not header.startswith(b"HTTP/1.1 200 OK") or \
                        hashlib.sha256(body).hexdigest() != digest:
                    wrong += 1
            rss_peak = max(rss_peak, status_kib(program.pid, "VmRSS"))
            fds_peak = max(fds_peak, descriptors(program.pid))
            while time.monotonic() < started + args.player_interval:
                time.sleep(0.2)
                rss_peak = max(rss_peak, status_kib(program.pid, "VmRSS"))
    finally:
        os.kill(crowd_pid, signal.SIGKILL)
        os.waitpid(crowd_pid, 0)
    time.sleep(args.after)
    rss_after = status_kib(program.pid, "VmRSS")
    fds_after = descriptors(program.pid)
    print("%d non-reading connections from %d address(es) (receive buffer %d bytes, replaced "
          "every %g s), open-file limit %d, %g s:"
          % (args.connections, args.addresses, args.rcvbuf, args.reconnect, args.nofile,
             args.duration))
    print("  player: refused %d of %d attempts, slowest first byte %.3f s, downloads %s"
          % (refused, attempts, slowest,
             "all whole and right" if wrong == 0 else "%d WRONG" % wrong))
    print("  program: resident %d KiB idle, %d KiB peak during the crowd, %d KiB %g s after it; "
          "descriptors %d idle, %d peak, %d after" % (rss_idle, rss_peak, rss_after, args.after,
                                                      fds_idle, fds_peak, fds_after))
    print("  bound for the peak (2 x idle + 64 MiB): %d KiB, %s"
          % (2 * rss_idle + 65536, "kept" if rss_peak < 2 * rss_idle + 65536 else "EXCEEDED"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary", nargs="?", default="build/ci/bin/vexo-source-server")
    parser.add_argument("--connections", type=int, default=1500)
    parser.add_argument("--addresses", type=int, default=1)
    parser.add_argument("--nofile", type=int, default=1024)
    parser.add_argument("--size", type=int, default=256, help="movie size in MiB")
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--non-reading", action="store_true",
                        help="a crowd that asks for the movie and never reads the answer")
    parser.add_argument("--rcvbuf", type=int, default=4096)
    parser.add_argument("--reconnect", type=float, default=12)
    parser.add_argument("--duration", type=float, default=60)
    parser.add_argument("--player-interval", type=float, default=5)
    parser.add_argument("--after", type=float, default=10)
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
        if args.non_reading:
            non_reading_attack(args, program, port, torrent, digest)
            return 0
        rss_before = status_kib(program.pid, "VmRSS")
        fds_before = descriptors(program.pid)

        crowd_pid = start_crowd(
            lambda ready: crowd(port, torrent, args.connections, args.addresses, ready))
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
