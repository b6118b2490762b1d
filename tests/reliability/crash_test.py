#!/usr/bin/env python3
"""Crash safety: the built program killed with SIGKILL at random moments.

Usage: crash_test.py PATH-TO-vexo-source-server [unittest options]

The program runs headless (loopback only) while second copies hand it --publish, --update
and --remove for a pool of small movie directories, and the test changes those directories
between updates. At random moments it is killed: while starting and loading, while
publishing and hashing, right after a command, and part-way through the shutdown that a
SIGTERM began. Sometimes it is allowed to finish its shutdown, so that resume data and the
session state exist to be caught half-written. After every kill:

- "model.state", config.ini, every resume file and ".ses_state" are whole;
- no directory that a save had already recorded, and that was not removed since, is lost;
- every .torrent file that parses describes its movie (piece hashes against the content);
- after the restart every directory of "model.state" is published again: each of its
  movies is served over HTTP with the right metainfo, and no other directory is.

The run is bounded by VEXO_CRASH_SECONDS (150 by default); VEXO_CRASH_SEED repeats a run
and VEXO_CRASH_KEEP=1 keeps its files.
"""

import configparser
import hashlib
import os
import random
import re
import signal
import sys
import tempfile
import time
import unittest

# The shared module is imported from the source tree, which stays free of byte code.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vexo_harness as vh  # noqa: E402

import libtorrent as lt  # noqa: E402

BINARY = None
EXTENSIONS = ("mkv", "avi", "mp4")
DIRECTORY_POOL = 5
PIECE_KIB = 16
CONFIG_KEYS = ("MovieExts", "httpport", "port", "HttpAddress", "PieceSize", "downloadDir")
# A temporary file of an atomic write: the target's name and six random characters.
TEMPORARY = re.compile(r"\.(torrent|resume|ses_state|state|ini)\.[A-Za-z0-9]{6}$")
# Left to a restarted program to publish everything its "model.state" names again.
RESTORE_TIMEOUT = 90


def movie_content(name, size):
    return random.Random(name).randbytes(size)


def describes(info, data):
    """Whether a parsed single-file torrent is the torrent of data, piece by piece."""
    if info.num_files() != 1 or info.total_size() != len(data):
        return False
    length = info.piece_length()
    return all(hashlib.sha1(data[i * length:(i + 1) * length]).digest() == info.hash_for_piece(i)
               for i in range(info.num_pieces()))


def parse_torrent(path):
    """The torrent_info of a file, or None when the file does not parse."""
    try:
        with open(path, "rb") as f:
            return lt.torrent_info(lt.bdecode(f.read()))
    except (OSError, RuntimeError):
        return None


class Catalogue:
    """The movie directories the test publishes, and every movie it ever wrote."""

    def __init__(self, root, rng):
        self.root = root
        self.rng = rng
        self.content = {}  # movie file name (unique in the run) -> bytes
        self.serial = 0
        self.dirs = []
        for index in range(DIRECTORY_POOL):
            directory = os.path.join(root, "movies %d" % index)
            os.makedirs(os.path.join(directory, "sub"))
            self.dirs.append(directory)
            for _ in range(rng.randint(1, 3)):
                self.add_movie(directory)
            with open(os.path.join(directory, "notes.txt"), "w") as f:
                f.write("not a movie\n")

    def add_movie(self, directory):
        self.serial += 1
        name = "clip %03d.%s" % (self.serial, self.rng.choice(EXTENSIONS))
        where = self.rng.choice([directory, os.path.join(directory, "sub")])
        data = movie_content(name, self.rng.randint(40 * 1024, 600 * 1024))
        with open(os.path.join(where, name), "wb") as f:
            f.write(data)
        self.content[name] = data

    def movies_in(self, directory):
        found = []
        for base, _, names in os.walk(directory):
            found += [os.path.join(base, n) for n in names if n in self.content]
        return sorted(found)

    def change(self, directory):
        """A new movie, or one movie less, before an update."""
        movies = self.movies_in(directory)
        if movies and self.rng.random() < 0.4:
            os.remove(self.rng.choice(movies))
        else:
            self.add_movie(directory)


class CrashSafety(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.seed = int(os.environ.get("VEXO_CRASH_SEED") or random.randrange(1 << 32))
        cls.budget = float(os.environ.get("VEXO_CRASH_SECONDS") or 150)
        cls.rng = random.Random(cls.seed)
        cls.root = tempfile.mkdtemp(prefix="vexo-crash-")
        cls.fixture = vh.Fixture()
        cls.program = vh.Program(BINARY, cls.root)
        cls.http_port = vh.free_port()
        cls.catalogue = Catalogue(cls.root, cls.rng)
        cls.config = dict(
            MovieExts=",".join(EXTENSIONS), httpport=cls.http_port,
            port=vh.free_port_range(11), HttpAddress="127.0.0.1", useWhat=0,
            PieceSize=PIECE_KIB, downloadDir=os.path.join(cls.root, "downloads"),
            RemoteConfigUrl=cls.fixture.config_url)
        # The remote configuration is cached in config.ini.
        vh.write_config(cls.program.path("config.ini"), **cls.config)

    @classmethod
    def tearDownClass(cls):
        if cls.program.running():
            cls.program.kill()
        cls.fixture.close()
        vh.remove_unless_kept(cls.root, "VEXO_CRASH_KEEP")

    # what is on disk ------------------------------------------------------------------

    def model_state(self):
        """{key: (dirPath, movie files)} of "model.state"; {} when there is none yet."""
        try:
            with open(self.program.path("metadata", "model.state"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return {}
        try:
            records = vh.read_model_state(data)
        except vh.TruncatedModelState as e:
            self.fail("model.state is torn (%d bytes): %s" % (len(data), e))
        return {key: (dir_path, files) for key, dir_path, _, files in records}

    def check_config(self):
        parser = configparser.ConfigParser(interpolation=None, strict=False)
        parser.optionxform = str
        try:
            parser.read(self.program.path("config.ini"), encoding="utf-8")
        except configparser.Error as e:
            self.fail("config.ini does not parse: %s" % e)
        general = parser["General"] if parser.has_section("General") else {}
        # The settings store writes lists back as "a, b, c".
        def items(value):
            return [part.strip() for part in str(value).split(",")]

        for key in CONFIG_KEYS:
            self.assertEqual(items(general.get(key)), items(self.config[key]),
                             "config.ini lost or changed %s" % key)

    def check_engine_files(self):
        metadata = self.program.path("metadata")
        names = os.listdir(metadata) if os.path.isdir(metadata) else []
        for name in names:
            path = os.path.join(metadata, name)
            with open(path, "rb") as f:
                data = f.read()
            if name == ".ses_state":
                try:
                    lt.read_session_params(lt.bdecode(data))
                except RuntimeError as e:
                    self.fail(".ses_state is torn (%d bytes): %s" % (len(data), e))
            elif name.endswith(".resume"):
                try:
                    params = lt.read_resume_data(data)
                except RuntimeError as e:
                    self.fail("%s is torn (%d bytes): %s" % (name, len(data), e))
                self.assertEqual(str(params.info_hashes.v1), name[:-len(".resume")],
                                 "%s holds another torrent's resume data" % name)

    def torrent_files(self):
        found = []
        for top in (self.program.path("torrents"), self.program.path("metadata")):
            for base, _, names in os.walk(top):
                found += [os.path.join(base, n) for n in names if n.endswith(".torrent")]
        return found

    def check_torrents(self):
        """Every .torrent that parses describes the movie it names; returns name -> hash of
        the torrents in the torrents directory."""
        hashes = {}
        torrents_dir = self.program.path("torrents")
        for path in self.torrent_files():
            info = parse_torrent(path)
            if info is None:
                continue
            name = info.name()
            self.assertIn(name, self.catalogue.content, "%s names no movie" % path)
            self.assertTrue(describes(info, self.catalogue.content[name]),
                            "%s does not describe its movie %s" % (path, name))
            if path.startswith(torrents_dir + os.sep):
                hashes[name] = str(info.info_hash()).upper()
        return hashes

    def leftovers(self):
        """Temporary files of interrupted writes."""
        found = []
        for base, _, names in os.walk(self.program.home_dir):
            found += [os.path.join(base, n) for n in names if TEMPORARY.search(n)]
        return found

    def check_files(self):
        state = self.model_state()
        self.check_config()
        self.check_engine_files()
        self.check_torrents()
        return state

    # driving the program ---------------------------------------------------------------

    def start(self):
        self.last_command = {}  # key -> the last option sent for it in this run
        self.removed = set()  # keys whose removal the program was seen to carry out
        # A new tracker list each time makes the program rewrite config.ini as it starts.
        self.fixture.tracker_list = "%s?run=%d" % (self.fixture.tracker_url,
                                                   self.program.run_count)
        self.program.start()

    def command(self, option, directory):
        key = directory.lower()
        self.last_command[key] = option
        if option == "--publish":
            self.published.add(key)
            self.removed.discard(key)
        copies = []
        if option == "--remove":
            self.published.discard(key)
            # The engine's copies of the torrents it seeds for the directory go when the
            # removal is carried out.
            hashes = self.check_torrents()
            copies = [self.program.path("metadata", hashes[n].lower() + ".torrent")
                      for n in map(os.path.basename, self.catalogue.movies_in(directory))
                      if n in hashes]
            copies = [c for c in copies if os.path.exists(c)]
        self.program.second_copy(option, directory)
        if copies and self.rng.random() < 0.5:
            vh.wait_for(lambda: not any(os.path.exists(c) for c in copies), 30,
                        "the removal of %s" % directory)
            self.removed.add(key)
            self.removals_seen += 1
            return "removed"
        return None

    def random_action(self):
        published = [d for d in self.catalogue.dirs if d.lower() in self.published]
        others = [d for d in self.catalogue.dirs if d.lower() not in self.published]
        choice = self.rng.random()
        if others and (choice < 0.45 or not published):
            return self.command("--publish", self.rng.choice(others))
        if published and choice < 0.8:
            directory = self.rng.choice(published)
            self.catalogue.change(directory)
            return self.command("--update", directory)
        if published:
            return self.command("--remove", self.rng.choice(published))
        return None

    def nap(self, longest):
        time.sleep(self.rng.uniform(0, longest))

    def end_run(self):
        """Kills the program at a random point, or lets a SIGTERM shutdown run its course
        (possibly cut short by a kill). Returns what ended it."""
        way = self.rng.random()
        if way < 0.25:
            # Somewhere inside the shutdown, judged by how long clean ones took.
            self.program.proc.send_signal(signal.SIGTERM)
            self.nap(self.shutdown_seconds * 1.2)
            code = self.program.kill()
            if code == -signal.SIGKILL:
                return "SIGKILL during shutdown"
            self.assertEqual(code, 0, "shutdown after SIGTERM")
            return "clean exit"
        if way < 0.35:
            started = time.monotonic()
            code = self.program.stop()
            self.assertEqual(code, 0, "shutdown after SIGTERM")
            self.shutdown_seconds = max(self.shutdown_seconds, time.monotonic() - started)
            return "clean exit"
        self.program.kill()
        return "SIGKILL"

    def published_now(self, state):
        """Waits until every directory of the saved state is published again: every movie of
        its record that still exists is served over HTTP with metainfo that describes it."""
        expected = {}
        for key, (_, files) in state.items():
            for movie in files:
                name = os.path.basename(movie)
                if os.path.exists(movie) and name in self.catalogue.content:
                    expected[name] = key

        def all_served():
            if not self.program.running():
                self.fail("the program ended while restoring:\n" + self.program.log_tail())
            hashes = self.check_torrents()
            for name in expected:
                if name not in hashes:
                    return False
                status, body = vh.http_get(self.http_port, "/%s/TORRENT" % hashes[name])
                if status != 200:
                    return False
                self.assertTrue(describes(lt.torrent_info(lt.bdecode(body)),
                                          self.catalogue.content[name]))
            return [hashes]

        vh.wait_for(lambda: self.program.http_answers(self.http_port) or
                    not self.program.running(), RESTORE_TIMEOUT, "the HTTP server")
        if state:
            # The operator's line at the end of the start-up load.
            vh.wait_for(lambda: "Catalogue loaded:" in self.program.log_text()
                        or not self.program.running(), RESTORE_TIMEOUT, "the saved state")
        [hashes] = vh.wait_for(all_served, RESTORE_TIMEOUT,
                               "the saved directories to be published again", 0.3)
        # Torrents of directories that are not in the saved state are not seeded.
        for name, hash_text in hashes.items():
            if name not in expected:
                status, _ = vh.http_get(self.http_port, "/%s/TORRENT" % hash_text)
                self.assertNotEqual(status, 200, "%s is served but its directory is not "
                                    "published" % name)

    # the test ---------------------------------------------------------------------------

    def test_random_kills(self):
        print("seed %d, %.0f s" % (self.seed, self.budget), file=sys.stderr)
        self.published = set()
        self.shutdown_seconds = 0.3
        self.leftover_count = 0
        self.removals_seen = 0
        deadline = time.monotonic() + self.budget
        endings = {}
        iteration = 0
        state = {}
        while time.monotonic() < deadline:
            iteration += 1
            try:
                self.start()
                if self.rng.random() < 0.15:
                    # Killed while starting up and loading the saved directories.
                    self.nap(1.5)
                    self.program.kill()
                    endings["SIGKILL while starting"] = endings.get(
                        "SIGKILL while starting", 0) + 1
                else:
                    self.published_now(state)
                    for _ in range(self.rng.randint(1, 4)):
                        if self.random_action() == "removed":
                            # Ending now tells whether the removal itself was saved.
                            break
                        self.nap(1.0)
                    # Whatever a save had recorded before the end must survive it, unless
                    # a removal was asked for since.
                    before = self.model_state()
                    how = self.end_run()
                    endings[how] = endings.get(how, 0) + 1
                    after = self.model_state()
                    for key in before:
                        if self.last_command.get(key) != "--remove":
                            self.assertTrue(key in after, "the saved %s was lost" % key)
                    for key in self.removed:
                        self.assertTrue(key not in after, "the removed %s came back" % key)
                state = self.check_files()
                self.published = set(state)
                self.leftover_count = max(self.leftover_count, len(self.leftovers()))
            except Exception:
                print("iteration %d failed (seed %d); program output:\n%s"
                      % (iteration, self.seed, self.program.log_tail()), file=sys.stderr)
                raise
        # A last start publishes what the last kill left, then ends cleanly.
        self.start()
        self.published_now(state)
        self.assertEqual(self.program.stop(), 0)
        self.check_files()
        print("%d iterations: %s; %d removals seen through; at most %d temporary files left"
              % (iteration, endings, self.removals_seen, self.leftover_count), file=sys.stderr)


def main():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: crash_test.py PATH-TO-vexo-source-server [unittest options]")
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
