#!/usr/bin/env python3
"""The server when things go wrong: killed with SIGKILL under load, its PostgreSQL gone for
ten seconds under load, and a thousand clients sending their headers a byte a second.

Usage: fault_test.py SERVER REPLAY [unittest options, e.g. Faults.test_kill_9_under_load]
"""

import os
import queue
import resource
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SERVER, REPLAY = sys.argv[1:3]
del sys.argv[1:3]


class Load:
    """Writers submitting games from a stock of daily sessions, all of one start tick and
    issued an hour ago, until told to stop; what each answer was is kept."""

    def __init__(self, server, store, replay, sessions, writers=4):
        self.server = server
        self.stock = queue.Queue()
        tick = None
        for _ in range(sessions):
            status, _, s = server.post("/api/v1/sessions", {"mode": "daily"})
            assert status == 201, (status, s)
            tick = s["startTick"]
            self.stock.put(s["session"])
        store.sql("UPDATE sessions SET issued_at_ms = issued_at_ms - 3600000")
        self.record = replay.record(tick)[0]
        self.acknowledged = {}  # session -> game id
        self.answers = []       # (started, seconds, status)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._write) for _ in range(writers)]

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join()

    def count(self, status):
        with self.lock:
            return sum(1 for a in self.answers if a[2] == status)

    def _write(self):
        while not self.stopping.is_set():
            try:
                session = self.stock.get_nowait()
            except queue.Empty:
                return
            started = time.monotonic()
            try:
                status, _, body = self.server.post(
                    "/api/v1/games", {"session": session, "record": self.record}, timeout=30)
            except OSError:
                status, body = None, None  # the server is gone
            with self.lock:
                self.answers.append((started, time.monotonic() - started, status))
                if status == 201:
                    self.acknowledged[session] = body["game"]
            if status == 201:
                time.sleep(0.02)  # a steady load, not a race to use up the stock
            if status in (None, 503):
                self.stock.put(session)  # not stored, or not known to be: try again later
                time.sleep(0.05)


def stored_games(store):
    return {row[0]: int(row[1]) for row in store.sql("SELECT session_id, id FROM games")}


class Faults(unittest.TestCase):
    def setUp(self):
        harness.stop_on_signals()
        self.folder = tempfile.mkdtemp(prefix="discfire-faults-")
        self.replay = harness.Replay(REPLAY, self.folder)
        self.site = os.path.join(self.folder, "site")
        os.mkdir(self.site)
        with open(os.path.join(self.site, "index.html"), "w") as f:
            f.write("<!doctype html><title>t</title>")

    def tearDown(self):
        harness.shutil.rmtree(self.folder, ignore_errors=True)

    def assertConsistent(self, store, server):
        """Every count agrees with the games it counts."""
        games = int(store.sql("SELECT COUNT(*) FROM games")[0][0])
        self.assertEqual(store.sql("SELECT COALESCE(SUM(n), 0) FROM rating_counts WHERE scope = 'all'"),
                         [[str(games)]])
        self.assertEqual(store.sql("SELECT COUNT(*) FROM (SELECT session_id FROM games GROUP BY session_id "
                                   "HAVING COUNT(*) > 1) AS twice"), [["0"]])
        self.assertEqual(server.get("/api/v1/ranking")[2]["count"], games)

    def test_kill_9_under_load(self):
        if not self.replay.available:
            self.skipTest("SKIPPED: the replay tool cannot save records yet (--save-record)")
        store = harness.SqliteFile(self.folder)
        server = harness.Server(SERVER, store.url, self.site, "--rate-limit", "off", folder=self.folder)
        load = Load(server, store, self.replay, 600)
        load.start()
        deadline = time.monotonic() + 30
        while len(load.acknowledged) < 40 and time.monotonic() < deadline:
            time.sleep(0.05)
        server.kill()
        load.stop()
        acknowledged = dict(load.acknowledged)
        self.assertGreaterEqual(len(acknowledged), 40)

        server.start()
        stored = stored_games(store)
        lost = {s: g for s, g in acknowledged.items() if stored.get(s) != g}
        self.assertEqual(lost, {}, "games answered 201 and missing after the restart")
        # Beyond those acknowledged, at most the writers' requests under way when it died.
        self.assertLessEqual(len(stored) - len(acknowledged), 4)
        self.assertConsistent(store, server)
        print(f"kill -9 after {len(acknowledged)} games acknowledged: none lost, "
              f"{len(stored) - len(acknowledged)} stored unanswered", file=sys.stderr)
        # The sessions left are good for their games on the restarted server.
        status, _, body = server.post("/api/v1/games", {"session": load.stock.get_nowait(),
                                                        "record": load.record})
        self.assertEqual(status, 201, body)
        server.stop()

    def test_postgresql_gone_ten_seconds_under_load(self):
        if not self.replay.available:
            self.skipTest("SKIPPED: the replay tool cannot save records yet (--save-record)")
        pg = harness.Postgres()
        try:
            server = harness.Server(SERVER, pg.url, self.site, "--rate-limit", "off", folder=self.folder)
            load = Load(server, pg, self.replay, 500, writers=3)
            load.start()
            time.sleep(1.5)
            self.assertGreater(load.count(201), 0)

            pg.stop()
            down = time.monotonic()
            health = []
            while time.monotonic() - down < 10:
                started = time.monotonic()
                status = server.get("/api/v1/health")[0]
                health.append((time.monotonic() - started, status))
                time.sleep(0.2)
            pg.start()
            up = time.monotonic()
            while server.get("/api/v1/health")[0] != 200:
                self.assertLess(time.monotonic() - up, 10, "the server did not reconnect by itself")
                time.sleep(0.1)
            back = time.monotonic() - up
            time.sleep(1.5)
            load.stop()

            during = [a for a in load.answers if down + 0.5 < a[0] < up - 0.5]
            self.assertTrue(during)
            self.assertEqual({a[2] for a in during}, {503})
            slowest = max(a[1] for a in during)
            self.assertLess(slowest, 2.0, "a request waited on the missing database")
            self.assertEqual({s for _, s in health[2:]}, {503})
            self.assertLess(max(t for t, _ in health), 2.0)
            self.assertTrue(any(a[2] == 201 and a[0] > up + back for a in load.answers))

            stored = stored_games(pg)
            lost = {s: g for s, g in load.acknowledged.items() if stored.get(s) != g}
            self.assertEqual(lost, {}, "games answered 201 and missing")
            self.assertConsistent(pg, server)
            print(f"PostgreSQL down 10 s: {len(during)} requests answered 503 meanwhile, the slowest "
                  f"in {slowest * 1000:.0f} ms; healthy again {back:.1f} s after it came back; "
                  f"{len(load.acknowledged)} games acknowledged, none lost", file=sys.stderr)
            server.stop()
        finally:
            pg.remove()

    def test_slow_clients_delay_no_one_else(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        store = harness.SqliteFile(self.folder)
        # As the server is configured, and holding every slow connection itself.
        for name, options, held in [("defaults", [], (0, 64)),
                                    ("all held", ["--max-connections-per-address", "2000"], (990, 1000))]:
            with self.subTest(name):
                server = harness.Server(SERVER, store.url, self.site, *options,
                                        folder=tempfile.mkdtemp(dir=self.folder))
                try:
                    self.slowloris(server, held)
                finally:
                    server.stop()

    def slowloris(self, server, held):
        slow = []
        for _ in range(1000):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", server.port))
            slow.append(s)
        header = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100
        time.sleep(0.5)  # connected, or refused
        started = time.monotonic()
        alive_at = []  # (seconds since the start, slow connections still open)
        latencies = []
        sent = 0
        while time.monotonic() - started < 13.5:
            # A header byte a second from each.
            alive = 0
            for s in slow:
                if s.fileno() < 0:
                    continue
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        s.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    continue
                try:
                    s.send(header[sent % len(header):sent % len(header) + 1])
                    alive += 1
                except BlockingIOError:
                    alive += 1
                except OSError:
                    s.close()
            sent += 1
            alive_at.append((time.monotonic() - started, alive))
            # Meanwhile another address is answered at once, again and again.
            second = time.monotonic() + 1
            while time.monotonic() < second:
                for path in ("/api/v1/health", "/index.html"):
                    t = time.monotonic()
                    status = server.get(path, source="127.0.0.2", timeout=5)[0]
                    latencies.append(time.monotonic() - t)
                    self.assertEqual(status, 200)
                time.sleep(0.2)
        for s in slow:
            s.close()
        at5 = next(n for t, n in alive_at if t >= 4.5)
        last = alive_at[-1]
        print(f"1000 slow connections, {at5} held at 5 s, {last[1]} at {last[0]:.0f} s: "
              f"{len(latencies)} requests from another address meanwhile, the slowest in "
              f"{max(latencies) * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(max(latencies), 1.0)
        low, high = held
        self.assertTrue(low <= at5 <= high, alive_at)
        # The deadline for a request's headers closes them all.
        self.assertEqual(last[1], 0, alive_at)
        self.assertEqual(server.get("/api/v1/health")[0], 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)
