#!/usr/bin/env python3
"""Links made from hostile file names, and directory paths typed in many spellings, as an
operator and an attacker would try them on the built program.

Usage: links_test.py PATH-TO-vexo-source-server [unittest options, e.g. HostileNamesTest]

The program runs headless on 127.0.0.1 with the loopback switch, in a fresh application
directory. HostileNamesTest publishes a folder whose file names carry link syntax, control
characters and undecodable bytes, and reads every link of every file from every place the
program gives one: --list as text and JSON, the admin API, the exports to the links file
and over the API. CanonicalPathsTest names one published folder in every spelling of its
path through the admin API and the command line.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import libtorrent as lt

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vexo_harness import (Program, free_port, free_port_range, http_get,  # noqa: E402
                          http_request, read_model_state, wait_for, write_config)

BINARY = None
LINKS_FILE = "R2EZoziv.txt"

# Names (bytes, as the file system holds them) a writer into a published folder might
# choose. The plain one must keep the link it always had.
PLAIN = b"plain-name_1.mkv"
HOSTILE = [
    PLAIN,
    b"x&tr=http%3A%2F%2Fevil.example%2Fannounce%3F.mp4",
    b"frag#ment.mkv",
    b"que?ry=1&dn=other.mkv",
    b"100% %41 sure.mkv",
    b"space and + plus.mkv",
    "Filé 中文 ünïcode.mkv".encode(),
    b"line\nmagnet:?xt=urn:btih:" + b"A" * 40 + b"&tr=udp:evil.example:1.mkv",
    b"carriage\rreturn.mkv",
    b"tab\there.mkv",
    b"esc\x1b[31mred\x07\x7f\x01.mkv",
    b"pipe|bracket [x] {y} <z> \"q\" `^.mkv",
]
# Bytes that are no UTF-8 at all: the name the program reads back names no file, so it
# publishes nothing under it and shows nothing of it raw.
UNDECODABLE = b"bad\xff\xfe.mkv"

# What must never stand raw in a link, a list line or a JSON answer.
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")
PATH_SAFE = "!$&'()*+,;=:@"


def control_free(test, text, where):
    test.assertIsNone(CONTROL.search(text), "%s: %r" % (where, text))


def printable_link(test, link, where):
    test.assertTrue(all(0x20 < ord(c) < 0x7f for c in link), "%s: %r" % (where, link))


class Server:
    """The program with its ports, token and a second copy to talk to it."""

    def __init__(self, prefix, **config):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix=prefix))
        self.program = Program(BINARY, self.root)
        self.admin_port = free_port()
        self.http_port = free_port()
        write_config(self.program.path("config.ini"), MovieExts="mkv,mp4",
                     port=free_port_range(11), httpport=self.http_port,
                     adminPort=self.admin_port, HttpAddress="127.0.0.1", useWhat=0, **config)
        self.token = None

    def start(self):
        self.program.start()
        token_path = self.program.path("admin.token")
        wait_for(lambda: os.path.exists(token_path) or not self.program.running(), 60,
                 "admin.token")
        with open(token_path, encoding="ascii") as f:
            self.token = f.read().strip()
        wait_for(lambda: self.api("GET", "/api/status")[0] == 200, 60, "the admin listener")

    def stop(self):
        code = self.program.stop()
        if code != 0:
            print(self.program.log_tail(all_of_it=True))
        if not os.environ.get("VEXO_KEEP_TEST_FILES"):
            shutil.rmtree(self.root, ignore_errors=True)

    def api(self, method, path, body=None):
        """(status, body bytes) of one authorised request to the admin listener."""
        headers = {"Authorization": "Bearer " + self.token}
        if body is not None:
            headers["Content-Type"] = "application/json"
        return http_request(self.admin_port, method, path,
                            json.dumps(body).encode() if body is not None else None, headers)

    def api_json(self, method, path, body=None):
        status, data = self.api(method, path, body)
        return status, json.loads(data) if data else None

    def copy(self, *args, cwd=None):
        """(exit code, stdout text, stderr text) of a second copy started in cwd."""
        result = subprocess.run(
            [BINARY, "--headless", "--home", self.program.home_dir, *args],
            env=self.program.env, cwd=cwd or self.root, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=90)
        return (result.returncode, result.stdout.decode("utf-8", "replace"),
                result.stderr.decode("utf-8", "replace"))

    def directories(self):
        return self.api_json("GET", "/api/status")[1]["directories"]

    def files(self, directory):
        status, body = self.api_json(
            "GET", "/api/files?limit=1000&dir=" + urllib.parse.quote(directory, safe=""))
        assert status == 200, (status, body)
        return body["files"]

    def model_state(self):
        with open(self.program.path("metadata", "model.state"), "rb") as f:
            return f.read()

    def torrent_times(self):
        torrents = self.program.path("torrents")
        return {name: os.stat(os.path.join(torrents, name)).st_mtime_ns
                for name in os.listdir(torrents)} if os.path.isdir(torrents) else {}

    def links_file(self):
        for path in (os.path.join(self.program.user_home, "Desktop", LINKS_FILE),
                     os.path.join(self.program.user_home, LINKS_FILE)):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    return f.read()
        return None

    def settled(self):
        status = self.api_json("GET", "/api/status")[1]
        return status["toPublish"] == 0 and status["hashing"] is None


class ProgramSuite(unittest.TestCase):
    """One running program for a whole class of tests, made ready by its prepare()."""

    prefix = "vexo-"

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.prefix)
        # A program left running by a set-up that failed would outlive the test.
        try:
            cls.prepare()
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class HostileNamesTest(ProgramSuite):
    prefix = "vexo-links-"

    @classmethod
    def prepare(cls):
        cls.folder = os.path.join(cls.server.root, "hostile")
        os.makedirs(cls.folder)
        cls.content = {}  # name as the program reads it -> bytes
        for index, raw in enumerate(HOSTILE + [UNDECODABLE]):
            data = os.urandom(20000 + index * 777)
            with open(os.path.join(os.fsencode(cls.folder), raw), "wb") as f:
                f.write(data)
            if raw != UNDECODABLE:
                cls.content[raw.decode()] = data
        cls.server.start()
        code, out, err = cls.server.copy("--publish", cls.folder)
        assert code == 0, (out, err)
        wait_for(cls.server.settled, 120, "the folder to be published")
        # The name that does not decode is not even listed: the scan could not open it
        # under the name it reads back.
        listed = cls.server.files(cls.folder)
        assert [f["state"] for f in listed] == ["published"] * len(HOSTILE), listed
        cls.hashes = {}  # name -> 40 upper-case hex digits
        for entry in cls.server.files(cls.folder):
            if "link" in entry:
                cls.hashes[os.path.basename(entry["path"])] = entry["link"].split("/")[3]

    def served(self, link):
        """The body the players' server answers for an http link, as a player asks it."""
        url = urllib.parse.urlsplit(link)
        self.assertEqual((url.hostname, url.port), ("127.0.0.1", self.server.http_port))
        self.assertEqual((url.query, url.fragment), ("", ""))
        return http_get(self.server.http_port, url.path)

    def test_every_place_gives_one_encoded_link_that_serves_the_movie(self):
        api_links = {os.path.basename(f["path"]): f.get("link")
                     for f in self.server.files(self.folder)}
        self.assertEqual(set(self.hashes), set(self.content))

        code, out, err = self.server.copy("--list", self.folder, "--json")
        self.assertEqual(code, 0, err)
        # Indented: line feeds only between its lines, none inside a value.
        for line in out.split("\n"):
            control_free(self, line, "--list --json")
        listed = json.loads(out)["directories"][0]["files"]
        json_links = {os.path.basename(f["path"]): f.get("link") for f in listed}
        self.assertEqual(json_links, api_links)

        code, text, err = self.server.copy("--list", self.folder)
        self.assertEqual(code, 0, err)
        lines = text.split("\n")
        self.assertEqual(lines[-1], "")
        # One line for the folder and one per file: a name cannot add a line.
        self.assertEqual(len(lines) - 1, 1 + len(HOSTILE))
        for line in lines:
            control_free(self, line, "--list")
        text_links = [line.split()[1] for line in lines[1:-1] if line.split()[1] != "-"]
        self.assertEqual(sorted(text_links), sorted(link for link in api_links.values() if link))

        for name, data in self.content.items():
            with self.subTest(name=name):
                link = api_links[name]
                printable_link(self, link, "link")
                self.assertEqual(urllib.parse.unquote(link.split("/", 4)[4], errors="strict"),
                                 name)
                self.assertEqual(self.served(link), (200, data))
        self.assertEqual(api_links[PLAIN.decode()], "http://127.0.0.1:%d/%s/%s" % (
            self.server.http_port, self.hashes[PLAIN.decode()], PLAIN.decode()))

    def exported(self, form):
        """The lines of one form's export, written through a second copy, after checking
        that the API's download says exactly the same."""
        code, out, err = self.server.copy("--export", form, self.folder)
        self.assertEqual(code, 0, err)
        written = self.server.links_file()
        status, downloaded = self.server.api(
            "GET", "/api/export?form=%s&dir=%s" % (form, urllib.parse.quote(self.folder)))
        self.assertEqual(status, 200)
        self.assertEqual(downloaded, written)
        lines = written.decode("utf-8").split("\r\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, len(self.content))
        for line in lines[:-1]:
            printable_link(self, line, form)
        return lines[:-1]

    def exported_names(self, lines, pattern):
        """{name the link carries: hash} of export lines of one form."""
        names = {}
        for line in lines:
            match = re.fullmatch(pattern, line)
            self.assertTrue(match, line)
            names[urllib.parse.unquote(match.group(2), errors="strict")] = match.group(1)
        return names

    def expected_names(self):
        # Exports name a file after the folder that holds it.
        return {"hostile_" + name: self.hashes[name] for name in self.content}

    def test_export_http_links_serve_their_movies(self):
        lines = self.exported("http")
        names = self.exported_names(
            lines, r"http://127\.0\.0\.1:%d/([0-9A-F]{40})/(.*)" % self.server.http_port)
        self.assertEqual(names, self.expected_names())
        for line in lines:
            with self.subTest(link=line):
                name = urllib.parse.unquote(line.split("/", 4)[4])[len("hostile_"):]
                self.assertEqual(self.served(line), (200, self.content[name]))
        self.assertIn("http://127.0.0.1:%d/%s/hostile_%s" % (
            self.server.http_port, self.hashes[PLAIN.decode()], PLAIN.decode()), lines)

    def test_export_magnet_links_carry_only_hash_and_name(self):
        lines = self.exported("magnet")
        expected = self.expected_names()
        for line in lines:
            with self.subTest(link=line):
                params = lt.parse_magnet_uri(line)
                self.assertIn(params.name, expected)
                self.assertEqual(str(params.info_hashes.v1).upper(), expected.pop(params.name))
                # The program's magnet links name no tracker, web seed or peer.
                self.assertEqual(list(params.trackers), [])
                self.assertEqual(list(params.url_seeds), [])
                self.assertEqual(list(params.peers), [])
        self.assertEqual(expected, {})
        self.assertIn("magnet:?xt=urn:btih:%s&dn=hostile_%s" % (
            self.hashes[PLAIN.decode()], PLAIN.decode()), lines)

    def test_export_vexo_links_carry_hash_and_name(self):
        lines = self.exported("vexo")
        self.assertEqual(self.exported_names(lines, r"vexo://([0-9A-F]{40})\|([^|]*)"),
                         self.expected_names())
        self.assertIn("vexo://%s|hostile_%s" % (self.hashes[PLAIN.decode()], PLAIN.decode()),
                      lines)

    def test_answers_show_no_control_character(self):
        code, out, err = self.server.copy("--status")
        self.assertEqual(code, 0, err)
        for line in out.split("\n"):
            control_free(self, line, "--status")
        for path in ("/api/status", "/api/files?dir=" + urllib.parse.quote(self.folder)):
            status, body = self.server.api("GET", path)
            self.assertEqual(status, 200)
            control_free(self, body.decode("utf-8"), path)


def write_model_state(path, records):
    """Writes "model.state" (the Qt 4.8 QDataStream layout) from (key, dirPath,
    directories, files) records, as an older version stored them."""
    def string(text):
        data = text.encode("utf-16-be")
        return struct.pack(">I", len(data)) + data

    def strings(items):
        return struct.pack(">I", len(items)) + b"".join(string(item) for item in items)

    out = struct.pack(">i", len(records))
    for key, dir_path, directories, files in records:
        out += string(key) + string(dir_path) + strings(directories) + strings(files)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(out)


class CanonicalPathsTest(ProgramSuite):
    prefix = "vexo-paths-"

    @classmethod
    def prepare(cls):
        root = cls.server.root
        cls.films = os.path.join(root, "films")
        cls.old = os.path.join(root, "old")
        for folder in (cls.films, os.path.join(cls.films, "sub"), os.path.join(root, "other"),
                       cls.old):
            os.makedirs(folder)
        for path in (os.path.join(cls.films, "a.mkv"), os.path.join(cls.films, "sub", "b.mkv"),
                     os.path.join(cls.old, "c.mkv")):
            with open(path, "wb") as f:
                f.write(os.urandom(30000))
        os.symlink(cls.films, os.path.join(root, "link"))
        # An older version stored the path as typed, trailing slash and all; the key stays.
        cls.old_key = cls.old + "/"
        write_model_state(cls.server.program.path("metadata", "model.state"),
                          [(cls.old_key, cls.old_key, [], [cls.old + "/c.mkv"])])
        cls.server.start()
        wait_for(lambda: len(cls.server.directories()) == 1, 60, "the saved folder")
        status, body = cls.server.api_json("POST", "/api/publish", {"path": cls.films})
        assert status == 200, body
        wait_for(lambda: all(d["published"] == d["files"] for d in cls.server.directories())
                 and cls.server.settled(), 120, "both folders to be published")

    def through_api(self, action, path):
        status, body = self.server.api_json("POST", "/api/" + action, {"path": path})
        return status == 200, body["output"] + body["error"]

    def through_command_line(self, action, path, cwd=None):
        option = {"publish": "--publish", "rescan": "--update", "remove": "--remove"}[action]
        code, out, err = self.server.copy(option, path, cwd=cwd)
        return code == 0, out + err

    def keys(self):
        return sorted(record[0] for record in read_model_state(self.server.model_state()))

    def assert_changes_nothing(self, act, expected_text):
        """act() is refused with expected_text, and nothing published, saved or hashed
        changes."""
        directories = self.server.directories()
        state = self.server.model_state()
        times = self.server.torrent_times()
        done, text = act()
        self.assertFalse(done, text)
        self.assertIn(expected_text, text)
        self.assertTrue(self.server.settled())
        self.assertEqual(self.server.directories(), directories)
        self.assertEqual(self.server.model_state(), state)
        self.assertEqual(self.server.torrent_times(), times)

    def spellings(self):
        root = self.server.root
        return [
            ("trailing slash", self.films + "/"),
            ("doubled slash", root + "//films"),
            ("dot", root + "/./films"),
            ("dot dot", root + "/other/../films"),
            ("symbolic link", os.path.join(root, "link")),
            ("link and trailing slash", os.path.join(root, "link") + "/"),
        ]

    def test_every_spelling_of_a_published_folder_is_that_folder(self):
        self.assertEqual(self.keys(), sorted([self.films.lower(), self.old_key]))
        for name, path in self.spellings():
            for via in (self.through_api, self.through_command_line):
                with self.subTest(spelling=name, via=via.__name__):
                    self.assert_changes_nothing(lambda: via("publish", path), "Already published")
                    times = self.server.torrent_times()
                    state = self.server.model_state()
                    done, text = via("rescan", path)
                    self.assertTrue(done, text)
                    self.assertIn("0 movie files newly queued", text)
                    # The rescan acted on the stored folder: same key, same entry, nothing
                    # hashed again.
                    self.assertEqual(self.server.model_state(), state)
                    self.assertEqual(self.server.torrent_times(), times)
                    self.assertEqual(len(self.server.directories()), 2)

    def test_relative_paths(self):
        # Over the API a relative path has no working directory to be taken from.
        for action in ("publish", "rescan", "remove"):
            with self.subTest(action=action):
                self.assert_changes_nothing(lambda: self.through_api(action, "films"),
                                            "Not an absolute path")
        for question in ("/api/files?dir=films", "/api/export?form=http&dir=films"):
            with self.subTest(question=question):
                status, body = self.server.api("GET", question)
                self.assertEqual(status, 400)
                self.assertIn(b"Not an absolute path", body)
        # On the command line it is taken from the working directory of the copy it was
        # given to, not from the running copy's.
        self.assert_changes_nothing(
            lambda: self.through_command_line("publish", "films", cwd=self.server.root),
            "Already published")
        self.assert_changes_nothing(
            lambda: self.through_command_line("publish", "../films",
                                              cwd=os.path.join(self.server.root, "other")),
            "Already published")
        done, text = self.through_command_line("rescan", "link/", cwd=self.server.root)
        self.assertTrue(done, text)
        self.assertIn(self.films, text)

    def test_paths_that_name_no_published_folder_change_nothing(self):
        upper = os.path.join(self.server.root, "FILMS")
        movie = os.path.join(self.films, "a.mkv")
        cases = [
            # On a disk where letter case counts, FILMS is no directory at all.
            ("publish", upper, "Not a directory"),
            ("rescan", upper, "Not published"),
            ("remove", upper, "Not published"),
            ("publish", movie, "Not a directory"),
            ("rescan", movie, "Not published"),
            ("remove", movie, "Not published"),
            ("rescan", os.path.join(self.server.root, "other"), "Not published"),
        ]
        for action, path, reason in cases:
            for via in (self.through_api, self.through_command_line):
                with self.subTest(action=action, path=path, via=via.__name__):
                    self.assert_changes_nothing(lambda: via(action, path), reason)

    def test_folder_saved_by_an_older_version_is_found_and_keeps_its_key(self):
        self.assert_changes_nothing(lambda: self.through_api("publish", self.old),
                                    "Already published")
        done, text = self.through_command_line("rescan", self.old)
        self.assertTrue(done, text)
        self.assertIn(self.old_key, self.keys())
        self.assertEqual(len(self.server.directories()), 2)

    def test_z_removal_through_another_spelling_removes_the_stored_folder(self):
        # Last: it takes the folder away from the other tests.
        done, text = self.through_api("remove", os.path.join(self.server.root, "link") + "/")
        self.assertTrue(done, text)
        self.assertEqual(self.keys(), [self.old_key])
        self.assertEqual(len(self.server.directories()), 1)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
