#!/usr/bin/env python3
"""Two discfire-servers on one PostgreSQL, behind nginx configured by docs/nginx/discfire.conf.

Starts a PostgreSQL 15 cluster of its own, two servers on it and nginx in front, all on free
loopback ports, and checks, through nginx and directly: a session one server issued is
played on the other and refused there a second time; every server reports the same ranking;
the site's files arrive with the same headers from nginx, from discfire-server and from
tools/serve_web.py; nginx's body limit is the servers'; the servers' limits per address see
the player's address that nginx forwards, which no forged header changes; and neither the
database nor nginx's log keeps a player's address.

Usage: deploy_test.py DISCFIRE_SERVER DISCFIRE_REPLAY
"""

import http.client
import json
import os
import re
import subprocess
import sys
import time

# No compiled copy of the module left in the source tree.
sys.dont_write_bytecode = True
from services import (PG_BIN, Failure, Run, check, make_record,  # noqa: E402
                      start_nginx, start_postgres, start_server)

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NGINX_CONF = os.path.join(TOP, "docs", "nginx", "discfire.conf")
SERVE_WEB = os.path.join(TOP, "tools", "serve_web.py")
# The servers' own limit on a request's body.
BODY_LIMIT = 256 * 1024
# Writes per minute and address, small enough to reach in a moment.
RATE_LIMIT = 10


def nginx_site_conf(site, upstreams, port, prefix):
    """The docs' configuration, with this run's servers, port, site and log in its places."""
    with open(NGINX_CONF) as f:
        conf = f.read()
    servers = "".join(f"    server 127.0.0.1:{u};\n" for u in upstreams)
    for pattern, replacement in [
            (r"    server 127\.0\.0\.1:8000;\n", servers),
            (r"    listen 80;\n", f"    listen 127.0.0.1:{port};\n"),
            (r"    listen \[::\]:80;\n", ""),
            (r"root /usr/share/discfire-server/site;", f"root {site};"),
            (r"error_log /var/log/nginx/error\.log crit;", f"error_log {prefix}/error.log crit;")]:
        conf, n = re.subn(pattern, lambda _: replacement, conf)
        check(n == 1, f"{NGINX_CONF} has {n} lines matching {pattern!r}, not one")
    return conf


def start_serve_web(run, site):
    p = run.start("serve_web", [sys.executable, SERVE_WEB, site, "--port", "0"])
    line = p.stdout.readline().decode().strip()
    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", line)
    check(m, f"serve_web.py printed {line!r}")
    return int(m.group(1))


def request(port, method, path, body=None, headers=None, source="127.0.0.1"):
    """(status, headers, body) of one request on a connection of its own from `source`."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
    try:
        h = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            h.setdefault("Content-Type", "application/json")
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        return r.status, r.headers, r.read()
    finally:
        conn.close()


def api(port, method, path, body=None, expect=200, **kwargs):
    status, _, data = request(port, method, path, body, **kwargs)
    check(status == expect, f"{method} {path} on :{port}: {status}, not {expect}: {data[:300]!r}")
    return json.loads(data) if data else None


def make_site(run):
    """A site with a file of every type the web build has, each big enough for gzip."""
    site = run.folder("site")
    filler = "x" * 200
    files = {"index.html": f"<!doctype html><title>焼き加減メーター</title>\n<!-- {filler} -->\n",
             "page.js": f"// {filler}\n", "page.css": f"/* {filler} */\n",
             "discfire.wasm": "\0asm" + filler, "manifest.webmanifest": json.dumps({"n": filler}),
             "icon-192.png": "\x89PNG" + filler, "DISCFIRE.MID": "MThd" + filler,
             "discfire.sf2": "RIFF" + filler, "LICENSE.txt": filler}
    for name, text in files.items():
        with open(os.path.join(site, name), "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(os.path.join(site, name), 0o644)
    return site, sorted(files)


def check_site_headers(site_files, nginx, server, serve_web):
    policy = ["Cross-Origin-Opener-Policy", "Cross-Origin-Embedder-Policy",
              "Cross-Origin-Resource-Policy", "Content-Security-Policy", "Cache-Control"]
    for name in site_files:
        path = "/" + name
        answers = {}
        hosts = (("nginx", nginx), ("discfire-server", server), ("serve_web.py", serve_web))
        for who, port in hosts:
            status, headers, _ = request(port, "GET", path)
            check(status == 200, f"{who} {path}: {status}")
            answers[who] = headers
        for h in policy:
            values = {who: headers.get_all(h) for who, headers in answers.items()}
            check(len({repr(v) for v in values.values()}) == 1 and len(values["nginx"]) == 1,
                  f"{path}: {h} differs: {values}")
        types = {who: answers[who]["Content-Type"] for who in ("nginx", "discfire-server")}
        check(len(set(types.values())) == 1, f"{path}: Content-Type differs: {types}")
        check(answers["nginx"]["X-Content-Type-Options"] == "nosniff", f"{path}: not nosniff")
        etag = answers["nginx"]["ETag"]
        check(etag, f"{path}: nginx sent no ETag")
        status, _, _ = request(nginx, "GET", path, headers={"If-None-Match": etag})
        check(status == 304, f"{path}: {status} for its own ETag, not 304")
    for name, want in (("discfire.wasm", "application/wasm"),
                       ("manifest.webmanifest", "application/manifest+json")):
        _, headers, _ = request(nginx, "GET", "/" + name, headers={"Accept-Encoding": "gzip"})
        check(headers["Content-Type"] == want, f"{name}: {headers['Content-Type']}, not {want}")
        check(headers["Content-Encoding"] == "gzip", f"{name}: not compressed")


def play_across(run, replay, issue_on, play_on, refuse_on):
    """Sessions issued on one server, each game sent to another when old enough; the same
    game again, on a third, is refused."""
    games = []
    sessions = [api(port, "POST", "/api/v1/sessions", {"mode": "free"}, 201, source=source)
                for port, source in issue_on]
    issued = time.monotonic()
    records = [make_record(replay, s["startTick"], run.work) for s in sessions]
    # A game is taken no sooner than it could have been played since its session began.
    time.sleep(max(0.0, max(ms for _, ms in records) / 1000 - (time.monotonic() - issued)) + 0.2)
    for i, (s, (record, _)) in enumerate(zip(sessions, records)):
        port, source = play_on[i]
        body = {"session": s["session"], "record": json.loads(record), "nickname": f"deploy{i}"}
        games.append(api(port, "POST", "/api/v1/games", body, 201, source=source))
        status, _, data = request(refuse_on[i], "POST", "/api/v1/games", body)
        check(status == 409, f"a used session again on :{refuse_on[i]}: {status} {data[:200]!r}")
    return games


def check_rate_limit(nginx):
    """Writes from one address through nginx run out; another address's, and a forged
    X-Forwarded-For from the first, are judged by the address nginx saw."""
    bad = {"Content-Type": "application/json"}
    for i in range(4 * RATE_LIMIT + 10):
        status, _, _ = request(nginx, "POST", "/api/v1/sessions", b"{", headers=bad,
                               source="127.0.0.2")
        if status == 429:
            break
    check(status == 429, "writes from one address were never limited through nginx")
    forged = dict(bad, **{"X-Forwarded-For": "192.0.2.7"})
    statuses = {request(nginx, "POST", "/api/v1/sessions", b"{", headers=forged,
                        source="127.0.0.2")[0] for _ in range(2)}
    check(statuses == {429}, f"a forged X-Forwarded-For escaped the limit: {statuses}")
    status, _, _ = request(nginx, "POST", "/api/v1/sessions", b"{", headers=bad, source="127.0.0.3")
    check(status == 400, f"another address through nginx: {status}, not 400")


def check_body_limit(nginx):
    """nginx refuses a body the servers would refuse, and passes on one they would take."""
    record = b'{"session":"x","record":"' + b"A" * BODY_LIMIT + b'"}'
    for size, refused_by_nginx in ((BODY_LIMIT, False), (BODY_LIMIT + 1, True)):
        status, headers, _ = request(nginx, "POST", "/api/v1/games", record[:size],
                                     headers={"Content-Type": "application/json"},
                                     source="127.0.0.4")
        by_nginx = status == 413 and not headers["Content-Type"].startswith("application/json")
        check(by_nginx == refused_by_nginx and (status == 413) == refused_by_nginx,
              f"a body of {size} bytes: {status} {headers['Content-Type']}")


def main():
    server_program, replay = sys.argv[1:3]
    run = Run("discfire-deploy-")
    started = time.monotonic()
    try:
        site, site_files = make_site(run)
        pg = start_postgres(run)
        db = f"postgresql://postgres@127.0.0.1:{pg}/discfire"
        options = ["--db", db, "--site", site, "--trusted-proxy", "127.0.0.1",
                   "--rate-limit", str(RATE_LIMIT)]
        _, a = start_server(run, "server-a", server_program, *options)
        _, b = start_server(run, "server-b", server_program, *options)
        nginx, nginx_folder, _ = start_nginx(
            run, lambda port, prefix: nginx_site_conf(site, [a, b], port, prefix))
        serve_web = start_serve_web(run, site)

        api(nginx, "GET", "/api/v1/health")
        check_site_headers(site_files, nginx, a, serve_web)
        _, headers, _ = request(nginx, "GET", "/api/v1/ranking")
        check(len(headers.get_all("Content-Security-Policy")) == 1,
              "the API's answer through nginx carries its policy more than once")
        check_body_limit(nginx)
        check_rate_limit(nginx)

        # A's session played on B and refused on A; nginx's played on nginx, refused on B.
        games = play_across(run, replay, issue_on=[(a, "127.0.0.1"), (nginx, "127.0.0.5")],
                            play_on=[(b, "127.0.0.1"), (nginx, "127.0.0.5")], refuse_on=[a, b])
        rankings = {who: api(port, "GET", "/api/v1/ranking")
                    for who, port in (("A", a), ("B", b), ("nginx", nginx))}
        check(len({json.dumps(r, sort_keys=True) for r in rankings.values()}) == 1,
              f"the servers' rankings differ: {rankings}")
        ranking = rankings["A"]
        counts = {}
        for g in games:
            counts[g["rating"]] = counts.get(g["rating"], 0) + 1
        check(ranking["count"] == len(games) and
              {h["rating"]: h["count"] for h in ranking["histogram"]} == counts,
              f"the ranking {ranking} is not the games played {games}")

        # No player's address in the database, nor in nginx's log.
        dump = subprocess.run([f"{PG_BIN}/pg_dump", "-h", "127.0.0.1", "-p", str(pg),
                               "-U", "postgres", "--data-only", "discfire"],
                              check=True, capture_output=True, text=True).stdout
        check("deploy1" in dump, "the dump holds no game")
        for log, text in (("the database", dump), ("nginx's log",
                                                   open(f"{nginx_folder}/error.log").read())):
            found = re.findall(r"127\.0\.0\.[2-5]|192\.0\.2\.7", text)
            check(not found, f"{log} keeps players' addresses: {sorted(set(found))}")
        for p in run.processes:
            check(p.poll() is None, f"{p.name} exited:\n{run.log(p.name)}")
    except (Failure, subprocess.CalledProcessError) as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        run.stop()
    print(f"deploy: two servers on one PostgreSQL behind nginx, {len(games)} games across them, "
          f"the same ranking from each, the site's headers from all three hosts "
          f"({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
