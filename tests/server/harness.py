"""What the server's tests start and talk to: the server itself, a PostgreSQL cluster of
their own, records of real games made by the replay tool, and HTTP by hand where a client
library would refuse to send what a hostile client sends."""

import atexit
import http.client
import json
import os
import pwd
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_on_signals():
    """A test stopped by ctest's timeout still stops what it started."""
    def leave(signum, frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, leave)


class Postgres:
    """A PostgreSQL 15 cluster in a temporary folder on a free loopback port. PostgreSQL
    refuses to run as root: as root, the cluster runs as nobody."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="discfire-pg-")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        self._run(f"{PG_BIN}/initdb", "-D", self.data, "-U", "discfire", "--auth=trust",
                  "-E", "UTF8", "--no-locale", "--no-sync")
        self.started = False
        self.start()
        self._run(f"{PG_BIN}/createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "discfire",
                  "discfire")
        atexit.register(self.remove)

    def _run(self, *command):
        subprocess.run(self.prefix + list(command), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, cwd=self.folder)

    @property
    def url(self):
        return f"postgresql://discfire@127.0.0.1:{self.port}/discfire"

    def start(self):
        self._run(f"{PG_BIN}/pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "log"),
                  "-w", "-t", "60", "-o",
                  f"-c listen_addresses=127.0.0.1 -p {self.port} -k {self.folder} "
                  "-c max_connections=200", "start")
        self.started = True

    def stop(self):
        if self.started:
            self._run(f"{PG_BIN}/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
            self.started = False

    def sql(self, statement):
        """Runs one statement through psql; its rows, tab-separated."""
        out = subprocess.run(
            [f"{PG_BIN}/psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "discfire",
             "-d", "discfire", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
             "-c", statement],
            check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines() if line]

    def remove(self):
        try:
            self.stop()
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.folder, ignore_errors=True)


class SqliteFile:
    def __init__(self, folder):
        self.path = os.path.join(folder, "ranking.db")
        self.url = "sqlite:" + self.path

    def sql(self, statement):
        with sqlite3.connect(self.path, timeout=30) as db:
            return [[str(v) if v is not None else "" for v in row]
                    for row in db.execute(statement).fetchall()]


class Server:
    """discfire-server on a free port, its output kept."""

    def __init__(self, program, db_url, site, *options, folder=None):
        self.program = program
        self.args = ["--listen", "127.0.0.1:0", "--db", db_url, "--site", site, *options]
        self.folder = folder or tempfile.mkdtemp(prefix="discfire-server-")
        self.process = None
        self.start()
        atexit.register(self.stop)

    def start(self):
        self.log = open(os.path.join(self.folder, "server.log"), "ab")
        self.process = subprocess.Popen([self.program] + self.args, stdout=subprocess.PIPE,
                                        stderr=self.log)
        line = self.process.stdout.readline().decode()
        m = re.match(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            self.process.wait(timeout=10)
            raise RuntimeError(f"discfire-server did not start: {self.errors()}")
        self.port = int(m.group(1))

    def errors(self):
        with open(os.path.join(self.folder, "server.log"), errors="replace") as f:
            return f.read()

    def kill(self):
        self.process.kill()
        self.process.wait()
        self._close()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._close()

    def _close(self):
        if self.process:
            self.process.stdout.close()
        self.log.close()

    def running(self):
        return self.process.poll() is None

    def request(self, method, path, body=None, headers=None, source="127.0.0.1", timeout=30):
        """(status, headers, decoded JSON or raw bytes)"""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                          source_address=(source, 0))
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
                headers = {"Content-Type": "application/json", **(headers or {})}
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            data = res.read()
            if res.getheader("Content-Type", "").startswith("application/json") and data:
                data = json.loads(data)
            return res.status, res.headers, data
        finally:
            conn.close()

    def post(self, path, body, **kw):
        return self.request("POST", path, body, **kw)

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def raw(self, data, read_timeout=10, source="127.0.0.1", send_slowly=False):
        """Sends bytes as they are and returns the answer's status line and everything
        after it, reading while sending, as a browser would."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=read_timeout,
                                     source_address=(source, 0))
        received = b""
        try:
            s.setblocking(False)
            view = memoryview(data)
            deadline = time.monotonic() + read_timeout
            while time.monotonic() < deadline:
                try:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    break
                if view:
                    try:
                        n = s.send(view[:65536])
                        view = view[n:]
                    except BlockingIOError:
                        time.sleep(0.001)
                    except (BrokenPipeError, ConnectionResetError):
                        view = view[:0]
                else:
                    time.sleep(0.005)
                    if b"\r\n\r\n" in received and not send_slowly:
                        # The head is in; give the body a moment.
                        head, _, rest = received.partition(b"\r\n\r\n")
                        m = re.search(rb"content-length: *(\d+)", head, re.I)
                        if m and len(rest) >= int(m.group(1)):
                            break
        finally:
            s.close()
        status = int(received.split(b" ", 2)[1]) if received.startswith(b"HTTP/1.") else None
        return status, received


class Replay:
    """Records of games played by the replay tool, for any start tick."""

    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        usage = subprocess.run([program, "--help"], capture_output=True, text=True)
        self.available = "--save-record" in usage.stdout + usage.stderr
        self.cache = {}

    def record(self, start_tick, player="random:7", extra=()):
        """(record as a dict, its rating, its game-ms) of a game from start_tick."""
        key = (start_tick, player, tuple(extra))
        if key not in self.cache:
            path = os.path.join(self.folder, f"record-{len(self.cache)}.json")
            subprocess.run([self.program, "--start-tick", str(start_tick), "--player", player,
                            *extra, "--save-record", path],
                           check=True, stdout=subprocess.DEVNULL)
            outcome = subprocess.run([self.program, "--play-record", path],
                                     capture_output=True, text=True).stdout
            fields = dict(line.split(" ", 1) for line in outcome.splitlines()
                          if line.startswith(("result", "rating", "game-ms")))
            with open(path) as f:
                record = json.load(f)
            self.cache[key] = (record, int(fields.get("rating", "-1")),
                               int(fields.get("game-ms", "0")))
        return self.cache[key]


def tokens(events):
    """A record's events one by one: step counts, clicks, ticks, paints, closes."""
    found = re.findall(r"\d+|n[A-Za-z0-9_-]{6}|[A-Z]|[tpx]", events)
    assert "".join(found) == events
    return found


def one_click_moved(record):
    """The record with its first click taken one step earlier: a game the program never
    played (a click moves the discs' fates, and the ticks after it no longer match)."""
    events = tokens(record["events"])
    for i, t in enumerate(events):
        if t.startswith("n") and i > 0 and events[i - 1].isdigit() and int(events[i - 1]) > 1:
            n = int(events[i - 1])
            moved = events[:i - 1] + [str(n - 1), t, "1"] + events[i + 1:]
            return {**record, "events": "".join(moved)}
    raise ValueError("no click to move")
