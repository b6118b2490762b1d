"""Shared pieces of the Python suites that drive the built program from outside.

The program runs headless in an application directory of its own, with
VEXO_NETWORK=loopback, and talks only to 127.0.0.1. Second copies forward command lines
(--publish, --update, --remove, --export) to the running one.
"""

import atexit
import hashlib
import http.client
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, str):
        return bencode(value.encode())
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        out = b"d"
        for key in sorted(value, key=lambda k: k.encode() if isinstance(k, str) else k):
            out += bencode(key) + bencode(value[key])
        return out + b"e"
    raise TypeError(value)


# Ports handed to the program come from below the kernel's ephemeral range, so that no
# outgoing connection of a test running alongside (a scrape, a peer, a browser) can take
# one between the pick and the program's bind, and each pick is reserved in a directory
# shared by every test of the run, so that two tests never pick the same port.
_PORT_DIRECTORY = os.path.join(tempfile.gettempdir(), "vexo-test-ports")
_PORTS_RESERVED = []


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def _pickable_range():
    low, high = _ephemeral_range()
    if low - 1 - 20000 >= 2000:
        return 20000, low - 1
    return max(high + 1, 10000), 65535


def _release_reserved():
    for path in _PORTS_RESERVED:
        try:
            os.unlink(path)
        except OSError:
            pass


def _reserve(port):
    os.makedirs(_PORT_DIRECTORY, mode=0o1777, exist_ok=True)
    path = os.path.join(_PORT_DIRECTORY, str(port))
    for _ in range(2):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            try:
                with open(path) as f:
                    owner = int(f.read().strip() or "0")
            except (OSError, ValueError):
                return False
            if owner == os.getpid():
                return False
            try:
                if owner:
                    os.kill(owner, 0)
                    return False
            except ProcessLookupError:
                pass
            except PermissionError:
                return False
            try:
                os.unlink(path)
            except OSError:
                return False
            continue
        with os.fdopen(fd, "w") as f:
            f.write(str(os.getpid()))
        if not _PORTS_RESERVED:
            atexit.register(_release_reserved)
        _PORTS_RESERVED.append(path)
        return True
    return False


def _bindable(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True


def free_port_range(width):
    """A port p such that p .. p + width - 1 are free right now (TCP and UDP) and are
    reserved for this test."""
    low, high = _pickable_range()
    for _ in range(500):
        base = random.randint(low, high - width + 1)
        if all(_bindable(port) for port in range(base, base + width)) and \
                all(_reserve(port) for port in range(base, base + width)):
            return base
    raise RuntimeError("no free port range")


def free_port():
    return free_port_range(1)


def wait_for(condition, timeout, what, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def sha1_file(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def remove_unless_kept(root, variable):
    """Removes a run's directory, unless the environment variable is set (for a look at
    what the run left behind)."""
    if os.environ.get(variable):
        print("kept", root, file=sys.stderr)
    else:
        shutil.rmtree(root, ignore_errors=True)


def write_movies(directory, sizes):
    """Writes random files of the given sizes ({relative path: bytes}) below directory;
    returns {path: content}."""
    content = {}
    for name, size in sizes.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        content[path] = data
    return content


def write_config(path, **values):
    """Writes config.ini with the given top-level keys, in the form the program reads."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("[General]\n")
        for key, value in values.items():
            f.write("%s=%s\n" % (key, value))


class Steps(unittest.TestCase):
    """Numbered steps that unittest runs in name order against one shared set-up: once a
    step fails the later ones are skipped, and show_output() tells what the programs
    wrote."""

    failed = False

    def setUp(self):
        if type(self).failed:
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            type(self).failed = True
            self.show_output()
        return outcome

    def show_output(self):
        pass


class Fixture:
    """Serves /config.xml (remote configuration) and /announce (compact tracker)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.peers = {}  # info-hash bytes -> {(ip, port): peer_id}
        self.announces = {}  # info-hash bytes -> count
        self.config_fetches = 0
        fixture = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path == "/config.xml":
                    body = fixture.config_document()
                    with fixture.lock:
                        fixture.config_fetches += 1
                    self.answer(200, body, "text/xml")
                elif parsed.path == "/announce":
                    self.answer(200, fixture.announce(parsed.query, self.client_address[0]),
                                "text/plain")
                else:
                    self.answer(404, b"not found", "text/plain")

            def answer(self, code, body, kind):
                try:
                    self.send_response(code)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # a client that went away (an announce cut short at shutdown)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.tracker_url = "http://127.0.0.1:%d/announce" % self.port
        self.config_url = "http://127.0.0.1:%d/config.xml" % self.port
        # What the configuration document announces; a test changes it to make the program
        # cache a new document.
        self.tracker_list = self.tracker_url
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def config_document(self):
        return (
            '<?xml version="1.0" encoding="UTF-8"?>\n<content>\n'
            " <trackerlist>%s</trackerlist>\n"
            ' <appupdate version="1.2.1"></appupdate>\n</content>\n' % self.tracker_list
        ).encode()

    def announce(self, query, ip):
        fields = {}
        for part in query.split("&"):
            if "=" in part:
                key, value = part.split("=", 1)
                fields[key] = urllib.parse.unquote_to_bytes(value)
        info_hash = fields.get("info_hash", b"")
        if len(info_hash) != 20 or "port" not in fields:
            return bencode({"failure reason": "bad announce"})
        port = int(fields["port"])
        me = (ip, port)
        with self.lock:
            swarm = self.peers.setdefault(info_hash, {})
            if fields.get("event") == b"stopped":
                swarm.pop(me, None)
            else:
                swarm[me] = fields.get("peer_id", b"")
            self.announces[info_hash] = self.announces.get(info_hash, 0) + 1
            others = [p for p in swarm if p != me]
        compact = b"".join(socket.inet_aton(a) + p.to_bytes(2, "big") for a, p in others)
        return bencode({"interval": 30, "min interval": 5, "peers": compact})

    def announce_count(self, info_hash):
        with self.lock:
            return self.announces.get(info_hash, 0)

    def swarm(self, info_hash):
        with self.lock:
            return dict(self.peers.get(info_hash, {}))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Program:
    """The program under test in its application directory.

    root holds the run's files; the application directory and the user's home go below it
    unless home_dir / user_home name other places (a small file system, say).
    """

    def __init__(self, binary, root, home_dir=None, user_home=None):
        self.binary = binary
        self.root = root
        self.home_dir = home_dir or os.path.join(root, "app")
        self.user_home = user_home or os.path.join(root, "user")
        os.makedirs(self.home_dir, exist_ok=True)
        os.makedirs(self.user_home, exist_ok=True)
        self.proc = None
        self.stderr = None
        self.run_count = 0
        # A headless copy needs neither a display nor a Qt platform plugin: none is given.
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(
            VEXO_NETWORK="loopback",
            VEXO_NO_EDITOR="1",
            VEXO_HOME=self.home_dir,
            HOME=self.user_home,
            XDG_CONFIG_HOME=os.path.join(self.user_home, ".config"),
            XDG_DATA_HOME=os.path.join(self.user_home, ".local", "share"),
            XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
            LANG="C.UTF-8",
            LC_ALL="C.UTF-8",
        )
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    def path(self, *parts):
        return os.path.join(self.home_dir, *parts)

    def log_path(self, run=None):
        return os.path.join(self.root, "stderr-%d.log" % (run or self.run_count))

    def start(self, *args):
        assert self.proc is None
        self.run_count += 1
        self.stderr = open(self.log_path(), "wb")
        self.proc = subprocess.Popen(
            [self.binary, "--headless", "--home", self.home_dir, *args],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=self.stderr,
            stderr=subprocess.STDOUT,
        )

    def second_copy(self, *args, timeout=60):
        """Hands a command line to the running copy; the second copy ends by itself."""
        result = subprocess.run(
            [self.binary, "--headless", "--home", self.home_dir, *args],
            env=self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=timeout,
        )
        return result.returncode

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def _forget(self):
        self.proc = None
        self.stderr.close()

    def stop(self, timeout=90):
        """SIGTERM; returns the exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=30)
            code = "killed after SIGTERM timeout"
        self._forget()
        return code

    def kill(self):
        """SIGKILL, as a crash or a power cut would end the program; waits for the end."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        code = self.proc.wait(timeout=30)
        self._forget()
        return code

    def log_text(self, run=None):
        try:
            with open(self.log_path(run), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_tail(self, all_of_it=False):
        text = self.log_text()
        return text if all_of_it else text[-6000:]

    def http_answers(self, http_port):
        """Whether the program's HTTP server answers a request (any answer)."""
        try:
            with socket.create_connection(("127.0.0.1", http_port), timeout=5) as s:
                s.sendall(b"GET / HTTP/1.1\r\n\r\n")
                return s.recv(64).startswith(b"HTTP/1.1 ")
        except OSError:
            return False


def curl(url, range_header=None, extra=()):
    """Returns (raw header text, body bytes) of one GET done by curl."""
    with tempfile.TemporaryDirectory() as tmp:
        header_path = os.path.join(tmp, "h")
        body_path = os.path.join(tmp, "b")
        command = ["curl", "-sS", "--noproxy", "*", "--max-time", "60", "-D", header_path,
                   "-o", body_path, *extra]
        if range_header:
            command += ["-H", "Range: " + range_header]
        command.append(url)
        subprocess.run(command, check=True, timeout=90, capture_output=True)
        with open(header_path, "rb") as f:
            header = f.read().decode("latin-1")
        body = b""
        if os.path.exists(body_path):
            with open(body_path, "rb") as f:
                body = f.read()
        return header, body


def http_request(port, method, path, body=None, headers=None, timeout=30):
    """One request on 127.0.0.1 without curl: (status code, body bytes); (None, b"") when
    the connection fails."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    except (OSError, http.client.HTTPException):
        return None, b""
    finally:
        connection.close()


def http_get(port, path, range_header=None, timeout=30):
    """One GET on 127.0.0.1 without curl: (status code, body bytes); (None, b"") when the
    connection fails."""
    return http_request(port, "GET", path, headers={"Range": range_header} if range_header
                        else None, timeout=timeout)


class TruncatedModelState(ValueError):
    pass


def read_model_state(data):
    """Parses "model.state" (QDataStream, Qt 4.8 layout, big-endian): a list of
    (key, dirPath, directories, movie files). Raises TruncatedModelState unless the bytes
    hold exactly the records the count announces."""
    offset = 0

    def take(size):
        nonlocal offset
        if offset + size > len(data):
            raise TruncatedModelState("ends at byte %d inside a field" % len(data))
        chunk = data[offset:offset + size]
        offset += size
        return chunk

    def string():
        (length,) = struct.unpack(">I", take(4))
        if length == 0xFFFFFFFF:
            return None
        if length % 2:
            raise TruncatedModelState("odd string length %d" % length)
        return take(length).decode("utf-16-be")

    def string_list():
        (count,) = struct.unpack(">I", take(4))
        return [string() for _ in range(count)]

    (count,) = struct.unpack(">i", take(4))
    records = []
    for _ in range(count):
        records.append((string(), string(), string_list(), string_list()))
    if offset != len(data):
        raise TruncatedModelState("%d bytes after the last record" % (len(data) - offset))
    return records
