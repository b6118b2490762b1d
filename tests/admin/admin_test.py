#!/usr/bin/env python3
"""The admin listener of the built program, used as operators and their tools use it.

Usage: admin_test.py PATH-TO-vexo-source-server [unittest options, e.g. ApiTest]

The program runs headless on 127.0.0.1 with the loopback switch, in a fresh application
directory, with one directory published before the tests start. ApiTest talks to the JSON
API and the metrics with real HTTP requests; BrowserTest drives a real headless Chromium
over its DevTools protocol through the dashboard page.
"""

import base64
import concurrent.futures
import datetime
import http.client
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import libtorrent as lt

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vexo_harness import (Program, free_port, free_port_range, wait_for,  # noqa: E402
                          write_config, write_movies)

BINARY = None
STATE = {}


def setUpModule():
    root = tempfile.mkdtemp(prefix="vexo-admin-")
    program = Program(BINARY, root)
    bt_port = free_port_range(11)
    STATE.update(root=root, program=program, admin_port=free_port(), http_port=free_port(),
                 bt_port=bt_port)
    write_config(program.path("config.ini"), MovieExts="mkv,mp4", port=bt_port,
                 httpport=STATE["http_port"], adminPort=STATE["admin_port"],
                 adminHosts="dashboard.test")
    first = os.path.join(root, "movies one")
    write_movies(first, {"alpha.mkv": 300 * 1024 + 7, "beta <b>.mp4": 200 * 1024 + 1})
    second = os.path.join(root, "movies two")
    write_movies(second, {"gamma.mkv": 100 * 1024 + 3})
    STATE.update(first=first, second=second)
    program.start()
    token_path = program.path("admin.token")
    wait_for(lambda: os.path.exists(token_path) or not program.running(), 60, "admin.token")
    with open(token_path, encoding="ascii") as f:
        STATE["token"] = f.read().strip()
    wait_for(lambda: api("GET", "/api/status")[0] == 200, 60, "the admin listener")
    assert program.second_copy("--publish", first) == 0
    wait_for(lambda: directory(first) and directory(first)["published"] == 2, 120,
             "the first directory to be published")


def tearDownModule():
    program = STATE.get("program")
    if program:
        code = program.stop()
        if code != 0:
            print(program.log_tail(all_of_it=True))
    if STATE.get("root") and not os.environ.get("VEXO_KEEP_TEST_FILES"):
        shutil.rmtree(STATE["root"], ignore_errors=True)


def api(method, path, body=None, headers=None, token=True, host=None):
    """(status, headers dict with lower-case names, body bytes) of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", STATE["admin_port"], timeout=30)
    try:
        sent = dict(headers or {})
        if token:
            sent["Authorization"] = "Bearer " + STATE["token"]
        if host is not None:
            connection.putrequest(method, path, skip_host=True)
            connection.putheader("Host", host)
        else:
            connection.putrequest(method, path)
        data = json.dumps(body).encode() if body is not None else b""
        if body is not None:
            sent["Content-Type"] = "application/json"
        sent["Content-Length"] = str(len(data))
        for name, value in sent.items():
            connection.putheader(name, value)
        connection.endheaders(data)
        response = connection.getresponse()
        return (response.status, {k.lower(): v for k, v in response.getheaders()},
                response.read())
    except (OSError, http.client.HTTPException):
        return None, {}, b""
    finally:
        connection.close()


def api_json(method, path, body=None, **kwargs):
    status, _, data = api(method, path, body, **kwargs)
    return status, json.loads(data) if data else None


def answers_on(port):
    """Whether the players' HTTP server answers on this port."""
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/")
        connection.getresponse().read()
        connection.close()
        return True
    except OSError:
        return False


def directory(path):
    status, body = api_json("GET", "/api/status")
    if status != 200:
        return None
    return next((d for d in body["directories"] if d["path"] == path), None)


def raw_request(method, path):
    """The bytes of one authorised request, as a client writes it on the wire."""
    return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n\r\n"
            % (method, path, STATE["admin_port"], STATE["token"])).encode()


def raw_exchange(data, timeout=10):
    """Sends bytes on a fresh connection; returns what came back before the server closed
    it or the time ran out."""
    with socket.create_connection(("127.0.0.1", STATE["admin_port"]), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        received = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
        return received


class ApiTest(unittest.TestCase):
    def test_token_file_is_private_and_never_logged(self):
        program = STATE["program"]
        mode = stat.S_IMODE(os.stat(program.path("admin.token")).st_mode)
        self.assertEqual(mode, 0o600)
        self.assertGreaterEqual(len(STATE["token"]), 32)
        int(STATE["token"], 16)
        self.assertNotIn(STATE["token"], program.log_text())
        log_file = program.path("vexo-source-server.log")
        if os.path.exists(log_file):
            with open(log_file, encoding="utf-8", errors="replace") as f:
                self.assertNotIn(STATE["token"], f.read())

    def test_token_file_open_to_others_is_replaced(self):
        # Whoever could read the file may hold its token: the program makes a new one instead
        # of narrowing the mode and keeping it. Modes are read with stat, as root too.
        root = tempfile.mkdtemp(prefix="vexo-admin-token-", dir=STATE["root"])
        program = Program(BINARY, root)
        port = free_port()
        write_config(program.path("config.ini"), MovieExts="mkv", port=free_port_range(11),
                     httpport=free_port(), adminPort=port)
        old = "ab" * 32
        token_path = program.path("admin.token")
        with open(token_path, "w", encoding="ascii") as f:
            f.write(old + "\n")
        os.chmod(token_path, 0o644)

        def status_with(token):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                connection.request("GET", "/api/status",
                                   headers={"Authorization": "Bearer " + token})
                return connection.getresponse().status
            except OSError:
                return None
            finally:
                connection.close()
        program.start()
        try:
            wait_for(lambda: status_with(old) is not None, 60, "the second admin listener")
            self.assertEqual(status_with(old), 401)
            self.assertEqual(stat.S_IMODE(os.stat(token_path).st_mode), 0o600)
            with open(token_path, encoding="ascii") as f:
                new = f.read().strip()
            self.assertNotEqual(new, old)
            self.assertEqual(status_with(new), 200)
            self.assertIn("was open to other users; it is replaced by a new token",
                          program.log_text())
        finally:
            self.assertEqual(program.stop(), 0)

    def test_every_api_address_needs_the_bearer_token(self):
        token = STATE["token"]
        wrong = "0" * len(token)
        # The right token anywhere but in "Authorization: Bearer" opens nothing.
        elsewhere = (("no token", "", {}),
                     ("wrong bearer", "", {"Authorization": "Bearer " + wrong}),
                     ("token without its scheme", "", {"Authorization": token}),
                     ("token in the cookie of before", "", {"Cookie": "vexo_admin=" + token}),
                     ("token in the query", "token=" + token, {}))
        for path in ("/api/status", "/api/files", "/api/peers", "/api/export?form=http",
                     "/metrics", "/api/nothing-here"):
            for name, query, headers in elsewhere:
                with self.subTest(path=path, how=name):
                    asked = path + (("&" if "?" in path else "?") + query if query else "")
                    status, answer_headers, body = api("GET", asked, token=False,
                                                       headers=headers)
                    self.assertEqual(status, 401)
                    self.assertNotIn(b"movies one", body)
                    self.assertEqual(answer_headers.get("www-authenticate"), "Bearer")
        # Changes are refused the same way, and change nothing.
        status, _, _ = api("POST", "/api/remove", {"path": STATE["first"]}, token=False,
                           headers={"Cookie": "vexo_admin=" + token})
        self.assertEqual(status, 401)
        self.assertIsNotNone(directory(STATE["first"]))

    def test_a_browser_without_the_token_is_told_how_to_open_the_dashboard(self):
        for path in ("/api/status", "/api/files", "/metrics"):
            with self.subTest(path=path):
                status, headers, data = api("GET", path, token=False, headers={
                    "Accept": "text/html,application/xhtml+xml,*/*;q=0.8"})
                self.assertEqual(status, 401)
                self.assertTrue(headers["content-type"].startswith("text/html"), headers)
                page = data.decode("utf-8")
                self.assertIn("vexo-source-server --status", page)
                self.assertIn("仪表板", page)
                self.assertNotIn(STATE["token"], page)
                # A script keeps its JSON.
                status, headers, data = api("GET", path, token=False,
                                            headers={"Accept": "application/json"})
                self.assertEqual(status, 401)
                self.assertIn("A token is needed", json.loads(data)["error"])

    def test_the_page_needs_no_token_and_holds_no_secret(self):
        for path, marker in (("/", b"<form id=\"publishForm\""), ("/dashboard.js", b"Bearer"),
                             ("/dashboard.css", b"--accent")):
            with self.subTest(path=path):
                status, headers, body = api("GET", path, token=False)
                self.assertEqual(status, 200)
                self.assertIn(marker, body)
                self.assertNotIn(STATE["token"].encode(), body)
                self.assertNotIn("set-cookie", headers)
                self.assertIn("default-src 'self'", headers["content-security-policy"])
                # Still only under the listener's own name.
                status, _, _ = api("GET", path, token=False, host="attacker.example")
                self.assertEqual(status, 403)

    def test_token_address_of_before_opens_nothing(self):
        # The address with the token in its query: the token leaves the address bar and no
        # cookie is set.
        status, headers, _ = api("GET", "/?token=" + STATE["token"], token=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["location"], "/")
        self.assertNotIn("set-cookie", headers)
        # A browser that still holds the cookie of before is told to drop it.
        status, headers, body = api("GET", "/", token=False,
                                    headers={"Cookie": "vexo_admin=" + STATE["token"]})
        self.assertEqual(status, 200)
        self.assertNotIn(STATE["token"].encode(), body)
        self.assertRegex(headers.get("set-cookie", ""), r"^vexo_admin=; .*Max-Age=0")

    def test_status_answers_hold_no_token(self):
        for path in ("/api/status", "/metrics"):
            with self.subTest(path=path):
                status, _, body = api("GET", path)
                self.assertEqual(status, 200)
                self.assertNotIn(STATE["token"].encode(), body)
        self.assertEqual(api_json("GET", "/api/status")[1]["dashboard"],
                         "http://127.0.0.1:%d/" % STATE["admin_port"])

    def test_hostile_host_and_origin(self):
        port = STATE["admin_port"]
        for host, expected in (("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200),
                               ("dashboard.test:%d" % port, 200),
                               ("attacker.example:%d" % port, 403), ("attacker.example", 403),
                               ("127.0.0.1:1", 403), ("", 403)):
            with self.subTest(host=host):
                status, _, body = api("GET", "/api/status", host=host)
                self.assertEqual(status, expected)
                if expected == 403:
                    self.assertNotIn(b"movies one", body)
        own = "http://127.0.0.1:%d" % port
        for origin, expected in (("http://attacker.example", 403), ("null", 403),
                                 ("http://127.0.0.1:%d" % (port + 1), 403), (own, 422)):
            with self.subTest(origin=origin):
                # Publishing a file, not a directory: refused either way, never carried out.
                status, _, _ = api("POST", "/api/publish",
                                   {"path": os.path.join(STATE["first"], "alpha.mkv")},
                                   headers={"Origin": origin})
                self.assertEqual(status, expected)

    def test_no_cross_origin_sharing(self):
        for method in ("GET", "OPTIONS"):
            status, headers, _ = api(method, "/api/status",
                                     headers={"Origin": "http://attacker.example",
                                              "Access-Control-Request-Method": "POST"})
            self.assertTrue(status is not None)
            self.assertFalse([h for h in headers if h.startswith("access-control-")])

    def test_oversized_and_malformed_requests(self):
        auth = "Authorization: Bearer %s\r\n" % STATE["token"]
        host = "Host: 127.0.0.1:%d\r\n" % STATE["admin_port"]
        big_body = b"{\"path\": \"" + b"a" * (200 * 1024) + b"\"}"
        cases = {
            "oversized body": ("POST /api/publish HTTP/1.1\r\n%s%sContent-Type: application/json\r\n"
                               "Content-Length: %d\r\n\r\n" % (host, auth, len(big_body))).encode()
                              + big_body,
            "endless header": ("GET /api/status HTTP/1.1\r\n%s%s" % (host, auth)).encode()
                              + b"X-Filler: " + b"x" * (200 * 1024),
            "garbage": b"\x00\x01\x02 not http at all\r\n\r\n",
        }
        for name, data in cases.items():
            with self.subTest(name):
                answer = raw_exchange(data)
                self.assertFalse(answer.startswith(b"HTTP/1.1 2"), answer[:200])
        # The listener still serves after all that.
        self.assertEqual(api("GET", "/api/status")[0], 200)
        # A body without a path is refused with a reason.
        status, _, data = api("POST", "/api/publish", {"dir": "x"})
        self.assertEqual(status, 400)
        self.assertIn(b"path", data)
        status, _, _ = api("DELETE", "/api/status")
        self.assertEqual(status, 405)

    def test_concurrent_use(self):
        def fetch(i):
            path = ("/api/status", "/api/files", "/metrics", "/api/transfers")[i % 4]
            return api("GET", path)[0]
        with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
            results = list(pool.map(fetch, range(64)))
        self.assertEqual(results, [200] * 64)

    def test_pipelined_requests_are_answered_in_order(self):
        # The status figures and the metrics are answered once a pass over the session has
        # ended, the rest at once: answers must still leave in the order asked, also when
        # a client sends its next request before the last answer (or all in one write).
        asked = [("GET", "/api/status", lambda body: json.loads(body)["version"]),
                 ("GET", "/api/files?limit=1", lambda body: json.loads(body)["files"]),
                 ("HEAD", "/api/status", lambda body: body == b""),
                 ("GET", "/metrics", lambda body: body.startswith(b"# HELP")),
                 ("GET", "/api/peers", lambda body: "peers" in json.loads(body)),
                 ("GET", "/api/status", lambda body: json.loads(body)["directories"])]
        requests = [raw_request(method, path) for method, path, _ in asked]
        for writes in ("one write", "one write per request"):
            with self.subTest(writes), \
                    socket.create_connection(("127.0.0.1", STATE["admin_port"]), 30) as s:
                for data in ([b"".join(requests)] if writes == "one write" else requests):
                    s.sendall(data)
                reader = s.makefile("rb")
                for method, path, check in asked:
                    status_line = reader.readline()
                    self.assertEqual(status_line, b"HTTP/1.1 200 OK\r\n", (method, path))
                    length = None
                    while True:
                        line = reader.readline().rstrip(b"\r\n")
                        if not line:
                            break
                        name, _, value = line.partition(b":")
                        if name.lower() == b"content-length":
                            length = int(value)
                    self.assertIsNotNone(length, (method, path))
                    body = reader.read(0 if method == "HEAD" else length)
                    self.assertTrue(check(body), (method, path, body[:200]))

    def test_clients_gone_before_their_answer(self):
        # Answers owed to connections that closed meanwhile are dropped; the listener serves on.
        for i in range(20):
            with socket.create_connection(("127.0.0.1", STATE["admin_port"]), 10) as s:
                s.sendall(raw_request("GET", ("/api/status", "/metrics")[i % 2]) * 3)
        self.assertEqual(api("GET", "/api/status")[0], 200)
        self.assertEqual(api("GET", "/metrics")[0], 200)

    def test_files_are_paged(self):
        status, body = api_json("GET", "/api/files?dir=%s&limit=1&offset=1"
                                % urllib.parse.quote(STATE["first"]))
        self.assertEqual(status, 200)
        self.assertEqual(body["total"], 2)
        self.assertEqual(len(body["files"]), 1)
        self.assertEqual(body["files"][0]["dir"], STATE["first"])
        self.assertEqual(body["files"][0]["state"], "published")
        self.assertTrue(body["files"][0]["link"].startswith("http://127.0.0.1:%d/"
                                                            % STATE["http_port"]))
        status, body = api_json("GET", "/api/files?dir=/not/published")
        self.assertEqual(status, 404)

    def test_settings_are_checked_as_the_options_page_checks_them(self):
        status, body = api_json("GET", "/api/settings")
        self.assertEqual(status, 200)
        before = body["settings"]
        self.assertEqual(before["httpPort"], STATE["http_port"])
        self.assertEqual(body["addresses"], ["127.0.0.1"])  # the loopback switch
        for change, reason in (({"httpPort": 0}, "httpPort is a whole number from 1 to 65535"),
                               ({"httpPort": 70000}, "from 1 to 65535"),
                               ({"httpPort": "8080"}, "whole number"),
                               ({"httpPort": 80.5}, "whole number"),
                               ({"singleFileUploadLimit": 1025}, "from 0 to 1024"),
                               ({"singleFileSourceLimit": -1}, "from 0 to 255"),
                               ({"links": "ftp"}, "ip or domain"),
                               ({"links": "ip", "httpAddress": "127.0.0.1<b>"}, "IP format error"),
                               ({"links": "domain", "domainName": "nodot"},
                                "Domain Name format error"),
                               ({"links": "domain", "domainName": "a.b/evil"},
                                "Domain Name format error"),
                               ({"linkBase": "ftp://films.example"}, "Link base format error"),
                               ({"linkBase": "https://films.example/?x=1"},
                                "Link base format error"),
                               # One refused value keeps the good ones out too.
                               ({"singleFileConnectionsLimit": 7, "httpPort": 0}, "httpPort"),
                               ({"adminToken": "x"}, "No such setting: adminToken")):
            with self.subTest(change=change):
                status, body = api_json("POST", "/api/settings", change)
                self.assertEqual(status, 422, body)
                self.assertIn(reason, body["error"])
                self.assertEqual(api_json("GET", "/api/settings")[1]["settings"], before)
        self.assertEqual(api_json("POST", "/api/settings", ["httpPort"])[0], 400)
        self.assertEqual(api("DELETE", "/api/settings")[0], 405)
        try:
            status, body = api_json("POST", "/api/settings", {"singleFileConnectionsLimit": 9})
            self.assertEqual(status, 200, body)
            self.assertEqual(body["settings"]["singleFileConnectionsLimit"], 9)
            with open(STATE["program"].path("config.ini"), encoding="utf-8") as f:
                self.assertIn("singleFileConnectionsLimit=9", f.read())
            # A public base in front of the server changes every http link the API gives.
            status, body = api_json("POST", "/api/settings",
                                    {"linkBase": "https://films.example/vexo"})
            self.assertEqual(status, 200, body)
            files = api_json("GET", "/api/files?limit=1")[1]["files"]
            self.assertTrue(files[0]["link"].startswith("https://films.example/vexo/"), files)
        finally:
            api_json("POST", "/api/settings",
                     {"singleFileConnectionsLimit": before["singleFileConnectionsLimit"],
                      "linkBase": before["linkBase"]})

    def test_http_port_change_restarts_the_http_server(self):
        new_port = free_port()

        try:
            status, body = api_json("POST", "/api/settings", {"httpPort": new_port})
            self.assertEqual(status, 200, body)
            wait_for(lambda: api_json("GET", "/api/status")[1]["http"]["port"] == new_port, 30,
                     "the HTTP server on its new port")
            wait_for(lambda: answers_on(new_port), 30, "players' answers on the new port")
            self.assertFalse(answers_on(STATE["http_port"]))
            files = api_json("GET", "/api/files?limit=1")[1]["files"]
            self.assertIn(":%d/" % new_port, files[0]["link"])
        finally:
            api_json("POST", "/api/settings", {"httpPort": STATE["http_port"]})
            wait_for(lambda: answers_on(STATE["http_port"]), 30, "the old port again")

    def test_upload_history_is_a_ring_of_ten_minutes(self):
        samples = lambda: api_json("GET", "/api/history")[1]["samples"]
        first = len(samples())
        wait_for(lambda: len(samples()) > first, 10, "a new sample each second")
        status, body = api_json("GET", "/api/history")
        self.assertEqual(status, 200)
        self.assertEqual(body["intervalSeconds"], 1)
        self.assertLessEqual(len(body["samples"]), 600)
        for sample in body["samples"]:
            self.assertEqual(len(sample), 2)
            self.assertTrue(all(isinstance(v, int) and v >= 0 for v in sample), sample)
        self.assertEqual(api("GET", "/api/history", token=False)[0], 401)

    def test_lists_sort_and_filter_on_the_server(self):
        first = urllib.parse.quote(STATE["first"])
        names = lambda rows, key: [os.path.basename(r[key]) for r in rows]
        for path, key, expected_total, expected in (
                ("/api/files?dir=%s&sort=size" % first, "files", 2, ["beta <b>.mp4", "alpha.mkv"]),
                ("/api/files?dir=%s&sort=size&order=desc" % first, "files", 2,
                 ["alpha.mkv", "beta <b>.mp4"]),
                # The second page of a sorted list goes on where the first ended.
                ("/api/files?dir=%s&sort=name&order=desc&offset=1&limit=1" % first, "files", 2,
                 ["alpha.mkv"]),
                ("/api/files?q=ALPHA", "files", 1, ["alpha.mkv"]),
                # The text is looked for in the whole path, directory included.
                ("/api/files?q=%s" % urllib.parse.quote("Movies One/B"), "files", 1,
                 ["beta <b>.mp4"]),
                ("/api/files?q=nothing-like-it", "files", 0, []),
                ("/api/transfers?sort=size&order=desc", "transfers", 2,
                 ["alpha.mkv", "beta <b>.mp4"]),
                ("/api/transfers?sort=name", "transfers", 2, ["alpha.mkv", "beta <b>.mp4"]),
                ("/api/transfers?q=beta", "transfers", 1, ["beta <b>.mp4"]),
                ("/api/requests?q=nothing-like-it&sort=uploadRate", "transfers", 0, []),
                ("/api/peers?q=nothing-like-it&sort=address&order=desc", "peers", 0, [])):
            with self.subTest(path=path):
                status, body = api_json("GET", path)
                self.assertEqual(status, 200, body)
                self.assertEqual(body["total"], expected_total, body)
                self.assertEqual(names(body[key], "path" if key == "files" else
                                       "name" if key == "transfers" else "file"), expected)
        for path, reason in (("/api/files?sort=colour", "Sort by one of: path"),
                             ("/api/files?sort=size&order=up", "asc or desc"),
                             ("/api/transfers?sort=seeds", "Sort by one of: name"),
                             ("/api/requests?sort=hash", "Sort by one of"),
                             ("/api/peers?sort=password", "Sort by one of")):
            with self.subTest(refused=path):
                status, body = api_json("GET", path)
                self.assertEqual(status, 400)
                self.assertIn(reason, body["error"])

    def test_files_carry_size_publish_time_and_all_three_links(self):
        status, body = api_json("GET", "/api/files?dir=%s" % urllib.parse.quote(STATE["first"]))
        self.assertEqual(status, 200)
        by_name = {os.path.basename(f["path"]): f for f in body["files"]}
        for name, size in (("alpha.mkv", 300 * 1024 + 7), ("beta <b>.mp4", 200 * 1024 + 1)):
            with self.subTest(file=name):
                row = by_name[name]
                self.assertEqual(row["size"], size)
                published = datetime.datetime.fromisoformat(row["published"].replace("Z", "+00:00"))
                age = datetime.datetime.now(datetime.timezone.utc) - published
                self.assertLess(abs(age.total_seconds()), 3600, row)
                movie_hash = row["link"].split("/")[3]
                quoted = urllib.parse.quote(name)
                self.assertTrue(row["magnet"].startswith("magnet:?xt=urn:btih:" + movie_hash), row)
                self.assertTrue(row["vexo"].startswith("vexo://" + movie_hash + "|"), row)
                self.assertIn(quoted, row["magnet"] + row["vexo"] + row["link"])

    def test_publish_refusals_change_nothing(self):
        before = api_json("GET", "/api/status")[1]["directories"]
        for path, reason in (("/does/not/exist", "Not a directory"),
                             (os.path.join(STATE["first"], "alpha.mkv"), "Not a directory"),
                             (STATE["first"], "Already published")):
            with self.subTest(path=path):
                status, body = api_json("POST", "/api/publish", {"path": path})
                self.assertEqual(status, 422)
                self.assertFalse(body["ok"])
                self.assertIn(reason, body["error"])
        for action in ("rescan", "remove"):
            status, body = api_json("POST", "/api/" + action, {"path": "/not/published"})
            self.assertEqual(status, 422)
            self.assertIn("Not published", body["error"])
        self.assertEqual(api_json("GET", "/api/status")[1]["directories"], before)

    def test_export_downloads_the_links(self):
        expected_hash = re.compile(r"^[0-9A-F]{40}$")
        for form, pattern in (("http", r"^http://127\.0\.0\.1:%d/([0-9A-F]{40})/" % STATE["http_port"]),
                              ("magnet", r"^magnet:\?xt=urn:btih:([0-9A-F]{40})&dn="),
                              ("vexo", r"^vexo://([0-9A-F]{40})\|")):
            with self.subTest(form=form):
                status, headers, data = api(
                    "GET", "/api/export?form=%s&dir=%s" % (form, urllib.parse.quote(STATE["first"])))
                self.assertEqual(status, 200)
                self.assertIn("attachment", headers["content-disposition"])
                lines = data.decode().split("\r\n")
                self.assertEqual(lines[-1], "")
                self.assertEqual(len(lines[:-1]), 2)
                for line in lines[:-1]:
                    match = re.match(pattern, line)
                    self.assertTrue(match, line)
                    self.assertTrue(expected_hash.match(match.group(1)))
        self.assertEqual(api("GET", "/api/export?form=ftp")[0], 400)

    def test_export_by_time_range(self):
        now = datetime.datetime.now()
        hour = datetime.timedelta(hours=1)
        stamp = lambda t: urllib.parse.quote(t.strftime("%Y-%m-%dT%H:%M:%S"))
        for name, query, lines in (
                ("around now", "&from=%s&to=%s" % (stamp(now - hour), stamp(now + hour)), 2),
                ("open end", "&from=%s" % stamp(now - hour), 2),
                ("only the future", "&from=%s" % stamp(now + hour), 0),
                ("only the past", "&to=%s" % stamp(now - hour), 0),
                ("with an offset", "&to=%s" % urllib.parse.quote("2001-01-01T00:00:00+08:00"), 0)):
            with self.subTest(name):
                status, _, data = api("GET", "/api/export?form=magnet&dir=%s%s"
                                      % (urllib.parse.quote(STATE["first"]), query))
                self.assertEqual(status, 200)
                self.assertEqual(len([l for l in data.decode().split("\r\n") if l]), lines)
        status, body = api_json("GET", "/api/export?from=yesterday")
        self.assertEqual(status, 400)
        self.assertIn("Not a time: yesterday", body["error"])

    def test_http_service_stops_and_starts(self):
        def running():
            return api_json("GET", "/api/status")[1]["http"]["running"]
        try:
            status, body = api_json("POST", "/api/http", {"running": False})
            self.assertEqual((status, body["ok"], body["running"]), (200, True, False))
            wait_for(lambda: not running(), 30, "the HTTP server to stop")
            wait_for(lambda: not answers_on(STATE["http_port"]), 30, "the players' port to close")
        finally:
            status, body = api_json("POST", "/api/http", {"running": True})
            self.assertEqual((status, body["running"]), (200, True))
            wait_for(running, 30, "the HTTP server to start again")
        wait_for(lambda: answers_on(STATE["http_port"]), 30, "the players' port to answer again")
        for bad in ({"running": "yes"}, {}, ["running"]):
            with self.subTest(body=bad):
                self.assertEqual(api_json("POST", "/api/http", bad)[0], 400)
        self.assertEqual(api("GET", "/api/http")[0], 405)
        self.assertEqual(api("GET", "/api/export?dir=/not/published")[0], 404)

    def test_metrics_pass_promtool_and_count_http_answers(self):
        # One answer of the players' server, to be counted by status.
        connection = http.client.HTTPConnection("127.0.0.1", STATE["http_port"], timeout=30)
        connection.request("GET", "/" + "0" * 40 + "/none.mkv")
        self.assertEqual(connection.getresponse().status, 404)
        connection.close()
        status, headers, data = api("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
        check = subprocess.run(["promtool", "check", "metrics"], input=data, capture_output=True,
                               timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        text = data.decode()
        self.assertRegex(text, r'vexo_http_responses_total\{code="404"\} [1-9]')
        self.assertRegex(text, r'vexo_published_files\{state="published"\} [2-9]')
        self.assertRegex(text, r"vexo_hashed_bytes_total [1-9]")
        for name in ("vexo_published_directories", "vexo_files_to_publish",
                     "vexo_torrents_seeding", "vexo_peers", "vexo_http_sent_bytes_total",
                     "vexo_bittorrent_uploaded_bytes_total",
                     "vexo_bittorrent_downloaded_bytes_total", "vexo_http_connections",
                     "vexo_uptime_seconds"):
            self.assertRegex(text, r"(?m)^%s [0-9.e+]+$" % name)

    def test_a_download_shows_in_current_requests_and_peers(self):
        # A real BitTorrent client fetches a movie slowly; meanwhile the movie is among the
        # current requests, with its upload rate, and the client among the peers.
        files = api_json("GET", "/api/files?dir=%s" % urllib.parse.quote(STATE["first"]))[1]
        link = next(f["link"] for f in files["files"] if f["path"].endswith("alpha.mkv"))
        movie_hash = link.split("/")[3]
        connection = http.client.HTTPConnection("127.0.0.1", STATE["http_port"], timeout=30)
        connection.request("GET", "/%s/TORRENT" % movie_hash)
        metainfo = connection.getresponse().read()
        connection.close()
        session = lt.session({
            "listen_interfaces": "127.0.0.1:%d" % free_port(),
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
            "enable_natpmp": False, "alert_mask": 0,
        })
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(lt.bdecode(metainfo))
        params.save_path = tempfile.mkdtemp(dir=STATE["root"])
        handle = session.add_torrent(params)
        # About 20 s for the movie: long enough to be seen uploading. The torrent's own limit
        # holds on loopback, where the session's limits do not apply.
        handle.set_download_limit(16 * 1024)
        try:
            handle.connect_peer(("127.0.0.1", STATE["bt_port"]))

            def uploading():
                status, body = api_json("GET", "/api/requests")
                self.assertEqual(status, 200)
                return next((row for row in body["transfers"]
                             if row["hash"].upper() == movie_hash.upper()), None)
            row = wait_for(uploading, 60, "the download among the current requests")
            self.assertGreater(row["uploadRate"], 0)
            self.assertTrue(row["name"].endswith("alpha.mkv"), row)
            self.assertEqual(row["state"], "seeding")

            def peer():
                status, body = api_json("GET", "/api/peers")
                self.assertEqual(status, 200)
                return next((p for p in body["peers"] if p["file"].endswith("alpha.mkv")), None)
            found = wait_for(peer, 30, "the downloading client among the peers")
            self.assertTrue(found["address"].startswith("127.0.0.1"), found)
            self.assertGreater(found["uploaded"] + found["uploadRate"], 0, found)
        finally:
            session.remove_torrent(handle)
            del session

    def test_players_server_keeps_its_url_space(self):
        connection = http.client.HTTPConnection("127.0.0.1", STATE["http_port"], timeout=30)
        connection.request("GET", "/api/status",
                           headers={"Authorization": "Bearer " + STATE["token"]})
        response = connection.getresponse()
        self.assertNotEqual(response.status, 200)
        self.assertNotIn(b"directories", response.read())
        connection.close()

    def test_status_command_prints_the_dashboard_address(self):
        program = STATE["program"]
        result = subprocess.run([BINARY, "--headless", "--home", program.home_dir, "--status"],
                                env=program.env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The token in the fragment, which no browser sends to any server.
        expected = "Dashboard: http://127.0.0.1:%d/#token=%s\n" % (STATE["admin_port"],
                                                                   STATE["token"])
        self.assertIn(expected, result.stdout.decode())


def crowd_connection(source, first_bytes=b""):
    """A connection to the admin listener from source (a 127.0.0.x address) that sends
    first_bytes and then nothing."""
    s = socket.socket()
    s.settimeout(10)
    s.bind((source, 0))
    s.connect(("127.0.0.1", STATE["admin_port"]))
    if first_bytes:
        s.sendall(first_bytes)
    s.setblocking(False)
    return s


def exchange(s, data):
    """Sends one request on the blocking connection s and reads its whole answer; its
    status, or None when the connection ended first."""
    s.sendall(data)
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = s.recv(65536)
        if not chunk:
            return None
        received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?im)^content-length: *([0-9]+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            return None
        body += chunk
    return int(head.split(b" ")[1])


def closed_by_server(s):
    """Whether the server has closed s (reading nothing of an answer)."""
    try:
        return s.recv(65536) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class CrowdTest(unittest.TestCase):
    """Clients without the token cannot hold the admin listener: a short time for the first
    byte, a share of the places per address, and at either limit the oldest connection that
    has not shown the token gives way to a newcomer."""

    # The listener's fixed sizes.
    CEILING = 32
    PER_ADDRESS = 16

    def setUp(self):
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()
        # The places free up before the next test.
        wait_for(lambda: api("GET", "/api/status")[0] == 200, 30, "the listener to serve")

    def hold(self, source, first_bytes=b""):
        s = crowd_connection(source, first_bytes)
        self.held.append(s)
        return s

    def test_authorised_request_answered_under_a_crowd(self):
        partial = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % STATE["admin_port"]
        page = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % STATE["admin_port"]
        kinds = (("empty", b""), ("half a request without the token", partial),
                 ("the page fetched, then idle", page))
        # Up to the ceiling and well beyond it, spread over 16 addresses (under their share).
        for (kind, first_bytes), count in [(k, c) for k in kinds for c in (32, 80)]:
            with self.subTest(kind=kind, count=count):
                crowd = [self.hold("127.0.0.%d" % (2 + i % 16), first_bytes)
                         for i in range(count)]
                started = time.monotonic()
                status, _, body = api("GET", "/api/status")
                self.assertEqual(status, 200)
                self.assertIn(b'"version"', body)
                self.assertLess(time.monotonic() - started, 10)
                # Beyond the ceiling the crowd holds no more than its places. Silent ones
                # give way oldest first, so the newest still hold theirs.
                wait_for(lambda: sum(not closed_by_server(s) for s in crowd) <= self.CEILING, 5,
                         "the crowd to be cut down to the listener's places")
                if kind == "empty" and count > self.CEILING:
                    self.assertTrue(all(closed_by_server(s) for s in crowd[:count - self.CEILING]))
                    self.assertFalse(any(closed_by_server(s) for s in crowd[-8:]))
                for s in crowd:
                    s.close()
                self.held.clear()

    def test_silent_connection_is_closed_after_a_few_seconds(self):
        silent = self.hold("127.0.0.1")
        started = time.monotonic()
        # One that has begun its request has the request's own time limit.
        begun = self.hold("127.0.0.1", b"GET /api/status HTTP/1.1\r\n")
        wait_for(lambda: closed_by_server(silent), 20, "the silent connection to be closed")
        waited = time.monotonic() - started
        self.assertGreater(waited, 1)
        self.assertLess(waited, 20)
        self.assertFalse(closed_by_server(begun))

    def test_one_address_holds_its_share_only(self):
        # Beyond its share, an address's oldest connections without the token give way, and
        # no other address loses anything.
        first = [self.hold("127.0.0.50") for _ in range(self.PER_ADDRESS + 4)]
        other = [self.hold("127.0.0.51") for _ in range(4)]
        wait_for(lambda: all(closed_by_server(s) for s in first[:4]), 5,
                 "the oldest of the address to be closed")
        self.assertFalse(any(closed_by_server(s) for s in first[4:]))
        self.assertFalse(any(closed_by_server(s) for s in other))

    def test_connections_that_showed_the_token_never_give_way(self):
        # An address's whole share with the token: a newcomer from there finds no place, and
        # the operator's connections keep serving.
        operator = []
        for _ in range(self.PER_ADDRESS):
            s = socket.socket()
            s.settimeout(10)
            s.bind(("127.0.0.60", 0))
            s.connect(("127.0.0.1", STATE["admin_port"]))
            self.held.append(s)
            operator.append(s)
        for s in operator:
            self.assertEqual(exchange(s, raw_request("GET", "/api/files?limit=1")), 200)
        newcomer = self.hold("127.0.0.60")
        wait_for(lambda: closed_by_server(newcomer), 5, "the newcomer to be refused")
        for s in operator:
            self.assertEqual(exchange(s, raw_request("GET", "/api/files?limit=1")), 200)


class BrowserTest(unittest.TestCase):
    """The dashboard in a real headless Chromium, talking to it over the DevTools protocol."""

    def setUp(self):
        import websocket  # python3-websocket
        self.profile = tempfile.mkdtemp(prefix="vexo-chromium-")
        self.devtools_port = free_port()
        self.browser = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-networking", "--disable-sync", "--disable-component-update",
             "--user-data-dir=" + self.profile, "--window-size=1280,1100",
             "--remote-debugging-address=127.0.0.1",
             "--remote-debugging-port=%d" % self.devtools_port, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def page_socket():
            connection = http.client.HTTPConnection("127.0.0.1", self.devtools_port, timeout=5)
            try:
                connection.request("GET", "/json/list")
                pages = json.loads(connection.getresponse().read())
                return next((p["webSocketDebuggerUrl"] for p in pages if p["type"] == "page"),
                            None)
            except (OSError, ValueError):
                return None
            finally:
                connection.close()
        url = wait_for(page_socket, 60, "Chromium's DevTools")
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0

    def tearDown(self):
        self.ws.close()
        self.browser.terminate()
        try:
            self.browser.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.browser.kill()
        shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise AssertionError("%s: %s" % (method, message["error"]))
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        return result["result"].get("value")

    def page_text(self):
        return self.evaluate("document.body ? document.body.innerText : ''") or ""

    def screenshot(self, variable, **params):
        """Saves the page as a PNG where the environment variable names, if it does."""
        path = os.environ.get(variable)
        if not path:
            return
        self.evaluate("document.getElementById('actionMessage').textContent = ''")
        data = self.call("Page.captureScreenshot", format="png", **params)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def submit_publish(self, path):
        self.evaluate("""(() => {
            document.getElementById('publishPath').value = %s;
            document.getElementById('publishForm').requestSubmit();
        })()""" % json.dumps(path))

    def status_address(self):
        """The dashboard's address as --status prints it for the operator."""
        program = STATE["program"]
        result = subprocess.run([BINARY, "--headless", "--home", program.home_dir, "--status"],
                                env=program.env, capture_output=True, timeout=60)
        match = re.search(r"(?m)^Dashboard: (\S+)$", result.stdout.decode())
        self.assertTrue(match, result.stdout)
        return match.group(1)

    def cookies(self):
        return self.call("Network.getAllCookies")["cookies"]

    def open_dashboard(self):
        self.open_dashboard_in("live")

    def open_dashboard_in(self, live):
        self.call("Page.enable")
        self.call("Page.navigate", url=self.status_address())
        # The token left the address bar, and the history.
        own = "http://127.0.0.1:%d/" % STATE["admin_port"]
        wait_for(lambda: self.evaluate("location.href") == own, 30,
                 "the token to leave the address bar")
        wait_for(lambda: live in self.page_text(), 30, "the first refresh")

    def test_dashboard_shows_and_publishes(self):
        self.open_dashboard()
        history = self.call("Page.getNavigationHistory")["entries"]
        self.assertFalse([e["url"] for e in history if STATE["token"] in e["url"]])
        # Kept for this tab and origin only; no cookie at all.
        self.assertEqual(self.evaluate("sessionStorage.getItem('vexo.adminToken')"),
                         STATE["token"])
        self.assertEqual(self.cookies(), [])
        text = self.page_text()
        self.assertIn(STATE["first"], text)
        self.assertIn("alpha.mkv", text)
        self.assertIn("beta <b>.mp4", text)  # shown as text, not taken for markup
        self.assertEqual(self.evaluate("document.querySelectorAll('b').length"), 0)

        # Publish the second directory through the form, as an operator would.
        self.evaluate("""(() => {
            const input = document.getElementById('publishPath');
            input.value = %s;
            document.getElementById('publishForm').requestSubmit();
        })()""" % json.dumps(STATE["second"]))
        wait_for(lambda: "Publishing %s" % STATE["second"] in self.page_text(), 30,
                 "the publish answer")
        rows = "Array.from(document.querySelectorAll('#directories tbody tr td:first-child'))" \
               ".map(td => td.textContent)"
        wait_for(lambda: STATE["second"] in (self.evaluate(rows) or []), 30,
                 "the second directory in the table")
        wait_for(lambda: "gamma.mkv" in self.page_text(), 120, "the second directory's file")
        # And the server agrees.
        wait_for(lambda: directory(STATE["second"]), 30, "the second directory in the API")
        # Each row says how its directory follows the disk, and on hover when it was compared.
        watch = self.evaluate("""Array.from(document.querySelectorAll('#directories tbody tr'))
            .map((tr) => [tr.querySelector('td.watch').textContent,
                          tr.querySelector('td.watch').title])""")
        for shown, hover in watch:
            with self.subTest(watch=shown):
                self.assertTrue(shown.startswith("watching"), shown)
                self.assertTrue(hover.startswith("Last compared with the disk: ")
                                or hover == "not compared with the disk yet", hover)
        # A state is one word or phrase: never cut into lines of its own letters.
        lines = self.evaluate("""Array.from(document.querySelectorAll('#directories td.watch'))
            .map((td) => { const r = document.createRange(); r.selectNodeContents(td);
                           return new Set(Array.from(r.getClientRects())
                               .map((box) => Math.round(box.top))).size; })""")
        self.assertEqual(set(lines), {1}, lines)

        # An export is a download, with the token like every other call.
        downloads = tempfile.mkdtemp(dir=STATE["root"])
        self.call("Page.setDownloadBehavior", behavior="allow", downloadPath=downloads)
        self.evaluate("""(() => {
            const row = Array.from(document.querySelectorAll('#directories tbody tr'))
                .find((tr) => tr.cells[0].textContent === %s);
            Array.from(row.querySelectorAll('button')).find((b) => b.textContent === 'http')
                .click();
        })()""" % json.dumps(STATE["first"]))
        exported = os.path.join(downloads, "links-http.txt")
        wait_for(lambda: os.path.exists(exported), 30, "the exported links")
        with open(exported, encoding="utf-8", newline="") as f:
            lines = f.read().split("\r\n")
        self.assertEqual(len(lines), 3, lines)
        for line in lines[:2]:
            self.assertTrue(line.startswith("http://127.0.0.1:%d/" % STATE["http_port"]), line)

        # The picture of the README (scripts/dashboard-screenshot.sh).
        self.screenshot("VEXO_DASHBOARD_SCREENSHOT")

        # A refusal is shown, and nothing is added.
        self.submit_publish("/no/such/dir")
        wait_for(lambda: "Not a directory: /no/such/dir" in self.page_text(), 30,
                 "the refusal")
        self.assertNotIn("/no/such/dir", self.evaluate(rows))

    def click(self, selector, text, within=None, column=1):
        """Clicks the button with this text in the rows matching selector (those whose cell
        at `column` ends with `within`, when it is given)."""
        return self.evaluate("""(() => {
            const rows = Array.from(document.querySelectorAll(%s))
                .filter((row) => %s === null || row.cells[%d].textContent.endsWith(%s));
            const button = rows.flatMap((row) => Array.from(row.querySelectorAll('button')))
                .find((b) => b.textContent === %s);
            if (!button) return false;
            button.click();
            return true;
        })()""" % (json.dumps(selector), json.dumps(within), column, json.dumps(within),
                      json.dumps(text)))

    def test_dashboard_shows_and_does_what_the_window_does(self):
        self.open_dashboard()
        files = "#files tbody tr"
        wait_for(lambda: self.evaluate("document.querySelectorAll('#files button.copy').length")
                 >= 6, 30, "the copy buttons of the published files")
        cells = self.evaluate("""Array.from(document.querySelectorAll(%s))
            .filter((row) => row.cells[1].textContent.endsWith('alpha.mkv'))
            .map((row) => Array.from(row.cells).map((c) => c.textContent))[0]""" % json.dumps(files))
        self.assertEqual(cells[2], "300.0 KiB", cells)
        self.assertNotEqual(cells[3], "–", cells)

        # Each link has its own copy button, which copies the whole link.
        self.call("Browser.grantPermissions", permissions=["clipboardReadWrite",
                                                           "clipboardSanitizedWrite"])
        api_files = api_json("GET", "/api/files?dir=%s" % urllib.parse.quote(STATE["first"]))[1]
        alpha = next(f for f in api_files["files"] if f["path"].endswith("alpha.mkv"))
        for form, key in (("http", "link"), ("magnet", "magnet"), ("vexo", "vexo")):
            with self.subTest(copy=form):
                self.assertTrue(self.click(files, "Copy " + form, "alpha.mkv"))
                wait_for(lambda: ("Copied: " + alpha[key]) in self.page_text(), 30,
                         "the copied %s link" % form)

        # The download figures and the peers' byte columns.
        for card in ("Download", "Received"):
            self.assertIn(card, self.page_text())
        self.assertIn("B/s", self.evaluate("document.getElementById('download').textContent"))
        headers = self.evaluate("Array.from(document.querySelectorAll('#peerTable th'))"
                                ".map((th) => th.textContent)")
        self.assertEqual(headers[-2:], ["Downloaded", "Uploaded"])

        # Stopping and starting the HTTP service, as the window's actions do.
        self.evaluate("window.confirm = () => true")
        http_text = "document.getElementById('http').textContent"
        try:
            self.evaluate("document.getElementById('httpButton').click()")
            wait_for(lambda: self.evaluate(http_text) == "stopped", 30, "the stopped service")
            wait_for(lambda: not api_json("GET", "/api/status")[1]["http"]["running"], 30,
                     "the server to agree")
            self.assertEqual(self.evaluate("document.getElementById('httpButton').textContent"),
                             "Start HTTP service")
            self.evaluate("document.getElementById('httpButton').click()")
            wait_for(lambda: self.evaluate(http_text).endswith(":%d" % STATE["http_port"]), 30,
                     "the started service")
        finally:
            if not api_json("GET", "/api/status")[1]["http"]["running"]:
                api_json("POST", "/api/http", {"running": True})

        # Export by time range: a range in the future exports nothing, one around now all.
        downloads = tempfile.mkdtemp(dir=STATE["root"])
        self.call("Page.setDownloadBehavior", behavior="allow", downloadPath=downloads)
        now = datetime.datetime.now()
        for name, start, count in (("future", now + datetime.timedelta(hours=2), 0),
                                   ("today", now - datetime.timedelta(hours=2), 2)):
            with self.subTest(range=name):
                exported = os.path.join(downloads, "links-magnet.txt")
                if os.path.exists(exported):
                    os.remove(exported)
                self.evaluate("""(() => {
                    document.getElementById('rangeOn').checked = true;
                    document.getElementById('rangeFrom').value = %s;
                })()""" % json.dumps(start.strftime("%Y-%m-%dT%H:%M:%S")))
                self.assertTrue(self.click("#directories tbody tr", "magnet", STATE["first"], 0))
                wait_for(lambda: os.path.exists(exported), 30, "the exported links")
                with open(exported, encoding="utf-8", newline="") as f:
                    lines = [l for l in f.read().split("\r\n") if l]
                self.assertEqual(len(lines), count, lines)

        # The settings, checked by the server as the options page checks them.
        field = "document.getElementById('setting-singleFileUploadLimit')"
        wait_for(lambda: self.evaluate(field + " !== null"), 30, "the settings")
        self.assertEqual(self.evaluate("document.getElementById('setting-httpPort').value"),
                         str(STATE["http_port"]))
        message = "document.getElementById('settingsMessage').textContent"
        try:
            for value, shown, stored in (("2000", "from 0 to 1024", 0), ("100", "Saved", 100)):
                with self.subTest(upload_limit=value):
                    self.evaluate("(() => { %s.value = %s; "
                                  "document.getElementById('settingsForm').requestSubmit(); })()"
                                  % (field, json.dumps(value)))
                    wait_for(lambda: shown in self.evaluate(message), 30, "the settings answer")
                    self.assertEqual(api_json("GET", "/api/settings")[1]["settings"]
                                     ["singleFileUploadLimit"], stored)
        finally:
            api_json("POST", "/api/settings", {"singleFileUploadLimit": 0})

    def test_tables_sort_filter_and_show_where_you_are(self):
        self.open_dashboard()
        names = """Array.from(document.querySelectorAll('#files tbody tr'))
            .map((row) => row.cells[1] ? row.cells[1].textContent.split('/').pop() : '')"""
        wait_for(lambda: len(self.evaluate(names)) >= 2, 30, "the files")
        size = "document.querySelector('#files th[data-sort=size]')"
        for clicks, expected in ((1, ["beta <b>.mp4", "alpha.mkv"]),
                                 (2, ["alpha.mkv", "beta <b>.mp4"])):
            with self.subTest(clicks=clicks):
                self.evaluate(size + ".click()")
                # gamma.mkv, of the second directory, may be published by now too.
                wait_for(lambda: [n for n in self.evaluate(names) if n in expected] == expected,
                         30, "the files sorted by size")
        self.assertEqual(self.evaluate(size + ".getAttribute('aria-sort')"), "descending")

        self.evaluate("""(() => {
            const input = document.querySelector('input.filter[data-table=files]');
            input.value = 'ALPHA';
            input.dispatchEvent(new Event('input'));
        })()""")
        wait_for(lambda: self.evaluate(names) == ["alpha.mkv"], 30, "the filtered files")
        self.evaluate("""(() => {
            const input = document.querySelector('input.filter[data-table=files]');
            input.value = '';
            input.dispatchEvent(new Event('input'));
        })()""")
        wait_for(lambda: len(self.evaluate(names)) >= 2, 30, "the whole list again")

        # One directory's files, and the way back to all of them.
        where = "document.getElementById('filesDir').textContent"
        back = "document.getElementById('allDirs')"
        self.assertTrue(self.evaluate(back + ".hidden"))
        self.assertTrue(self.click("#directories tbody tr", "Files", STATE["first"], 0))
        wait_for(lambda: self.evaluate(where) == "— " + STATE["first"], 30, "the directory")
        self.assertFalse(self.evaluate(back + ".hidden"))
        self.evaluate(back + ".click()")
        wait_for(lambda: self.evaluate(where) == "— all directories", 30, "all directories")
        self.assertTrue(self.evaluate(back + ".hidden"))

    def test_a_phone_sees_the_whole_page_without_scrolling_sideways(self):
        self.call("Emulation.setDeviceMetricsOverride", width=390, height=844,
                  deviceScaleFactor=1, mobile=True)
        self.open_dashboard()
        wait_for(lambda: self.evaluate("document.querySelectorAll('#files button.copy').length")
                 >= 6, 30, "the files")
        wide = """Array.from(document.querySelectorAll('body *'))
            .filter((e) => e.getClientRects().length && e.getBoundingClientRect().right > innerWidth + 1)
            .map((e) => e.tagName + '#' + e.id + '.' + e.className + ' ' + Math.round(e.getBoundingClientRect().right))"""
        self.assertEqual(self.evaluate("innerWidth"), 390)
        self.assertEqual(self.evaluate(wide), [])
        self.assertLessEqual(self.evaluate("document.documentElement.scrollWidth"), 390)
        # Every action is on the screen, none hidden off to the side.
        buttons = """Array.from(document.querySelectorAll('button:not([hidden])'))
            .filter((b) => b.getClientRects().length)
            .filter((b) => { const r = b.getBoundingClientRect(); return r.left < 0 || r.right > innerWidth; })
            .map((b) => b.textContent)"""
        self.assertEqual(self.evaluate(buttons), [])
        # A long path keeps its file name in sight, and its whole text on hover and tap.
        cell = """(() => { const p = Array.from(document.querySelectorAll('#files .path'))
            .find((p) => p.title.endsWith('alpha.mkv'));
            const tail = p.querySelector('.tail');
            return [p.title, tail.textContent, tail.getBoundingClientRect().right <= innerWidth,
                    p.getBoundingClientRect().height < 40]; })()"""
        title, tail, visible, one_line = self.evaluate(cell)
        self.assertEqual(title, os.path.join(STATE["first"], "alpha.mkv"))
        self.assertEqual(tail, "alpha.mkv")
        self.assertTrue(visible)
        self.assertTrue(one_line)
        self.screenshot("VEXO_DASHBOARD_PHONE_SCREENSHOT", captureBeyondViewport=True)

    def test_the_dashboard_speaks_chinese(self):
        # The browser's languages choose first; the window's words where it has them.
        self.call("Emulation.setUserAgentOverride", userAgent="Mozilla/5.0 Chromium",
                  acceptLanguage="zh-CN,zh")
        self.open_dashboard_in("在线")
        self.assertEqual(self.evaluate("document.documentElement.lang"), "zh-CN")
        wait_for(lambda: self.evaluate("document.querySelectorAll('#files button.copy').length")
                 >= 6, 30, "the files")
        text = self.page_text()
        for words in ("已发布目录列表", "运行时间", "正在传输的文件", "用户请求文件", "在线用户",
                      "选项", "应用", "单文件上传限制", "复制磁力链接", "按时间范围导出", "发布时间"):
            with self.subTest(words=words):
                self.assertIn(words, text)
        self.assertIn("监视", self.evaluate(
            "Array.from(document.querySelectorAll('#directories th')).map((th) => th.textContent)"))
        self.assertTrue(self.evaluate(
            "document.querySelector('#directories td.watch').textContent").startswith("监视中"))
        headers = self.evaluate("Array.from(document.querySelectorAll('#files th'))"
                                ".map((th) => th.textContent)")
        self.assertEqual(headers[:3], ["状态", "文件名", "大小"])
        self.assertIn("已发布", self.evaluate(
            "Array.from(document.querySelectorAll('#files tbody td:first-child'))"
            ".map((td) => td.textContent)"))
        # The server's refusals, as the page shows them.
        for path, shown in (("/no/such/dir", "不是目录：/no/such/dir"),
                            (STATE["first"], "已发布")):
            with self.subTest(refusal=path):
                self.submit_publish(path)
                wait_for(lambda: self.evaluate(
                    "document.getElementById('actionMessage').textContent").startswith(shown),
                    30, "the refusal in Chinese")
        self.evaluate("(() => { const f = document.getElementById('setting-httpPort');"
                      " f.value = '0'; document.getElementById('settingsForm').requestSubmit(); })()")
        wait_for(lambda: "httpPort 应为 1 到 65535 之间的整数" in self.evaluate(
            "document.getElementById('settingsMessage').textContent"), 30, "the settings refusal")

        # The switch, remembered over a reload, whatever the browser prefers.
        self.evaluate("document.getElementById('languageButton').click()")
        wait_for(lambda: "Published directories" in self.page_text(), 30, "English")
        self.call("Page.reload")
        wait_for(lambda: "live" in self.page_text(), 30, "English after a reload")
        self.assertEqual(self.evaluate("document.documentElement.lang"), "en")
        shot = os.environ.get("VEXO_DASHBOARD_ZH_SCREENSHOT")
        if shot:
            self.evaluate("document.getElementById('languageButton').click()")
            wait_for(lambda: "在线" in self.page_text(), 30, "Chinese again")
            data = self.call("Page.captureScreenshot", format="png")["data"]
            with open(shot, "wb") as f:
                f.write(base64.b64decode(data))

    def test_stale_figures_dark_mode_and_old_messages(self):
        self.call("Emulation.setEmulatedMedia",
                  features=[{"name": "prefers-color-scheme", "value": "dark"}])
        self.open_dashboard()
        background = "getComputedStyle(document.documentElement).backgroundColor"
        self.assertEqual(self.evaluate(background), "rgb(15, 23, 42)")
        self.evaluate("document.getElementById('themeButton').click()")
        self.assertEqual(self.evaluate(background), "rgb(245, 246, 248)")
        # The switch is remembered over a reload, whatever the system prefers.
        self.call("Page.reload")
        wait_for(lambda: "live" in self.page_text(), 30, "the page again")
        self.assertEqual(self.evaluate(background), "rgb(245, 246, 248)")
        self.evaluate("document.getElementById('themeButton').click()")
        self.assertEqual(self.evaluate(background), "rgb(15, 23, 42)")
        self.screenshot("VEXO_DASHBOARD_DARK_SCREENSHOT")

        # An answer is shown for a while, then cleared.
        self.submit_publish("/no/such/dir")
        message = "document.getElementById('actionMessage').textContent"
        wait_for(lambda: "Not a directory" in self.evaluate(message), 30, "the refusal")
        wait_for(lambda: self.evaluate(message) == "", 40, "the old message to go")

        # The server stops answering: the last figures stay, dimmed and marked as old.
        self.call("Network.enable")
        stale = "document.body.classList.contains('stale')"
        self.assertFalse(self.evaluate(stale))
        self.call("Network.emulateNetworkConditions", offline=True, latency=0,
                  downloadThroughput=-1, uploadThroughput=-1)
        try:
            wait_for(lambda: self.evaluate(stale), 30, "the figures marked stale")
            self.assertIn("server unreachable", self.page_text())
            self.assertIn("the server does not answer", self.evaluate(
                "getComputedStyle(document.getElementById('figures'), '::before').content"))
            self.assertEqual(self.evaluate(
                "getComputedStyle(document.querySelector('.card .value')).opacity"), "0.45")
        finally:
            self.call("Network.emulateNetworkConditions", offline=False, latency=0,
                      downloadThroughput=-1, uploadThroughput=-1)
        wait_for(lambda: not self.evaluate(stale), 30, "live figures again")

    def test_upload_chart_survives_a_reload(self):
        self.open_dashboard()
        count = "uploadSamples.length"
        wait_for(lambda: self.evaluate(count) >= 5, 30, "five seconds of samples")
        before = self.evaluate(count)
        self.call("Page.reload")
        wait_for(lambda: "live" in self.page_text(), 30, "the page again")
        # The first drawing after the reload has the server's samples, not an empty chart.
        self.assertGreaterEqual(self.evaluate(count), before)
        self.assertGreater(self.evaluate(
            "document.getElementById('uploadChart').getBoundingClientRect().width"), 300)
        self.assertIn("peak", self.evaluate("document.getElementById('chartPeak').textContent"))

    def test_no_other_server_of_this_host_gets_the_token(self):
        # Another local user's web server on another port of 127.0.0.1, whose page the
        # operator opens in the same browser after the dashboard.
        seen = []

        class Recorder(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                seen.append((self.path, dict(self.headers.items())))
                body = (b"<!DOCTYPE html><title>other</title><script>"
                        b"fetch('/probe', {credentials: 'include'});</script>"
                        if self.path == "/" else b"{}")
                self.send_response(200)
                self.send_header("Content-Type", "text/html" if self.path == "/" else
                                 "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        other = ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        other.daemon_threads = True
        threading.Thread(target=other.serve_forever, daemon=True).start()
        try:
            self.open_dashboard()
            self.call("Page.navigate", url="http://127.0.0.1:%d/" % other.server_address[1])
            wait_for(lambda: any(path == "/probe" for path, _ in seen), 30,
                     "the other page's own request")
            for path, headers in seen:
                self.assertNotIn("Cookie", headers, path)
                self.assertNotIn(STATE["token"], path + json.dumps(headers))
            kept = self.evaluate("JSON.stringify([document.cookie, Object.entries(sessionStorage),"
                                 " Object.entries(localStorage)])")
            self.assertNotIn(STATE["token"], kept)
        finally:
            other.shutdown()
            other.server_close()

    def test_address_of_before_opens_nothing(self):
        # A bookmark with the token in the query: the token is no key, nothing is kept.
        self.call("Page.enable")
        self.call("Page.navigate", url="http://127.0.0.1:%d/?token=%s"
                  % (STATE["admin_port"], STATE["token"]))
        wait_for(lambda: "Not signed in" in self.page_text(), 30, "the refusal")
        self.assertEqual(self.evaluate("location.href"), "http://127.0.0.1:%d/"
                         % STATE["admin_port"])
        self.assertEqual(self.cookies(), [])
        self.assertIsNone(self.evaluate("sessionStorage.getItem('vexo.adminToken')"))
        self.assertNotIn(STATE["first"], self.page_text())


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
