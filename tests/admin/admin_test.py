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
import time
import unittest
import urllib.parse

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

    def test_every_address_needs_the_token(self):
        wrong = "0" * len(STATE["token"])
        for path in ("/", "/dashboard.js", "/api/status", "/api/files", "/api/peers",
                     "/api/export?form=http", "/metrics", "/api/nothing-here"):
            with self.subTest(path=path):
                status, headers, body = api("GET", path, token=False)
                self.assertEqual(status, 401)
                self.assertNotIn(b"movies one", body)
                self.assertEqual(headers.get("www-authenticate"), "Bearer")
                status, _, _ = api("GET", path, token=False,
                                   headers={"Authorization": "Bearer " + wrong})
                self.assertEqual(status, 401)
                status, _, _ = api("GET", path, token=False,
                                   headers={"Cookie": "vexo_admin=" + wrong})
                self.assertEqual(status, 401)
        # Changes are refused the same way, and change nothing.
        status, _, _ = api("POST", "/api/remove", {"path": STATE["first"]}, token=False)
        self.assertEqual(status, 401)
        self.assertIsNotNone(directory(STATE["first"]))

    def test_browser_gets_the_token_once_then_a_strict_cookie(self):
        query = "/?token=" + STATE["token"]
        status, headers, _ = api("GET", query, token=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["location"], "/")
        cookie = headers["set-cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        value = cookie.split(";")[0]
        status, headers, body = api("GET", "/", token=False, headers={"Cookie": value})
        self.assertEqual(status, 200)
        self.assertIn(b"<form id=\"publishForm\"", body)
        self.assertIn("default-src 'self'", headers["content-security-policy"])
        # The token in the address only opens the page, not the API.
        status, _, _ = api("GET", "/api/status?token=" + STATE["token"], token=False)
        self.assertEqual(status, 401)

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

    def test_connections_beyond_the_limit_are_closed(self):
        # Idle connections hold their places until the limit; the next is closed at once,
        # and a place frees up when one of them goes.
        held = []
        try:
            for _ in range(32):
                held.append(socket.create_connection(("127.0.0.1", STATE["admin_port"]), 10))
            time.sleep(0.5)
            extra = socket.create_connection(("127.0.0.1", STATE["admin_port"]), 10)
            extra.settimeout(10)
            self.assertEqual(extra.recv(10), b"")
            extra.close()
        finally:
            for s in held:
                s.close()
        wait_for(lambda: api("GET", "/api/status")[0] == 200, 10, "a free place")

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
        expected = "Dashboard: http://127.0.0.1:%d/?token=%s" % (STATE["admin_port"],
                                                                STATE["token"])
        self.assertIn(expected, result.stdout.decode())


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

    def test_dashboard_shows_and_publishes(self):
        address = "http://127.0.0.1:%d/?token=%s" % (STATE["admin_port"], STATE["token"])
        self.call("Page.enable")
        self.call("Page.navigate", url=address)
        # The token left the address bar for the cookie.
        wait_for(lambda: self.evaluate("location.href") == "http://127.0.0.1:%d/"
                 % STATE["admin_port"], 30, "the redirect to the dashboard")
        self.assertEqual(self.evaluate("document.cookie"), "")  # HttpOnly: scripts see nothing
        wait_for(lambda: "live" in self.page_text(), 30, "the first refresh")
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

        # The picture of the README (scripts/dashboard-screenshot.sh).
        shot = os.environ.get("VEXO_DASHBOARD_SCREENSHOT")
        if shot:
            self.evaluate("document.getElementById('actionMessage').textContent = ''")
            data = self.call("Page.captureScreenshot", format="png")["data"]
            with open(shot, "wb") as f:
                f.write(base64.b64decode(data))

        # A refusal is shown, and nothing is added.
        self.evaluate("""(() => {
            document.getElementById('publishPath').value = '/no/such/dir';
            document.getElementById('publishForm').requestSubmit();
        })()""")
        wait_for(lambda: "Not a directory: /no/such/dir" in self.page_text(), 30,
                 "the refusal")
        self.assertNotIn("/no/such/dir", self.evaluate(rows))



if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
