#!/usr/bin/env python3
"""discfire-server under load, side by side in one run, on SQLite and on PostgreSQL.

- Reads: wrk, 64 keep-alive connections, on GET /api/v1/ranking?day=... from the server,
  and from nginx serving the same bytes as a static file.
- Writes: sessions and their games in pairs, each game a real record for its session's
  start tick, sent as soon as the game could have been played: as fast as 16 connections
  go, then offered at fixed rates (open loop, each request timed from when it was due): the
  goal's, and half what the first load reached.
- The server's peak memory (VmHWM), and a replay worker's.
- Verification on its own: build/bench/verify_bench (Google Benchmark).

Prints the figures as Markdown; with --docs FILE, writes them into FILE as its section
"# The ranking server", in place of the one there.

Usage: server_bench.py BUILD_DIR [--seconds N] [--rate PAIRS_PER_S] [--docs FILE]
"""

import argparse
import asyncio
import collections
import datetime
import json
import os
import platform
import random
import re
import subprocess
import sys
import textwrap
import time
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "deploy"))
# No compiled copy of the module left in the source tree.
sys.dont_write_bytecode = True
from services import (PG_BIN, Failure, Run, check, make_record, start_nginx,  # noqa: E402
                      start_postgres, start_server)

READ_CONNECTIONS = 64
WRITE_CONNECTIONS = 16
OPEN_LOOP_CONNECTIONS = 64
# Sessions asked for before the first game can be sent: enough for 700 pairs/s.
PIPELINE = 4000
SECTION = "# The ranking server (`make bench-server`"


class Connection:
    """One keep-alive HTTP/1.1 connection, by hand: the client must cost little beside
    the server it measures."""

    def __init__(self, port):
        self.port = port
        self.reader = self.writer = None

    async def post(self, path, body):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
        self.writer.write(b"POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                          b"Content-Length: %d\r\n\r\n%s" % (path, len(body), body))
        head = await self.reader.readuntil(b"\r\n\r\n")
        m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
        data = await self.reader.readexactly(int(m.group(1)) if m else 0)
        if re.search(rb"\r\nconnection: *close", head, re.I):
            self.writer.close()
            self.writer = None
        return int(head[9:12]), data


class Writes:
    """Sessions and games in pairs; latencies per kind, statuses, games per second."""

    def __init__(self, port, events, age):
        self.port, self.events, self.age = port, events, age
        self.latency = {"session": [], "game": []}
        # Requests due before this are left out of the latencies; none: from the first game on.
        self.measured_from = None
        self.refused = {}
        self.games = []  # when each game was taken
        self.sessions = 0
        self.sessions_alone = 0.0  # sessions per second while no game is sent

    def game_body(self, session):
        record = {"v": 1, "startTick": session["startTick"], "events": self.events}
        return json.dumps({"session": session["session"], "record": record,
                           "nickname": "bench"}).encode()

    async def timed(self, conn, kind, path, body, due):
        status, data = await conn.post(path, body)
        if kind == "game" and self.measured_from is None:
            self.measured_from = due
        if self.measured_from is not None and due >= self.measured_from:
            self.latency[kind].append(time.monotonic() - due)
        if status != 201:
            self.refused[status] = self.refused.get(status, 0) + 1
            return None
        if kind == "game":
            self.games.append(time.monotonic())
        return json.loads(data)

    async def closed_loop(self, seconds, pipeline=None):
        """As fast as WRITE_CONNECTIONS go, in pairs: `pipeline` sessions are asked for
        first, then each game taken is followed by a new session, so sessions and games
        keep the same pace. Latencies count from the first game on."""
        waiting = collections.deque()
        start = time.monotonic()
        end = start + self.age + seconds
        pipeline = owed = pipeline or PIPELINE

        async def worker():
            nonlocal owed
            conn = Connection(self.port)
            while time.monotonic() < end:
                now = time.monotonic()
                if owed > 0:
                    owed -= 1
                    s = await self.timed(conn, "session", b"/api/v1/sessions",
                                         b'{"mode":"daily"}', now)
                    if s:
                        waiting.append((time.monotonic(), s))
                        self.sessions += 1
                        if self.sessions == pipeline:
                            self.sessions_alone = pipeline / (time.monotonic() - start)
                elif waiting and now - waiting[0][0] >= self.age:
                    _, session = waiting.popleft()
                    owed += 1
                    await self.timed(conn, "game", b"/api/v1/games", self.game_body(session), now)
                else:
                    await asyncio.sleep(self.age - (now - waiting[0][0]) if waiting else 0.01)
        await asyncio.gather(*(worker() for _ in range(WRITE_CONNECTIONS)))

    async def open_loop(self, rate, seconds):
        """A pair begins every 1/rate s whatever the server's pace; each request is timed
        from when it was due."""
        pool = asyncio.Queue()
        for _ in range(OPEN_LOOP_CONNECTIONS):
            pool.put_nowait(Connection(self.port))

        async def send(kind, path, body, due):
            conn = await pool.get()
            try:
                return await self.timed(conn, kind, path, body, due)
            finally:
                pool.put_nowait(conn)

        async def pair(due):
            s = await send("session", b"/api/v1/sessions", b'{"mode":"daily"}', due)
            if s:
                due = time.monotonic() + self.age
                await asyncio.sleep(self.age)
                await send("game", b"/api/v1/games", self.game_body(s), due)

        start = self.measured_from = time.monotonic()
        pairs = []
        for i in range(int(rate * seconds)):
            delay = start + i / rate - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            pairs.append(asyncio.ensure_future(pair(start + i / rate)))
        await asyncio.gather(*pairs)

    def summary(self, skip_seconds=0.0):
        """Games per second after the first `skip_seconds` of games, and latencies."""
        taken = sorted(self.games)
        if taken:
            taken = [t for t in taken if t >= taken[0] + skip_seconds]
        rate = (len(taken) - 1) / (taken[-1] - taken[0]) if len(taken) > 1 else 0.0
        out = {"games": len(self.games), "pairs_per_s": rate, "refused": dict(self.refused),
               "sessions_alone": self.sessions_alone}
        for kind, values in self.latency.items():
            values = sorted(values)
            out[kind] = {q: values[min(len(values) - 1, int(len(values) * q / 100))] * 1000
                         if values else 0.0 for q in (50, 99)}
        return out


def wrk(url, seconds, connections):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency", url],
                         check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def ms(text):
        value, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", text).groups()
        return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    p50 = ms(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    check(not errors, f"wrk on {url}: {errors and errors.group(0)}")
    return {"rate": rate, "p50": p50, "p99": p99}


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1)) / 1024


def verify_figures(build):
    out = subprocess.run([os.path.join(build, "bench", "verify_bench"), "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("game_ticks"):
            rows.append({"name": b["name"].split("/")[1], "ticks": int(b["game_ticks"]),
                         "game_s": b["game_s"], "ms": b["real_time"],
                         "ticks_per_s": b["ticks_per_s"]})
    return rows


def process_tree(pid):
    """The process and all its descendants (the replay starter and its workers)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except OSError:
                pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(parents.get(p, []))
    return tree


def ranking_nginx(run, store, body):
    static = os.path.join(run.folder(f"static-{store}"), "ranking.json")
    with open(static, "wb") as f:
        f.write(body)
    os.chmod(static, 0o644)
    return start_nginx(run, lambda port, prefix: f"""server {{
    listen 127.0.0.1:{port};
    keepalive_requests 1000000;
    location = /api/v1/ranking {{
        default_type application/json;
        alias {static};
        add_header Cache-Control no-store;
    }}
}}
""", workers=os.cpu_count(), name=f"nginx-{store}")


def postgres_sizes(port):
    """What the games and sessions take in PostgreSQL, rows with their indexes."""
    query = ("SELECT (SELECT count(*) FROM games), pg_total_relation_size('games'), "
             "pg_indexes_size('games'), (SELECT avg(octet_length(record)) FROM games), "
             "(SELECT count(*) FROM sessions), pg_total_relation_size('sessions')")
    out = subprocess.run([f"{PG_BIN}/psql", "-h", "127.0.0.1", "-p", str(port), "-U", "postgres",
                          "-d", "discfire", "-At", "-F", " ", "-c", query],
                         check=True, capture_output=True, text=True).stdout.split()
    games, games_bytes, index_bytes, record, sessions, session_bytes = map(float, out)
    return {"game_bytes": games_bytes / games, "game_index_bytes": index_bytes / games,
            "record_bytes": record, "session_bytes": session_bytes / sessions}


def bench_store(run, args, store, db, events, age):
    print(f"{store}: writes, {args.seconds} s as fast as {WRITE_CONNECTIONS} connections go",
          file=sys.stderr)
    server_process, port = start_server(run, f"server-{store}", args.server, "--db", db,
                                        "--site", args.site, "--rate-limit", "off")
    fast = Writes(port, events, age)
    asyncio.run(fast.closed_loop(args.seconds))
    loads = {"fast": fast}
    capacity = fast.summary(skip_seconds=2.0)["pairs_per_s"]
    for key, rate in (("goal", args.rate), ("half", max(1, round(capacity / 2)))):
        print(f"{store}: writes offered at {rate} pairs/s for {args.seconds} s", file=sys.stderr)
        loads[key] = Writes(port, events, age)
        loads[key].rate = rate
        asyncio.run(loads[key].open_loop(rate, args.seconds))
    # The day's ranking the writes made: the top 100 and the histogram.
    day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    path = f"/api/v1/ranking?day={day}"
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}") as r:
        body = r.read()
    check(json.loads(body)["count"] > 0, f"{store}: the day's ranking is empty")
    print(f"{store}: reads, {args.read_seconds} s each from the server and from nginx",
          file=sys.stderr)
    reads = wrk(f"http://127.0.0.1:{port}{path}", args.read_seconds, READ_CONNECTIONS)
    nginx_port, _, nginx_process = ranking_nginx(run, store, body)
    with urllib.request.urlopen(f"http://127.0.0.1:{nginx_port}{path}") as r:
        check(r.read() == body, "nginx serves other bytes")
    static = wrk(f"http://127.0.0.1:{nginx_port}{path}", args.read_seconds, READ_CONNECTIONS)
    run.stop_process(nginx_process)
    run.processes.remove(nginx_process)
    rss = peak_rss_mb(server_process.pid)
    starter_rss = max((peak_rss_mb(p) for p in process_tree(server_process.pid)[1:]), default=0)
    run.stop_process(server_process)
    result = {key: w.summary(skip_seconds=2.0) for key, w in loads.items()}
    for key in ("goal", "half"):
        result[key]["rate"] = loads[key].rate
    result.update(reads=reads, static=static, ranking_bytes=len(body), rss_mb=rss,
                  starter_rss_mb=starter_rss)
    return result


def para(text):
    return textwrap.fill(text, 95, break_on_hyphens=False, break_long_words=False)


def markdown(env, verify, results, sizes, args):
    lines = [SECTION + ", `bench/server_bench.py`)", "",
             para(f"One run on {env}. Every figure below comes from the same run; the client "
                  "(wrk, or the benchmark's own asyncio client for the writes) shares the "
                  "machine's cores with what it measures. Stores with their defaults (SQLite in "
                  "WAL; PostgreSQL 15 with fsync on). Rate limits off."), "",
             "## Reads: GET /api/v1/ranking?day=... (wrk, 64 keep-alive connections, "
             f"{args.read_seconds} s each)", "",
             "| store | discfire-server | p50 | p99 | nginx, the same bytes as a file | p50 | p99 "
             "| server / nginx |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for store, r in results.items():
        s, n = r["reads"], r["static"]
        lines.append(f"| {store} ({r['ranking_bytes']} bytes) | {s['rate']:.0f} req/s | "
                     f"{s['p50']:.2f} ms | {s['p99']:.2f} ms | {n['rate']:.0f} req/s | "
                     f"{n['p50']:.2f} ms | {n['p99']:.2f} ms | {s['rate'] / n['rate']:.2f} |")
    lines += ["", "## Writes: a session and its game", "",
              para("Each game a real record of a 5-tick game (5.1 s of play) for its session's "
                   "start tick, sent when the game could have been played. Open loads over "
                   f"{OPEN_LOOP_CONNECTIONS} connections, each request timed from when it was "
                   "due."), "",
              "| store | load | pairs/s | session p50 / p99 | game p50 / p99 | refused | "
              "server's peak RSS |", "|---|---|---:|---:|---:|---|---:|"]
    for store, r in results.items():
        for key in ("fast", "goal", "half"):
            w = r[key]
            load = (f"{WRITE_CONNECTIONS} connections, as fast as they go" if key == "fast" else
                    f"{w['rate']} pairs/s offered" + (", half the above" if key == "half" else ""))
            refused = ", ".join(f"{n}x {code}"
                                for code, n in sorted(w["refused"].items())) or "none"
            rss = f"{r['rss_mb']:.1f} MB" if key == "half" else ""
            lines.append(f"| {store} | {load} | {w['pairs_per_s']:.0f} | "
                         f"{w['session'][50]:.1f} / {w['session'][99]:.1f} ms | "
                         f"{w['game'][50]:.1f} / {w['game'][99]:.1f} ms | {refused} | {rss} |")
    lines += ["", para(f"Sessions alone, while the first {PIPELINE} are asked for before any "
                       "game: " + ", ".join(f"{store} {r['fast']['sessions_alone']:.0f}/s"
                                            for store, r in results.items()) + ".")]
    lines += goals(results, args)
    lines += ["", para("The server replays each game in a worker forked from its replay "
                       "starter; the starter's peak RSS: " +
                       ", ".join(f"{store} {r['starter_rss_mb']:.1f} MB"
                                 for store, r in results.items()) + "."), "",
              para(f"In PostgreSQL after these writes, a game takes {sizes['game_bytes']:.0f} "
                   f"bytes with its indexes ({sizes['game_index_bytes']:.0f} of them indexes), "
                   f"its record {sizes['record_bytes']:.0f} bytes of it; a session "
                   f"{sizes['session_bytes']:.0f} bytes until it is forgotten."), "",
              "## Verification alone (`build/bench/verify_bench`, one core)", "",
              "| record | game | ticks | replay | ticks/s |", "|---|---:|---:|---:|---:|"]
    for v in verify:
        lines.append(f"| {v['name']} | {v['game_s']:.0f} s | {v['ticks']} | {v['ms']:.1f} ms | "
                     f"{v['ticks_per_s'] / 1000:.0f}k |")
    return "\n".join(lines) + "\n"


def goals(results, args):
    """The goals, met or missed, in this run's figures."""
    def verdict(ok, text):
        return f"{text}: {'met' if ok else '**missed**'}"
    rows = [("reads: at least half nginx's rate",
             lambda r: verdict(r["reads"]["rate"] >= r["static"]["rate"] / 2,
                               f"{r['reads']['rate'] / r['static']['rate']:.2f} of it")),
            ("reads: p99 under 20 ms",
             lambda r: verdict(r["reads"]["p99"] < 20, f"{r['reads']['p99']:.1f} ms")),
            (f"writes: {args.rate} pairs/s",
             lambda r: verdict(r["goal"]["pairs_per_s"] >= args.rate * 0.98,
                               f"{r['goal']['pairs_per_s']:.0f} of {args.rate} offered; "
                               f"{r['fast']['pairs_per_s']:.0f} at most")),
            (f"writes: p99 under 50 ms at {args.rate} pairs/s",
             lambda r: verdict(max(r["goal"]["session"][99], r["goal"]["game"][99]) < 50,
                               f"{max(r['goal']['session'][99], r['goal']['game'][99]):.0f} ms")),
            ("server's peak RSS under 64 MB",
             lambda r: verdict(r["rss_mb"] < 64, f"{r['rss_mb']:.1f} MB"))]
    lines = ["", "## The goals in this run", "",
             "| goal | " + " | ".join(results) + " |", "|---|" + "---|" * len(results)]
    for name, judge in rows:
        lines.append(f"| {name} | " + " | ".join(judge(r) for r in results.values()) + " |")
    return lines


def write_docs(path, section):
    with open(path) as f:
        text = f.read()
    start = text.find("\n" + SECTION)
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        nxt = text.find("\n# ", start + 1)
        text = text[:start + 1] + section + (text[nxt:] if nxt >= 0 else "")
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=20, help="each write load's length")
    parser.add_argument("--read-seconds", type=int, default=10)
    parser.add_argument("--rate", type=int, default=500, help="pairs per second offered")
    parser.add_argument("--docs", help="write the figures into this Markdown file")
    args = parser.parse_args()
    args.server = os.path.join(args.build, "discfire-server")
    replay = os.path.join(args.build, "discfire-replay")

    load = os.getloadavg()[0]
    run = Run("discfire-bench-")
    try:
        args.site = run.folder("site")
        with open(os.path.join(args.site, "index.html"), "w") as f:
            f.write("<!doctype html>\n")
        # One game's moves fit every start tick: checked on a few, then used for all (the
        # server replays every one and refuses any that does not fit its session).
        records = [make_record(replay, random.randrange(2 ** 32), run.work) for _ in range(3)]
        events = {json.loads(r)["events"] for r, _ in records}
        check(len(events) == 1, "the game's moves depend on its start tick")
        events = events.pop()
        age = records[0][1] / 1000 + 0.1

        print("verification: build/bench/verify_bench", file=sys.stderr)
        verify = verify_figures(args.build)
        results = {}
        results["SQLite"] = bench_store(run, args, "SQLite", f"sqlite:{run.work}/ranking.db",
                                        events, age)
        pg = start_postgres(run)
        results["PostgreSQL"] = bench_store(run, args, "PostgreSQL",
                                            f"postgresql://postgres@127.0.0.1:{pg}/discfire",
                                            events, age)
        sizes = postgres_sizes(pg)
    except (Failure, subprocess.CalledProcessError) as e:
        print(f"server_bench: {e}", file=sys.stderr)
        return 1
    finally:
        run.stop()

    with open("/proc/cpuinfo") as f:
        model = re.search(r"^model name\s*:\s*(.*)$", f.read(), re.M).group(1)
    env = (f"{os.cpu_count()} cores ({model}), Linux {platform.release()}, "
           f"{datetime.date.today().isoformat()}, load average {load:.1f} at the start")
    section = markdown(env, verify, results, sizes, args)
    print(section)
    if args.docs:
        write_docs(args.docs, section)
    return 0


if __name__ == "__main__":
    sys.exit(main())
