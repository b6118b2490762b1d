"""Fleet test: three servers publishing copies of one catalogue behave as one source server.

Three real copies of the program (own application directories and ports, headless,
VEXO_NETWORK=loopback), a real nginx in front of them with the configuration of
deploy/fleet/ (and HAProxy with its configuration), the local tracker and configuration
fixture of the end-to-end suite, and Debian's Prometheus scraping the three admin
listeners with one shared token. BitTorrent clients are python3-libtorrent and WebTorrent
(node, from tests/fleet/node_modules). Everything listens and talks on 127.0.0.1 only,
every wait is bounded, and everything started is ended, also when a step fails.

Steps are numbered; unittest runs them in name order against the one fleet.

Usage: fleet_test.py PATH-TO-vexo-source-server [unittest options]
VEXO_FLEET_KEEP=1 keeps the run's directory; VEXO_FLEET_SKIP_WEBTORRENT=1 skips the WebTorrent
step on a machine without node (the test fails otherwise).
"""

import hashlib
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import vexo_harness  # noqa: E402
from vexo_harness import free_port, free_port_range, wait_for  # noqa: E402

import libtorrent as lt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
NGINX_RECIPE = os.path.join(SOURCE, "deploy", "fleet", "nginx-vexo-fleet.conf")
HAPROXY_RECIPE = os.path.join(SOURCE, "deploy", "fleet", "haproxy-vexo-fleet.cfg")
WEBTORRENT_CLIENT = os.path.join(HERE, "webtorrent_client.js")
BINARY = None

SERVERS = 3
# The catalogue every server publishes a copy of, and the movie only the last one has.
CATALOGUE = {"Film One.mkv": 6_000_000, "Second Film.mkv": 4_500_000, "Third #3.mkv": 3_000_000,
             # Longer than socket buffers hold, so that its answer stays under way while a
             # slow player takes it.
             "Long Film.mkv": 24_000_000}
LONE_MOVIE = "Only Here.mkv"
LONE_SIZE = 2_500_000
FOLDER = "films"
LINKS_FILE = "R2EZoziv.txt"
DRAIN_SECONDS = 8
TOKEN = "5e" * 32
CLIENT_ADDRESS = "127.0.0.5"


def http_request(port, path, headers=None, method="GET", timeout=30):
    """(status, headers dict in lower case, body) of one request on 127.0.0.1; (None, {},
    b"") when the connection fails or breaks."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, headers=headers or {})
        response = connection.getresponse()
        body = response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body
    except (OSError, http.client.HTTPException):
        return None, {}, b""
    finally:
        connection.close()


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def link_path(link):
    """The path of an exported http link, as a player sends it: already percent-encoded."""
    rest = link.split("://", 1)[1]
    return "/" + rest.split("/", 1)[1]


def link_name(link):
    """The movie name an exported http link ends in, decoded."""
    return urllib.parse.unquote(link.rsplit("/", 1)[1])


def info_hash_of(link):
    return re.search(r"[A-Za-z0-9_]{40}", link).group(0)


class Process:
    """A helper process (nginx, HAProxy, Prometheus) with its output in a file."""

    def __init__(self, name, command, log_path, cwd=None):
        self.name = name
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, cwd=cwd)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=15)
        self.log.close()

    def tail(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-3000:].decode("utf-8", "replace")
        except OSError:
            return ""


class SlowPlayer(threading.Thread):
    """Takes one whole answer through a small receive window at a few MB/s, on a thread."""

    def __init__(self, port, path, size, first=None, last=None):
        super().__init__(daemon=True)
        self.chunks = []
        self.count = 0
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        self.sock.settimeout(20)
        self.sock.connect(("127.0.0.1", port))
        wanted = b"" if first is None else b"Range: bytes=%d-%d\r\n" % (first, last)
        self.sock.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (path.encode(),
                                                                                wanted))
        self.size = size
        self.start()

    def run(self):
        try:
            while True:
                chunk = self.sock.recv(64 * 1024)
                if not chunk:
                    break
                with self.lock:
                    self.chunks.append(chunk)
                    self.count += len(chunk)
                time.sleep(0.012)
        except OSError:
            pass
        finally:
            self.sock.close()

    def received(self):
        with self.lock:
            return self.count

    def body(self):
        with self.lock:
            response = b"".join(self.chunks)
        return response.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in response else b""


class Fleet(vexo_harness.Steps):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vexo-fleet-")
        cls.torn_down = False
        cls.helpers = []
        cls.servers = []
        cls.fixture = vexo_harness.Fixture()
        try:
            cls.start_fleet()
        except BaseException:
            cls.tear_down()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.tear_down()

    @classmethod
    def tear_down(cls):
        if cls.torn_down:
            return
        cls.torn_down = True
        for server in cls.servers:
            if server.running():
                server.stop(timeout=60)
        for helper in cls.helpers:
            helper.stop()
        cls.fixture.close()
        vexo_harness.remove_unless_kept(cls.root, "VEXO_FLEET_KEEP")

    def show_output(self):
        for index, server in enumerate(self.servers):
            sys.stderr.write("---- server %d (tail) ----\n%s\n" % (index + 1, server.log_tail()))
        for helper in self.helpers:
            sys.stderr.write("---- %s (tail) ----\n%s\n" % (helper.name, helper.tail()))

    # set-up -------------------------------------------------------------------------

    @classmethod
    def start_fleet(cls):
        cls.nginx_port = free_port()
        cls.haproxy_port = free_port()
        cls.link_base = "http://127.0.0.1:%d" % cls.nginx_port
        cls.http_ports, cls.admin_ports = [], []
        catalogue = os.path.join(cls.root, "catalogue")
        cls.content = vexo_harness.write_movies(catalogue, CATALOGUE)
        cls.content = {os.path.basename(p): data for p, data in cls.content.items()}
        cls.lone = os.urandom(LONE_SIZE)
        for index in range(SERVERS):
            program = vexo_harness.Program(BINARY, os.path.join(cls.root, "server%d" % (index + 1)))
            films = os.path.join(program.root, FOLDER)
            os.makedirs(films)
            for name, data in cls.content.items():
                with open(os.path.join(films, name), "wb") as f:
                    f.write(data)
            if index == SERVERS - 1:
                with open(os.path.join(films, LONE_MOVIE), "wb") as f:
                    f.write(cls.lone)
            http_port, admin_port = free_port(), free_port()
            cls.http_ports.append(http_port)
            cls.admin_ports.append(admin_port)
            # One token for the fleet, so that one scrape job reaches every server.
            token_path = program.path("admin.token")
            with open(os.open(token_path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write(TOKEN + "\n")
            vexo_harness.write_config(
                program.path("config.ini"), MovieExts="mkv", httpport=http_port,
                port=free_port_range(11), adminPort=admin_port, HttpAddress="127.0.0.1",
                useWhat=0, RemoteConfigUrl=cls.fixture.config_url, PieceSize=64,
                linkBase=cls.link_base, webSeeds="self", httpCorsOrigins="*",
                httpDrainSeconds=DRAIN_SECONDS,
                downloadDir=os.path.join(program.root, "downloads"))
            cls.servers.append(program)
        cls.start_nginx()
        cls.start_haproxy()
        cls.start_prometheus()
        for program in cls.servers:
            program.start()
        for index, program in enumerate(cls.servers):
            wait_for(lambda: not program.running() or
                     http_request(cls.http_ports[index], "/healthz")[0] == 200,
                     60, "server %d's health check" % (index + 1))
            if not program.running():
                raise AssertionError("server %d ended:\n%s" % (index + 1, program.log_tail()))

    @classmethod
    def recipe(cls, name, path):
        """A directory of the run for a helper, and the text of its recipe."""
        directory = os.path.join(cls.root, name)
        os.makedirs(directory)
        with open(path, encoding="utf-8") as f:
            return directory, f.read()

    @classmethod
    def start_nginx(cls):
        directory, recipe = cls.recipe("nginx", NGINX_RECIPE)
        servers = "".join("    server 127.0.0.1:%d max_fails=1 fail_timeout=10s;\n" % port
                          for port in cls.http_ports)
        recipe, count = re.subn(r"(upstream vexo_fleet \{\n(?:.*\n)*?)((?:    server .*\n)+)",
                                lambda m: m.group(1) + servers, recipe)
        assert count == 1, "the recipe's upstream block changed shape"
        recipe, count = re.subn(r"listen 80;", "listen 127.0.0.1:%d;" % cls.nginx_port, recipe)
        assert count == 1, "the recipe's listen line changed shape"
        with open(os.path.join(directory, "vexo-fleet.conf"), "w", encoding="utf-8") as f:
            f.write(recipe)
        cls.nginx_log = os.path.join(directory, "access.log")
        temp = {name: os.path.join(directory, name)
                for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi")}
        with open(os.path.join(directory, "nginx.conf"), "w", encoding="utf-8") as f:
            f.write(
                "daemon off;\nworker_processes 2;\npid %s/nginx.pid;\n"
                "error_log %s/error.log info;\n"
                "events { worker_connections 1024; }\n"
                "http {\n"
                "  log_format fleet '$msec $request_uri $status \"$upstream_addr\" "
                "\"$upstream_status\" $body_bytes_sent';\n"
                "  access_log %s fleet;\n"
                "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                "  include %s/vexo-fleet.conf;\n"
                "}\n" % (directory, directory, cls.nginx_log, temp["body"], temp["proxy"],
                         temp["fastcgi"], temp["uwsgi"], temp["scgi"], directory))
        command = ["nginx", "-p", directory, "-c", os.path.join(directory, "nginx.conf"),
                   "-e", os.path.join(directory, "error.log")]
        check = subprocess.run(command + ["-t"], capture_output=True, timeout=30)
        assert check.returncode == 0, check.stderr.decode()
        cls.nginx = Process("nginx", command, os.path.join(directory, "output.log"))
        cls.helpers.append(cls.nginx)
        # Only a connection: a request now would find no server up and take them all out.
        wait_for(lambda: not cls.nginx.running() or listening(cls.nginx_port), 30, "nginx")
        assert cls.nginx.running(), cls.nginx.tail()

    @classmethod
    def start_haproxy(cls):
        directory, recipe = cls.recipe("haproxy", HAPROXY_RECIPE)
        servers = "".join("    server vexo%d 127.0.0.1:%d check\n" % (i + 1, port)
                          for i, port in enumerate(cls.http_ports))
        recipe, count = re.subn(r"((?:    server vexo\d .*\n)+)", servers, recipe)
        assert count == 1, "the recipe's server lines changed shape"
        recipe, count = re.subn(r"bind :80", "bind 127.0.0.1:%d" % cls.haproxy_port, recipe)
        assert count == 1, "the recipe's bind line changed shape"
        config = os.path.join(directory, "haproxy.cfg")
        with open(config, "w", encoding="utf-8") as f:
            f.write("global\n    pidfile %s/haproxy.pid\n\n%s" % (directory, recipe))
        command = ["haproxy", "-db", "-f", config]
        check = subprocess.run(command + ["-c"], capture_output=True, timeout=30)
        assert check.returncode == 0, check.stdout.decode() + check.stderr.decode()
        cls.haproxy = Process("haproxy", command, os.path.join(directory, "output.log"))
        cls.helpers.append(cls.haproxy)

    @classmethod
    def start_prometheus(cls):
        directory = os.path.join(cls.root, "prometheus")
        os.makedirs(directory)
        cls.prometheus_port = free_port()
        token = os.path.join(directory, "admin.token")
        with open(token, "w") as f:
            f.write(TOKEN + "\n")
        targets = ", ".join('"127.0.0.1:%d"' % port for port in cls.admin_ports)
        config = os.path.join(directory, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: vexo\n    authorization:\n"
                    "      credentials_file: %s\n    static_configs:\n"
                    "      - targets: [%s]\n" % (token, targets))
        cls.prometheus = Process("prometheus", [
            "prometheus", "--config.file=" + config,
            "--storage.tsdb.path=" + os.path.join(directory, "data"),
            "--web.listen-address=127.0.0.1:%d" % cls.prometheus_port,
            "--log.level=warn",
        ], os.path.join(directory, "output.log"), cwd=directory)
        cls.helpers.append(cls.prometheus)

    # helpers ------------------------------------------------------------------------

    def listing(self, index):
        program = self.servers[index]
        result = subprocess.run([BINARY, "--headless", "--home", program.home_dir, "--list",
                                 "--json"], env=program.env, capture_output=True, timeout=60)
        try:
            return json.loads(result.stdout)
        except ValueError:
            return None

    def exported(self, index, form):
        """The links one server exports in a form, one per line."""
        program = self.servers[index]
        candidates = [os.path.join(program.user_home, "Desktop", LINKS_FILE),
                      os.path.join(program.user_home, LINKS_FILE)]
        for path in candidates:
            if os.path.exists(path):
                os.remove(path)
        self.assertEqual(program.second_copy("--export", form), 0)
        path = wait_for(lambda: next((p for p in candidates if os.path.exists(p)), None), 60,
                        "the links file")
        with open(path, "rb") as f:
            return [line for line in f.read().decode("utf-8").split("\r\n") if line]

    def home_server(self, name):
        """The server nginx sends a movie's requests to: the one that answered the last
        request for it."""
        hash_text = self.hashes[name]
        for entry in reversed(self.raw_nginx_entries()):
            if hash_text in entry["uri"] and entry["status"] in (200, 206):
                return self.http_ports.index(entry["upstreams"][-1])
        raise AssertionError("no answered request for %s in nginx's log" % name)

    def raw_nginx_entries(self):
        entries = []
        with open(self.nginx_log, encoding="utf-8") as f:
            for line in f:
                match = re.match(r'(\S+) (\S+) (\d+) "([^"]*)" "([^"]*)" (\d+)', line)
                if not match:
                    continue
                upstreams = [int(port) for port in re.findall(r"127\.0\.0\.1:(\d+)",
                                                                match.group(4))]
                statuses = [s for s in re.split(r"[,: ]+", match.group(5)) if s]
                entries.append({"time": float(match.group(1)), "uri": match.group(2),
                                "status": int(match.group(3)), "upstreams": upstreams,
                                "statuses": statuses, "bytes": int(match.group(6))})
        return entries

    def read_range(self, port, path, first, last, tries=3):
        """Bytes first..last of path through a front end, retried as a player retries."""
        for _ in range(tries):
            status, headers, body = http_request(port, path, {"Range": "bytes=%d-%d" % (first,
                                                                                         last)})
            if status == 206 and len(body) == last - first + 1:
                return body
        return None

    def metric_values(self, name):
        """A metric's value on each server, as its own /metrics page says."""
        values = []
        for port in self.admin_ports:
            status, _, body = http_request(port, "/metrics",
                                           {"Authorization": "Bearer " + TOKEN})
            self.assertEqual(status, 200)
            values.append(sum(float(line.rsplit(" ", 1)[1]) for line in body.decode().splitlines()
                              if line.startswith(name + " ") or line.startswith(name + "{")))
        return values

    def metric_sum(self, name):
        return sum(self.metric_values(name))

    def prometheus_query(self, query):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (
            self.prometheus_port, urllib.parse.urlencode({"query": query}))
        try:
            with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                    url, timeout=5) as response:
                answer = json.loads(response.read())
        except OSError:
            return None
        if answer.get("status") != "success" or not answer["data"]["result"]:
            return None
        return float(answer["data"]["result"][0]["value"][1])

    # steps --------------------------------------------------------------------------

    def test_01_every_server_publishes_the_same_torrents(self):
        for program in self.servers:
            self.assertEqual(program.second_copy("--publish", os.path.join(program.root,
                                                                            FOLDER)), 0)

        def published(index):
            listing = self.listing(index)
            if not listing or not listing["directories"]:
                return None
            files = listing["directories"][0]["files"]
            expected = len(CATALOGUE) + (1 if index == SERVERS - 1 else 0)
            if len(files) != expected or any(f["state"] != "published" for f in files):
                return None
            return {os.path.basename(f["path"]): f["link"] for f in files}

        links = [wait_for(lambda i=i: published(i), 120, "server %d's torrents" % (i + 1), 0.5)
                 for i in range(SERVERS)]
        type(self).hashes = {name: info_hash_of(link) for name, link in links[-1].items()}
        status = subprocess.run([BINARY, "--headless", "--home", self.servers[0].home_dir,
                                 "--status", "--json"], env=self.servers[0].env,
                                capture_output=True, timeout=60)
        self.assertEqual(json.loads(status.stdout)["http"]["links"], self.link_base)
        for index, server_links in enumerate(links):
            with self.subTest(server=index + 1):
                # The same info-hash for every movie, and links on the balancer's address.
                for name, link in server_links.items():
                    self.assertEqual(info_hash_of(link), self.hashes[name])
                    self.assertTrue(link.startswith(self.link_base + "/"), link)
        # Every server is in the swarm of every movie it has before players come.
        for name, hash_text in self.hashes.items():
            holders = SERVERS if name in CATALOGUE else 1
            wait_for(lambda: len(self.fixture.swarm(bytes.fromhex(hash_text))) >= holders, 120,
                     "the tracker to know every server of %s" % name, 0.5)

    def test_02_every_exported_link_is_served_through_nginx(self):
        for index in range(SERVERS):
            links = self.exported(index, "http")
            names = sorted(link_name(l).split("_", 1)[1] for l in links)
            expected = sorted(list(CATALOGUE) + ([LONE_MOVIE] if index == SERVERS - 1 else []))
            self.assertEqual(names, expected)
            for link in links:
                name = link_name(link).split("_", 1)[1]
                data = self.lone if name == LONE_MOVIE else self.content[name]
                with self.subTest(server=index + 1, link=link):
                    status, headers, body = http_request(self.nginx_port, link_path(link))
                    self.assertEqual(status, 200)
                    self.assertEqual(hashlib.sha1(body).hexdigest(),
                                     hashlib.sha1(data).hexdigest())
                    first = random.randrange(len(data) - 70000)
                    self.assertEqual(self.read_range(self.nginx_port, link_path(link), first,
                                                     first + 65535, tries=1),
                                     data[first:first + 65536])
        # The movie only the last server has reached it whichever server its hash picked:
        # the others answered 404 and nginx went on.
        lone = [e for e in self.raw_nginx_entries() if self.hashes[LONE_MOVIE] in e["uri"]]
        self.assertTrue(lone)
        self.assertTrue(all(e["upstreams"][-1] == self.http_ports[-1] for e in lone), lone)
        if len(lone[0]["upstreams"]) > 1:
            self.assertIn("404", lone[0]["statuses"])

    def test_03_magnet_links_name_the_web_seed_and_the_torrent_file(self):
        links = self.exported(0, "magnet")
        self.assertEqual(len(links), len(CATALOGUE))
        type(self).magnets = {}
        for link in links:
            query = urllib.parse.parse_qs(link.split("?", 1)[1])
            name = query["dn"][0].split("_", 1)[1]
            hash_text = self.hashes[name]
            self.assertEqual(query["xs"], ["%s/%s/TORRENT" % (self.link_base, hash_text)])
            self.assertEqual(query["ws"], ["%s/%s/%s" % (
                self.link_base, hash_text, urllib.parse.quote(FOLDER + "_" + name))])
            self.magnets[name] = link
            # The torrent file through nginx, with the web seed beside the info dictionary.
            status, _, body = http_request(self.nginx_port, "/%s/TORRENT" % hash_text)
            self.assertEqual(status, 200)
            info = lt.torrent_info(lt.bdecode(body))
            self.assertEqual(str(info.info_hash()).upper(), hash_text)
            self.assertEqual([w["url"] for w in info.web_seeds()],
                             ["%s/%s/%s" % (self.link_base, hash_text, urllib.parse.quote(name))])

    def test_04_pages_of_other_origins_may_read_through_nginx(self):
        name = "Third #3.mkv"
        path = "/%s/x" % self.hashes[name]
        status, headers, body = http_request(self.nginx_port, path,
                                             {"Origin": "https://player.example",
                                              "Range": "bytes=10-19"})
        self.assertEqual(status, 206)
        self.assertEqual(body, self.content[name][10:20])
        self.assertEqual(headers.get("access-control-allow-origin"), "*")
        self.assertIn("Content-Range", headers.get("access-control-expose-headers", ""))
        status, headers, _ = http_request(self.nginx_port, path, {
            "Origin": "https://player.example", "Access-Control-Request-Method": "GET",
            "Access-Control-Request-Headers": "range"}, method="OPTIONS")
        self.assertEqual(status, 204)
        self.assertEqual(headers.get("access-control-allow-origin"), "*")
        self.assertIn("Range", headers.get("access-control-allow-headers", ""))

    def test_05_libtorrent_downloads_from_several_servers_and_the_web_seed(self):
        name = "Film One.mkv"
        magnet = self.magnets[name]
        params = lt.parse_magnet_uri(magnet)
        self.assertEqual([u for u in params.url_seeds],
                         [urllib.parse.parse_qs(magnet.split("?", 1)[1])["ws"][0]])
        # No DHT and no peer yet: the metadata comes from the link's exact source.
        xs = urllib.parse.parse_qs(magnet.split("?", 1)[1])["xs"][0]
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                xs, timeout=30) as response:
            params.ti = lt.torrent_info(lt.bdecode(response.read()))
        save = os.path.join(self.root, "libtorrent")
        os.makedirs(save)
        params.save_path = save
        session = lt.session({
            # An address of its own on the loopback network: the servers, all on 127.0.0.1,
            # take one connection per address and torrent, and have one another's already.
            "listen_interfaces": "%s:%d" % (CLIENT_ADDRESS, free_port()),
            "outgoing_interfaces": CLIENT_ADDRESS,
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
            "enable_natpmp": False, "enable_incoming_utp": False, "enable_outgoing_utp": False,
            "allow_multiple_connections_per_ip": True, "announce_to_all_trackers": True,
            # One piece per web seed request, as a client asks that mixes the web seed with
            # peers: a request for the whole rest of the movie would leave the peers nothing.
            "urlseed_max_request_bytes": 64 * 1024,
            "alert_mask": lt.alert.category_t.error_notification,
        })
        handle = session.add_torrent(params)
        # Slow enough that every source has joined before the movie is complete; a limit of
        # the torrent's own, since the session's spares peers on the local network.
        handle.set_download_limit(1_000_000)
        uploaded_before = self.metric_values("vexo_bittorrent_uploaded_bytes_total")
        began = time.time()
        web_seed_errors = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not handle.status().is_seeding:
            for alert in session.pop_alerts():
                if isinstance(alert, lt.url_seed_alert):
                    web_seed_errors.append(alert.message())
            time.sleep(0.2)
        seeding = handle.status().is_seeding
        session.remove_torrent(handle)
        del session
        self.assertTrue(seeding, "download unfinished")
        with open(os.path.join(save, name), "rb") as f:
            self.assertEqual(hashlib.sha1(f.read()).hexdigest(),
                             hashlib.sha1(self.content[name]).hexdigest())
        self.assertEqual(web_seed_errors, [])
        # What each server sent it over BitTorrent, as the servers count it, and the ranges
        # nginx passed on to the web seed.
        size = len(self.content[name])

        def uploaded():
            after = self.metric_values("vexo_bittorrent_uploaded_bytes_total")
            sent = [a - b for a, b in zip(after, uploaded_before)]
            web = sum(int(e["bytes"]) for e in self.raw_nginx_entries()
                      if e["time"] >= began and self.hashes[name] in e["uri"]
                      and e["status"] == 206)
            return (sent, web) if sum(sent) + web >= size else None

        sent, web = wait_for(uploaded, 15, "the servers to count what they sent", 0.5)
        sys.stderr.write("note: BitTorrent bytes from each server %s, web seed bytes %d\n"
                         % (sent, web))
        self.assertGreater(web, 0)
        self.assertGreaterEqual(len([b for b in sent if b > 0]), 2, sent)

    def test_06_webtorrent_downloads_through_the_web_seed_alone(self):
        if os.environ.get("VEXO_FLEET_SKIP_WEBTORRENT"):
            self.skipTest("VEXO_FLEET_SKIP_WEBTORRENT is set")
        node = shutil.which("node") or shutil.which("nodejs")
        self.assertIsNotNone(node, "node is missing (scripts/install-deps.sh installs it)")
        self.assertTrue(os.path.isdir(os.path.join(HERE, "node_modules", "webtorrent")),
                        "tests/fleet/node_modules is missing (scripts/install-deps.sh runs "
                        "npm ci there)")
        name = "Second Film.mkv"
        save = os.path.join(self.root, "webtorrent")
        os.makedirs(save)
        result = subprocess.run([node, WEBTORRENT_CLIENT, self.magnets[name], save, "60"],
                                capture_output=True, text=True, timeout=90, cwd=HERE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        report = json.loads(result.stdout.strip().splitlines()[-1])
        self.assertEqual(report["length"], len(self.content[name]))
        self.assertTrue(report["wires"], report)
        self.assertEqual(set(report["wires"]), {"webSeed"}, report)
        with open(os.path.join(save, name), "rb") as f:
            self.assertEqual(hashlib.sha1(f.read()).hexdigest(),
                             hashlib.sha1(self.content[name]).hexdigest())

    def test_07_prometheus_sums_what_the_fleet_sent(self):
        wait_for(lambda: self.prometheus_query('count(up{job="vexo"} == 1)') == SERVERS, 60,
                 "Prometheus to scrape every server", 0.5)
        # Quiet now: once Prometheus has scraped after the last answer, its sum is the
        # servers' own.
        direct = self.metric_sum("vexo_http_sent_bytes_total")
        self.assertGreater(direct, sum(CATALOGUE.values()))
        wait_for(lambda: self.prometheus_query("sum(vexo_http_sent_bytes_total)") == direct, 30,
                 "Prometheus's sum to reach %d" % direct, 0.5)

    def test_08_a_server_shutting_down_is_taken_out_before_it_stops(self):
        name = "Long Film.mkv"
        path = "/%s/%s" % (self.hashes[name], urllib.parse.quote(name))
        self.read_range(self.nginx_port, path, 0, 99)
        victim = self.home_server(name)
        port = self.http_ports[victim]
        data = self.content[name]
        # A player in the middle of a long answer straight from that server, taking it at
        # about 5 MB/s.
        player = SlowPlayer(port, path, len(data))
        wait_for(lambda: player.received() > 1_000_000 or not player.is_alive(), 10,
                 "the long answer to be under way")
        entries_before = len(self.raw_nginx_entries())
        began = time.monotonic()
        self.servers[victim].proc.send_signal(signal.SIGTERM)
        wait_for(lambda: http_request(port, "/healthz", timeout=2)[0] == 503, 5,
                 "the health check to fail")
        # HAProxy asks the health check itself and takes the server out.
        wait_for(lambda: self.haproxy_sees_down(victim), 5, "HAProxy to take the server out",
                 0.1)
        self.assertTrue(player.is_alive(), "the drain was over before the checks ran")
        # Meanwhile players through nginx and HAProxy get every byte from the others.
        for _ in range(6):
            first = random.randrange(len(data) - 300000)
            for front in (self.nginx_port, self.haproxy_port):
                self.assertEqual(self.read_range(front, path, first, first + 262143, tries=1),
                                 data[first:first + 262144])
        # The answer under way finishes whole, within the drain time.
        player.join(30)
        self.assertFalse(player.is_alive())
        self.assertEqual(player.body(), data)
        self.assertLess(time.monotonic() - began, DRAIN_SECONDS + 5)
        self.assertEqual(self.servers[victim].stop(timeout=60), 0)
        during = self.raw_nginx_entries()[entries_before:]
        self.assertTrue(during)
        tried_victim = [e for e in during if port in e["upstreams"]]
        # nginx learns of the shutdown from the one request the server turns away with 503,
        # then sends it nothing while it drains; no answer comes from it.
        self.assertLessEqual(len(tried_victim), 1, during)
        if tried_victim:
            self.assertIn("503", tried_victim[0]["statuses"])
        self.assertTrue(all(e["upstreams"][-1] != port for e in during), during)
        self.assertTrue(all(e["status"] in (200, 206) for e in during), during)
        type(self).stopped = victim

    def haproxy_sees_down(self, index):
        # HAProxy's own view, from its log of check results.
        with open(self.haproxy.log_path, "rb") as f:
            return b"vexo_fleet/vexo%d is DOWN" % (index + 1) in f.read()

    def test_09_a_killed_server_leaves_the_others_serving(self):
        name = "Long Film.mkv"
        path = "/%s/%s" % (self.hashes[name], urllib.parse.quote(name))
        data = self.content[name]
        self.read_range(self.nginx_port, path, 0, 99)
        victim = self.home_server(name)
        self.assertNotEqual(victim, self.stopped)
        # A player in the middle of a long range through nginx when its server dies.
        last = 16 * 1024 * 1024 - 1
        player = SlowPlayer(self.nginx_port, path, len(data), 0, last)
        wait_for(lambda: player.received() > 256 * 1024 or not player.is_alive(), 10,
                 "the range to be under way")
        self.servers[victim].kill()
        player.join(30)
        self.assertFalse(player.is_alive())
        got = player.body()
        # What arrived is right as far as it goes; the player asks for the rest again, as
        # players do, and gets it from another server.
        self.assertEqual(got, data[:len(got)])
        if len(got) <= last:
            self.assertEqual(self.read_range(self.nginx_port, path, len(got), last),
                             data[len(got):last + 1])
        sys.stderr.write("note: the range under way %s when its server was killed\n"
                         % ("was cut at byte %d" % len(got) if len(got) <= last
                            else "had left whole"))
        # Later players do not notice.
        rng = random.Random(7)
        for index in range(30):
            first = rng.randrange(len(data) - 300000)
            end = first + rng.randrange(1000, 300000)
            self.assertEqual(self.read_range(self.nginx_port, path, first, end, tries=1),
                             data[first:end + 1], "range %d" % index)
        after = [e for e in self.raw_nginx_entries() if self.hashes[name] in e["uri"]][-30:]
        self.assertTrue(all(e["upstreams"][-1] not in (self.http_ports[victim],
                                                        self.http_ports[self.stopped])
                            for e in after), after)


def main():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: fleet_test.py PATH-TO-vexo-source-server [unittest options]")
    BINARY = os.path.abspath(sys.argv.pop(1))
    if os.environ.get("VEXO_NETWORK") != "loopback":
        sys.exit("VEXO_NETWORK=loopback must be set")
    path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    missing = [tool for tool in ("nginx", "prometheus", "haproxy", "curl")
               if shutil.which(tool, path=path) is None]
    if missing:
        sys.exit("missing tools (scripts/install-deps.sh installs them): " + " ".join(missing))
    os.environ["PATH"] = path

    # Stopped from outside (a time limit, say): everything started is ended all the same.
    def stop(signum, frame):
        if getattr(Fleet, "root", None) and not getattr(Fleet, "torn_down", True):
            Fleet.tear_down()
        os._exit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
