#!/usr/bin/env python3
"""Full disk: the built program on a small file system that the test fills up.

Usage: full_disk_test.py PATH-TO-vexo-source-server [unittest options]

The application directory and the user's home (where the links file goes) live on a tmpfs
of a few MiB, mounted by the test in a private mount namespace of its own, so the mount
goes away with the test whatever happens. As root the namespace is made directly; otherwise
through a user namespace where the system allows one. Where neither works the test is
skipped with a message (exit code 77).

With the file system full, saving "model.state", creating torrents, exporting links and the
resume data and session state written at shutdown must each fail with a log line, leave the
previous files exactly as they were and leave no temporary files behind; the program keeps
serving its published movies over HTTP and shuts down normally. Once space is back, a
restart brings everything back and publishing works again.
"""

import errno
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# The shared module is imported from the source tree, which stays free of byte code.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vexo_harness as vh  # noqa: E402

import libtorrent as lt  # noqa: E402

SKIP = 77
INNER = "VEXO_FULL_DISK_INNER"
SMALL_FS_SIZE = "16m"
LINKS_FILE = "R2EZoziv.txt"
BINARY = None
ROOT = None  # the run's directory; the small file system is mounted on ROOT/small
FILES_A = {"first.mkv": 1024 * 1024 + 17, "sub/second.avi": 700 * 1024 + 3}
FILES_B = {"third.mkv": 300 * 1024 + 5, "fourth.mp4": 200 * 1024 + 9}


def fill(directory):
    """Writes filler files until the file system refuses another byte."""
    index = 0
    for chunk in (1 << 20, 1 << 16, 1 << 12, 1 << 9, 1):
        block = b"\0" * chunk
        while True:
            index += 1
            path = os.path.join(directory, "filler-%d" % index)
            try:
                with open(path, "wb") as f:
                    while True:
                        f.write(block)
                        f.flush()
            except OSError as e:
                if e.errno not in (errno.ENOSPC, errno.EDQUOT):
                    raise
            if os.path.getsize(path) == 0:
                os.remove(path)
                break


def snapshot(top, leave_out):
    """{relative path: bytes} of every file below top, except the names in leave_out."""
    files = {}
    for base, _, names in os.walk(top):
        for name in names:
            path = os.path.join(base, name)
            if name in leave_out or path in leave_out:
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = f.read()
    return files


class FullDisk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = ROOT
        cls.small = os.path.join(cls.root, "small")
        cls.program = vh.Program(BINARY, cls.root, home_dir=os.path.join(cls.small, "app"),
                                 user_home=os.path.join(cls.small, "user"))
        cls.http_port = vh.free_port()
        # Every start caches the remote configuration in config.ini.
        cls.fixture = vh.Fixture()
        vh.write_config(cls.program.path("config.ini"), MovieExts="mkv,avi,mp4",
                        httpport=cls.http_port, port=vh.free_port_range(11),
                        HttpAddress="127.0.0.1", useWhat=0, PieceSize=64,
                        downloadDir=os.path.join(cls.root, "downloads"),
                        RemoteConfigUrl=cls.fixture.config_url)
        cls.dir_a = os.path.join(cls.root, "movies A")
        cls.dir_b = os.path.join(cls.root, "movies B")
        cls.content = vh.write_movies(cls.dir_a, FILES_A)
        cls.content.update(vh.write_movies(cls.dir_b, FILES_B))
        cls.fillers = os.path.join(cls.small, "fillers")

    @classmethod
    def tearDownClass(cls):
        if cls.program.running():
            cls.program.kill()
        cls.fixture.close()

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            sys.stderr.write("---- program output (tail) ----\n%s\n" % self.program.log_tail())
        return outcome

    # helpers ---------------------------------------------------------------------------

    def movies(self, directory):
        return sorted(m for m in self.content if m.startswith(directory + os.sep))

    def links_path(self):
        for path in (os.path.join(self.program.user_home, "Desktop", LINKS_FILE),
                     os.path.join(self.program.user_home, LINKS_FILE)):
            if os.path.exists(path):
                return path
        return None

    def start(self):
        self.program.start()
        vh.wait_for(lambda: self.program.http_answers(self.http_port) or
                    not self.program.running(), 60, "the HTTP server")
        self.assertTrue(self.program.running(), self.program.log_tail())

    def torrent_of(self, movie):
        """The parsed .torrent the program made for movie, or None."""
        top = self.program.path("torrents")
        for base, _, names in os.walk(top):
            for name in names:
                try:
                    info = lt.torrent_info(os.path.join(base, name))
                except RuntimeError:
                    continue
                if info.name() == os.path.basename(movie):
                    return info
        return None

    def wait_served(self, movies, timeout=120):
        def served():
            for movie in movies:
                info = self.torrent_of(movie)
                if info is None:
                    return False
                status, body = vh.http_get(self.http_port, "/%s/TORRENT" % info.info_hash())
                if status != 200:
                    return False
            return True

        vh.wait_for(served, timeout, "the HTTP server to serve %s" % movies, 0.3)

    def check_serving(self, movies):
        for movie in movies:
            with self.subTest(movie=movie):
                info = self.torrent_of(movie)
                self.assertIsNotNone(info)
                path = "/%s/%s" % (str(info.info_hash()).upper(), os.path.basename(movie))
                status, body = vh.http_get(self.http_port, path.replace(" ", "%20"))
                self.assertEqual(status, 200)
                self.assertTrue(body == self.content[movie])
                status, body = vh.http_get(self.http_port, path.replace(" ", "%20"),
                                           "bytes=100-199")
                self.assertEqual((status, body), (206, self.content[movie][100:200]))

    def warned(self, *parts):
        """Whether the program logged a warning that names all of parts."""
        return any(" warning " in line and all(p in line for p in parts)
                   for line in self.program.log_text().splitlines())

    def wait_warned(self, *parts):
        vh.wait_for(lambda: self.warned(*parts) or not self.program.running(), 60,
                    "a warning naming %s" % (parts,))
        self.assertTrue(self.program.running(), self.program.log_tail())

    def assert_unchanged(self, before, leave_out):
        after = snapshot(self.small, leave_out)
        self.assertEqual(sorted(after), sorted(before), "files came or went")
        for name, data in before.items():
            with self.subTest(file=name):
                self.assertTrue(after[name] == data, "%s changed" % name)

    def state_keys(self):
        with open(self.program.path("metadata", "model.state"), "rb") as f:
            return [record[0] for record in vh.read_model_state(f.read())]

    # the test --------------------------------------------------------------------------

    def test_full_disk(self):
        movies_a, movies_b = self.movies(self.dir_a), self.movies(self.dir_b)

        # Publish A, export its links and end cleanly, so that every kind of file exists.
        self.start()
        self.assertEqual(self.program.second_copy("--publish", self.dir_a), 0)
        self.wait_served(movies_a)
        self.assertEqual(self.program.second_copy("--export", "http"), 0)
        vh.wait_for(self.links_path, 30, "the links file")
        self.assertEqual(self.program.stop(), 0)
        self.start()
        self.wait_served(movies_a)

        log_name = "vexo-source-server.log"
        before = snapshot(self.small, {log_name})
        names = set(before)
        for wanted in ("metadata/model.state", "metadata/.ses_state", "config.ini"):
            self.assertIn(os.path.join("app", wanted), names)
        self.assertEqual(len([n for n in names if n.endswith(".resume")]), len(movies_a))
        links = os.path.relpath(self.links_path(), self.small)
        self.assertTrue(before[links])

        os.makedirs(self.fillers)
        fill(self.fillers)
        with self.assertRaises(OSError, msg="the small file system is not full"):
            with open(os.path.join(self.small, "probe"), "wb") as f:
                f.write(b"x")
                f.flush()
                os.fsync(f.fileno())

        # Publishing B: "model.state" cannot be saved and no torrent can be written.
        self.assertEqual(self.program.second_copy("--publish", self.dir_b), 0)
        self.wait_warned("model.state")
        for movie in movies_b:
            self.wait_warned(os.path.basename(movie) + ".torrent")
        # Updating A saves the state again; exporting rewrites the links file, cannot, and
        # the copy that asked for it is told so.
        self.assertEqual(self.program.second_copy("--update", self.dir_a), 0)
        self.assertEqual(self.program.second_copy("--export", "magnet"), 1)
        self.wait_warned(LINKS_FILE)
        self.check_serving(movies_a)
        os.remove(os.path.join(self.small, "probe"))

        # Shutdown writes the session state, and cannot. A's torrents only served over HTTP
        # since they were loaded: their resume data did not change, so it is not written
        # again (and the files on disk stay as they were, below).
        started = time.monotonic()
        self.assertEqual(self.program.stop(), 0)
        self.assertLess(time.monotonic() - started, 60)
        self.assertTrue(self.warned(".ses_state"), "no warning about the session state")
        for info in (self.torrent_of(m) for m in movies_a):
            self.assertFalse(self.warned(str(info.info_hash()) + ".resume"),
                             "unchanged resume data of %s was written again" % info.name())
        leave_out = {log_name} | {os.path.join(self.fillers, n) for n in os.listdir(self.fillers)}
        self.assert_unchanged(before, leave_out)

        # Started on the full disk, the program serves what it had saved; the settings file,
        # which a changed remote configuration changes, cannot be written and says so.
        self.fixture.tracker_list = self.fixture.tracker_url + "?changed=1"
        self.start()
        self.wait_served(movies_a)
        self.check_serving(movies_a)
        vh.wait_for(lambda: "ApplicationUpdate::writeXml()" in self.program.log_text(), 60,
                    "the remote configuration to be cached")
        self.assertEqual(self.program.stop(), 0)
        self.assertTrue(self.warned("config.ini"), "no warning about the settings file")
        self.assert_unchanged(before, leave_out)

        # Space again: A comes back as it was saved, and B can be published now.
        shutil.rmtree(self.fillers)
        self.start()
        self.wait_served(movies_a)
        self.check_serving(movies_a)
        self.assertEqual(self.state_keys(), [self.dir_a.lower()])
        self.assertEqual(self.program.second_copy("--publish", self.dir_b), 0)
        self.wait_served(movies_b)
        self.check_serving(movies_a + movies_b)
        self.assertEqual(self.state_keys(), [self.dir_a.lower(), self.dir_b.lower()])
        self.assertEqual(self.program.stop(), 0)


def run_in_private_mount_namespace():
    """Runs this file again in a mount namespace of its own; returns its exit code, or None
    when no such namespace can be made here."""
    ways = [["unshare", "--mount", "--propagation", "private"],
            ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]]
    if os.geteuid() != 0:
        ways.reverse()
    reasons = []
    for way in ways:
        with tempfile.TemporaryDirectory() as marker_dir:
            marker = os.path.join(marker_dir, "inside")
            env = dict(os.environ, **{INNER: marker})
            try:
                result = subprocess.run(way + [sys.executable, os.path.abspath(__file__)] +
                                        sys.argv[1:], env=env, stderr=subprocess.PIPE)
            except OSError as e:
                reasons.append(str(e))
                continue
            if os.path.exists(marker):
                sys.stderr.write(result.stderr.decode("utf-8", "replace"))
                return result.returncode
            reasons.append(result.stderr.decode("utf-8", "replace").strip())
    print("SKIP: no private mount namespace for the small file system: %s"
          % "; ".join(reasons), file=sys.stderr)
    return None


def main():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: full_disk_test.py PATH-TO-vexo-source-server [unittest options]")
    if INNER not in os.environ:
        code = run_in_private_mount_namespace()
        sys.exit(SKIP if code is None else code)
    with open(os.environ[INNER], "w"):
        pass
    BINARY = os.path.abspath(sys.argv.pop(1))
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="vexo-full-disk-")
    small = os.path.join(ROOT, "small")
    os.makedirs(small)
    try:
        mount = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % SMALL_FS_SIZE, "vexo-small",
             small], capture_output=True, text=True)
        if mount.returncode != 0:
            print("SKIP: cannot mount a small tmpfs: %s" % mount.stderr.strip(), file=sys.stderr)
            sys.exit(SKIP)
        try:
            unittest.main(verbosity=2)
        finally:
            subprocess.run(["umount", "-l", small], capture_output=True)
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)


if __name__ == "__main__":
    main()
