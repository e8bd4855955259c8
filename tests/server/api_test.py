#!/usr/bin/env python3
"""The ranking API and the site, against a real store: SQLite, or a PostgreSQL cluster the
test starts itself. Games are real: records the replay tool saved, played again by the
server.

Usage: api_test.py SERVER REPLAY sqlite|postgresql [unittest options]
"""

import datetime
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SERVER, REPLAY, STORE = sys.argv[1:4]
del sys.argv[1:4]

SECURITY_HEADERS = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
    "Cross-Origin-Resource-Policy": "same-origin",
    "Content-Security-Policy": "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                               "worker-src 'self'; object-src 'none'; base-uri 'none'; "
                               "frame-ancestors 'none'",
}

folder = None
store = None
server = None
replay = None


def setUpModule():
    global folder, store, server, replay
    harness.stop_on_signals()
    folder = tempfile.mkdtemp(prefix="discfire-api-")
    store = harness.Postgres() if STORE == "postgresql" else harness.SqliteFile(folder)
    make_site(os.path.join(folder, "site"))
    server = harness.Server(SERVER, store.url, os.path.join(folder, "site"), "--rate-limit", "off",
                            folder=folder)
    replay = harness.Replay(REPLAY, folder)


def tearDownModule():
    server.stop()
    if STORE == "postgresql":
        store.remove()
    # The server logs only its own problems: any line is worth seeing.
    log = server.errors()
    if log:
        sys.stderr.write("discfire-server's log:\n" + log)
    harness.shutil.rmtree(folder, ignore_errors=True)


def make_site(site):
    os.makedirs(os.path.join(site, "sub"))
    os.makedirs(os.path.join(site, "empty"))
    files = {
        "index.html": b"<!doctype html><title>t</title>",
        "page.js": b"console.log(1)",
        "worker.mjs": b"export {}",
        "discfire.wasm": b"\0asm\1\0\0\0",
        "manifest.webmanifest": b"{}",
        "page.css": b"body{}",
        "DISCFIRE.MID": b"MThd",
        "icon-192.png": b"\x89PNG",
        "discfire.sf2": b"RIFF",
        "sub/index.html": b"<p>sub</p>",
    }
    for name, data in files.items():
        with open(os.path.join(site, name), "wb") as f:
            f.write(data)
    os.symlink("/etc/passwd", os.path.join(site, "outside"))
    os.symlink("page.js", os.path.join(site, "alias.js"))


def needs_records(test):
    """Games need records the replay tool saves; without --save-record there are none."""
    def run(self):
        if not replay.available:
            self.skipTest("SKIPPED: the replay tool cannot save records yet (--save-record)")
        test(self)
    run.__name__ = test.__name__
    run.__doc__ = test.__doc__
    return run


def new_session(mode="free"):
    status, _, body = server.post("/api/v1/sessions", {"mode": mode})
    assert status == 201, (status, body)
    return body


def backdate(session, ms):
    """As if the session had been issued ms earlier: a real game takes a minute or more."""
    store.sql(f"UPDATE sessions SET issued_at_ms = issued_at_ms - {int(ms)} "
              f"WHERE id = '{session}'")


def play(session, player="random:7", nickname=None, player_id=None, age_ms=None):
    """Submits a game of the session's start tick; (status, body, rating replayed)."""
    record, rating, game_ms = replay.record(session["startTick"], player)
    backdate(session["session"], game_ms + 1000 if age_ms is None else age_ms)
    body = {"session": session["session"], "record": record}
    if nickname is not None:
        body["nickname"] = nickname
    if player_id is not None:
        body["player"] = player_id
    status, _, answer = server.post("/api/v1/games", body)
    return status, answer, rating


def ranking(day=None):
    status, _, body = server.get("/api/v1/ranking" + (f"?day={day}" if day else ""))
    assert status == 200, (status, body)
    return body


class Api(unittest.TestCase):
    def assertError(self, answer, status, expected, fragment=""):
        code, headers, body = answer
        self.assertEqual(code, status, body)
        self.assertIsInstance(body, dict, f"{status}: not JSON: {body!r}")
        self.assertIn("error", body)
        self.assertIn(fragment, body["error"])
        self.assertEqual(headers["Cache-Control"], "no-store")

    def test_health_and_the_headers_of_every_api_answer(self):
        status, headers, body = server.get("/api/v1/health")
        self.assertEqual((status, body), (200, {"ok": True}))
        for name, value in SECURITY_HEADERS.items():
            self.assertEqual(headers[name], value, name)
        self.assertEqual(headers["Cache-Control"], "no-store")
        self.assertEqual(headers["Content-Type"], "application/json")

    def test_sessions_free_daily_and_refused(self):
        now = time.time()
        free = [new_session("free") for _ in range(3)]
        daily = [new_session("daily") for _ in range(2)]
        for s in free + daily:
            self.assertRegex(s["session"], r"^[A-Za-z0-9_-]{22,}$")
            self.assertTrue(0 <= s["startTick"] < 2**32)
            expires = datetime.datetime.strptime(s["expiresAt"], "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            self.assertAlmostEqual(expires - now, 3 * 3600, delta=60)
        self.assertEqual(len({s["session"] for s in free + daily}), 5)
        self.assertTrue(all(s["mode"] == "free" and s["day"] is None for s in free))
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        self.assertEqual([(s["mode"], s["day"]) for s in daily], [("daily", today)] * 2)
        self.assertEqual(daily[0]["startTick"], daily[1]["startTick"])
        # The day's tick is the store's, drawn once.
        self.assertEqual(store.sql(f"SELECT start_tick FROM days WHERE day = '{today}'"),
                         [[str(daily[0]["startTick"])]])

        json_type = {"Content-Type": "application/json"}
        for body, headers, status in [
            (b"", json_type, 400),
            (b"{}", json_type, 400),
            (b'{"mode":"weekly"}', json_type, 400),
            (b'{"mode":1}', json_type, 400),
            (b'["free"]', json_type, 400),
            (b'{"mode":"free"', json_type, 400),
            (b'{"mode":"free"}', {"Content-Type": "text/plain"}, 415),
            (b'{"mode":"free"}', {}, 415),
        ]:
            with self.subTest(body=body, headers=headers):
                self.assertError(server.request("POST", "/api/v1/sessions", body, headers),
                                 status, "")

    @needs_records
    def test_a_game_ranked_against_the_others_then_deleted(self):
        before = ranking()
        first, second = new_session(), new_session()
        status, a, rating_a = play(first, "random:7", nickname="ｔｅｓｔ")
        self.assertEqual(status, 201, a)
        self.assertEqual(a["rating"], rating_a)
        self.assertEqual(a["nickname"], "test")  # NFKC: full-width letters are letters
        self.assertIsNone(a["day"])
        self.assertRegex(a["deleteToken"], r"^[A-Za-z0-9_-]{40,}$")
        self.assertEqual(a["of"], before["count"] + 1)

        status, b, rating_b = play(second, "perfect:x3,random:1")
        self.assertEqual(status, 201, b)
        self.assertEqual(b["rating"], rating_b)
        self.assertGreater(rating_b, rating_a)
        after = ranking()
        self.assertEqual(after["count"], before["count"] + 2)
        # Better than P% of N games: the share rated strictly lower; rank 1 + those higher.
        counts = {h["rating"]: h["count"] for h in after["histogram"]}
        lower = sum(n for r, n in counts.items() if r < rating_b)
        higher = sum(n for r, n in counts.items() if r > rating_b)
        self.assertEqual((b["rank"], b["of"]), (higher + 1, after["count"]))
        self.assertAlmostEqual(b["percentile"], 100.0 * lower / after["count"], delta=0.1)
        self.assertEqual(sum(counts.values()), after["count"])
        self.assertIn({"rating": rating_a, "nickname": "test"},
                      [{"rating": t["rating"], "nickname": t["nickname"]} for t in after["top"]])
        self.assertEqual([t["rating"] for t in after["top"]],
                         sorted((t["rating"] for t in after["top"]), reverse=True))

        # One game per session.
        self.assertError(server.post("/api/v1/games", {
            "session": first["session"], "record": replay.record(first["startTick"])[0]}), 409, "", "already")

        path = f"/api/v1/games/{a['game']}"
        self.assertError(server.request("DELETE", path), 401, "")
        self.assertError(server.request("DELETE", path, headers={
            "Authorization": "Bearer " + b["deleteToken"]}), 403, "")
        self.assertError(server.request("DELETE", f"/api/v1/games/{b['game'] + 1000}", headers={
            "Authorization": "Bearer " + a["deleteToken"]}), 404, "")
        status, _, _ = server.request("DELETE", path, headers={"Authorization": "Bearer " + a["deleteToken"]})
        self.assertEqual(status, 204)
        self.assertEqual(ranking()["count"], before["count"] + 1)
        self.assertError(server.request("DELETE", path, headers={
            "Authorization": "Bearer " + a["deleteToken"]}), 404, "")
        # Only a hash of the token is kept.
        self.assertEqual(store.sql(f"SELECT COUNT(*) FROM games WHERE token_sha256 = '{b['deleteToken']}'"),
                         [["0"]])

    @needs_records
    def test_the_days_board_keeps_each_players_best(self):
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        before = ranking(today)
        low, high, other = "random:7", "perfect:x3,random:1", "idle"
        ratings = {}
        games = {}
        for name, player, who in [("a1", low, "alice-1"), ("a2", high, "alice-1"),
                                  ("a3", low, "alice-1"), ("b1", other, "bob_2")]:
            status, body, rating = play(new_session("daily"), player, player_id=who,
                                        nickname=who[:5])
            self.assertEqual(status, 201, body)
            self.assertEqual(body["day"]["date"], today)
            ratings[name], games[name] = rating, body
        board = ranking(today)
        self.assertEqual(board["day"], today)
        self.assertEqual(board["count"], before["count"] + 2)  # alice's best and bob's
        alice = [t for t in board["top"] if t["nickname"] == "alice"]
        self.assertEqual([(t["rating"], t["game"]) for t in alice], [(ratings["a2"], games["a2"]["game"])])
        # a3, alice's worse game, stands against the day's board all the same.
        self.assertEqual(games["a3"]["day"]["of"], before["count"] + 1)

        def delete(name):
            status, _, _ = server.request("DELETE", f"/api/v1/games/{games[name]['game']}", headers={
                "Authorization": "Bearer " + games[name]["deleteToken"]})
            self.assertEqual(status, 204)

        delete("a2")  # her next best takes its place
        board = ranking(today)
        self.assertEqual(board["count"], before["count"] + 2)
        self.assertEqual([(t["rating"], t["game"]) for t in board["top"] if t["nickname"] == "alice"],
                         [(ratings["a1"], games["a1"]["game"])])
        for name in ("a1", "a3", "b1"):
            delete(name)
        self.assertEqual(ranking(today)["count"], before["count"])
        self.assertEqual(ranking(today)["histogram"], before["histogram"])

    @needs_records
    def test_games_the_server_refuses(self):
        s = new_session()
        record, _, game_ms = replay.record(s["startTick"])
        closed = replay.record(s["startTick"], "idle", ("--close", "5000"))[0]
        events = harness.tokens(record["events"])
        unfinished = {**record, "events": "".join(events[:len(events) // 2])}
        other_tick = replay.record((s["startTick"] + 1) % 2**32)[0]
        cases = [
            ("another game's start tick", other_tick, 422, "start tick"),
            ("one click moved", harness.one_click_moved(record), 422, "diverged"),
            ("closed", closed, 422, "closed"),
            ("cut short", unfinished, 422, ""),
            ("not a record", {"v": 1, "startTick": s["startTick"], "events": "??"}, 400, "malformed"),
            ("no events", {"v": 1, "startTick": s["startTick"]}, 400, ""),
        ]
        backdate(s["session"], game_ms + 1000)
        for name, rec, status, fragment in cases:
            with self.subTest(name):
                self.assertError(server.post("/api/v1/games", {"session": s["session"], "record": rec}),
                                 status, "", fragment)
        # A game of a minute or more, sent a moment after its session was issued.
        fresh = new_session()
        self.assertError(server.post("/api/v1/games", {
            "session": fresh["session"], "record": replay.record(fresh["startTick"])[0]}),
            422, "", "longer than")
        # Old enough for its ticks (a millisecond each at the least), not for its game: its
        # replay stops where the session's age runs out.
        backdate(fresh["session"], 5000)
        self.assertError(server.post("/api/v1/games", {
            "session": fresh["session"], "record": replay.record(fresh["startTick"])[0]}),
            422, "", "longer than the time since its session")
        # None of these used the session: its real game is still welcome.
        status, body, _ = play(s)
        self.assertEqual(status, 201, body)

    @needs_records
    def test_an_expired_session_from_another_server_on_the_same_store(self):
        brief = harness.Server(SERVER, store.url, os.path.join(folder, "site"), "--session-ttl", "1",
                               folder=tempfile.mkdtemp(dir=folder))
        try:
            status, _, s = brief.post("/api/v1/sessions", {"mode": "free"})
            self.assertEqual(status, 201)
            live = brief.post("/api/v1/sessions", {"mode": "free"})[2]
        finally:
            brief.stop()
        store.sql(f"UPDATE sessions SET expires_at_ms = expires_at_ms + 3600000 WHERE id = '{live['session']}'")
        time.sleep(1.2)
        status, body, _ = play(s)
        self.assertError((status, {"Cache-Control": "no-store"}, body), 404, "", "expired")
        # Issued by one server, taken by another: servers keep no sessions of their own.
        status, body, _ = play(live)
        self.assertEqual(status, 201, body)

    @needs_records
    def test_two_servers_racing_with_one_session(self):
        other = harness.Server(SERVER, store.url, os.path.join(folder, "site"), "--rate-limit", "off",
                               folder=tempfile.mkdtemp(dir=folder))
        try:
            for _ in range(4):
                s = new_session()
                record, _, game_ms = replay.record(s["startTick"])
                backdate(s["session"], game_ms + 1000)
                answers = []
                go = threading.Barrier(2)

                def submit(target):
                    go.wait()
                    answers.append(target.post("/api/v1/games", {"session": s["session"], "record": record})[0])
                threads = [threading.Thread(target=submit, args=(t,)) for t in (server, other)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(sorted(answers), [201, 409])
                self.assertEqual(store.sql(f"SELECT COUNT(*) FROM games WHERE session_id = '{s['session']}'"),
                                 [["1"]])
        finally:
            other.stop()

    @needs_records
    def test_a_replay_out_of_time_costs_only_its_request(self):
        # Half an hour of perfect play, as long as a record may be: its replay takes seconds.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "half_hour_record.json")) as f:
            longest = json.load(f)
        hasty = harness.Server(SERVER, store.url, os.path.join(folder, "site"), "--replay-seconds", "1",
                               "--rate-limit", "off", folder=tempfile.mkdtemp(dir=folder))
        try:
            s = new_session()
            # Sent right after its session, it is refused unplayed: it holds more ticks than
            # milliseconds have passed.
            store.sql(f"UPDATE sessions SET start_tick = {longest['startTick']} WHERE id = '{s['session']}'")
            started = time.monotonic()
            self.assertError(hasty.post("/api/v1/games", {"session": s["session"], "record": longest}),
                             422, "", "longer than the time since its session")
            self.assertLess(time.monotonic() - started, 2)
            # Issued half an hour ago, its session lets it be played, and it runs out of time.
            store.sql(f"UPDATE sessions SET issued_at_ms = issued_at_ms - 1900000 WHERE id = '{s['session']}'")
            started = time.monotonic()
            self.assertError(hasty.post("/api/v1/games", {"session": s["session"], "record": longest}),
                             422, "", "out of time")
            # Stopped by its limit (a second of processor time; its whole replay takes many),
            # with room for a machine busy with other work.
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(hasty.get("/api/v1/health")[0], 200)
            # Its session is still good, for a game that replays in time.
            status, body, _ = play({**s, "startTick": longest["startTick"]})
            self.assertEqual(status, 201, body)
        finally:
            hasty.stop()

    @needs_records
    def test_a_stored_games_nickname_set_and_taken_off_by_its_token(self):
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        status, game, rating = play(new_session("daily"), "perfect:x3,random:1", nickname="まえ",
                                    player_id="renamer")
        self.assertEqual(status, 201, game)
        path, token = f"/api/v1/games/{game['game']}", game["deleteToken"]

        def named(name):
            entry = {"rating": rating, "nickname": name}
            return [entry in [{k: t[k] for k in entry} for t in ranking(day)["top"]] for day in (None, today)]

        text = {"Content-Type": "text/plain"}
        for name, target, body, headers, status, fragment in [
            ("not JSON", path, b'{"token":', {"Content-Type": "application/json"}, 400, "JSON"),
            ("not sent as JSON", path, json.dumps({"token": token, "nickname": "x"}), text, 415, "JSON"),
            ("no token", path, {"nickname": "x"}, None, 400, "token"),
            ("a token that is a number", path, {"token": 7, "nickname": "x"}, None, 400, "token"),
            ("another token", path, {"token": "A" * 43, "nickname": "x"}, None, 403, "token"),
            ("a token of another form", path, {"token": "a b", "nickname": "x"}, None, 403, "token"),
            ("no nickname, not even null", path, {"token": token}, None, 400, "nickname"),
            ("a blocked name", path, {"token": token, "nickname": "ＦＵＣＫ"}, None, 422, "not allowed"),
            ("17 characters", path, {"token": token, "nickname": "あ" * 17}, None, 400, "16"),
            ("a name that is a number", path, {"token": token, "nickname": 7}, None, 400, "string"),
            ("no such game", f"/api/v1/games/{game['game'] + 100000}", {"token": token, "nickname": "x"},
             None, 404, "no such game"),
            ("an id that is no number", "/api/v1/games/-1", {"token": token, "nickname": "x"}, None, 404, "game"),
        ]:
            with self.subTest(name):
                self.assertError(server.request("PATCH", target, body, headers), status, "", fragment)
        self.assertEqual(named("まえ"), [True, True])

        for given, kept in [("ｎｅｗ ｎａｍｅ", "new name"), (None, None)]:
            with self.subTest(given):
                status, _, answer = server.request("PATCH", path, {"token": token, "nickname": given})
                self.assertEqual((status, answer), (200, {"game": game["game"], "nickname": kept}))
                # Its boards are read afresh at once on the server that named it.
                self.assertEqual(named(kept), [True, True])
                self.assertEqual(named("まえ"), [False, False])
        status, _, _ = server.request("DELETE", path, headers={"Authorization": "Bearer " + token})
        self.assertEqual(status, 204)
        self.assertError(server.request("PATCH", path, {"token": token, "nickname": "x"}), 404, "", "no such game")

    def test_nicknames_players_and_sessions_refused_before_any_replay(self):
        record = {"v": 1, "startTick": 1, "events": "1"}
        session = "A" * 32
        for name, body, status, fragment in [
            ("blocked, in full-width capitals", {"nickname": "ＦＵＣＫ"}, 422, "not allowed"),
            ("blocked, inside a word", {"nickname": "xXshitXx"}, 422, "not allowed"),
            ("17 characters", {"nickname": "あ" * 17}, 400, "16"),
            ("empty", {"nickname": ""}, 400, "empty"),
            ("spaces only", {"nickname": "   "}, 400, "spaces"),
            ("a control character", {"nickname": "a\u0007b"}, 400, "control"),
            ("a format character", {"nickname": "a\u200bb"}, 400, "control"),
            ("a line separator", {"nickname": "a\u2028b"}, 400, "control"),
            ("a paragraph separator", {"nickname": "a\u2029b"}, 400, "control"),
            ("a number", {"nickname": 7}, 400, "string"),
            ("a player id with a slash", {"player": "a/b"}, 400, "player"),
            ("a player id too long", {"player": "p" * 65}, 400, "player"),
            ("a session id too short", {"session": "abc"}, 400, "session"),
            ("a session id with spaces", {"session": "a b c d e f g h i j k l"}, 400, "session"),
            ("no session", {"session": None}, 400, "session"),
            ("no record", {"record": None}, 400, "record"),
            ("a record as a string", {"record": json.dumps(record)}, 400, "record"),
            ("a negative start tick", {"record": {**record, "startTick": -1}}, 400, "startTick"),
            ("a start tick past 32 bits", {"record": {**record, "startTick": 2**32}}, 400, "startTick"),
            ("a huge start tick", {"record": {**record, "startTick": 10**30}}, 400, "startTick"),
            ("a fractional start tick", {"record": {**record, "startTick": 1.5}}, 400, "startTick"),
            ("no version", {"record": {"startTick": 1, "events": "1"}}, 400, "v"),
            ("an unknown session", {}, 404, "session"),
        ]:
            with self.subTest(name):
                request = {"session": session, "record": record, **body}
                request = {k: v for k, v in request.items() if v is not None}
                self.assertError(server.post("/api/v1/games", request), status, "", fragment)

    @needs_records
    def test_nicknames_kept_as_normalised(self):
        for given, kept in [("焼き加減の達人ですよ、よろしく", "焼き加減の達人ですよ、よろしく"),
                            ("ｶﾞﾝﾊﾞﾙ", "ガンバル"), ("ﬁne <b>&", "fine <b>&")]:
            with self.subTest(given):
                status, body, _ = play(new_session(), nickname=given)
                self.assertEqual((status, body["nickname"]), (201, kept), body)
        top = [t["nickname"] for t in ranking()["top"]]
        self.assertIn("fine <b>&", top)

    def test_ranking_days(self):
        for day in ["2024-13-01", "2024-02-30", "2023-02-29", "x", "20240101", "1999-12-31",
                    "2024-1-01", "2024-01-01T00:00:00Z", "%32024-01-01", ""]:
            with self.subTest(day):
                self.assertError(server.get("/api/v1/ranking?day=" + day), 400, "", "day")
        board = ranking("2024-02-29")
        self.assertEqual(board, {"day": "2024-02-29", "count": 0, "histogram": [], "top": []})

    def test_api_paths_and_methods(self):
        for method, path, status in [
            ("GET", "/api/v2/ranking", 404),
            ("GET", "/api/", 404),
            ("GET", "/api/v1/games", 405),
            ("PUT", "/api/v1/sessions", 405),
            ("POST", "/api/v1/health", 405),
            ("DELETE", "/api/v1/ranking", 405),
            ("DELETE", "/api/v1/games/abc", 404),
            ("DELETE", "/api/v1/games/0", 404),
            ("DELETE", "/api/v1/games/99999999999999999999999", 404),
            ("GET", "/api/v1/games/1", 405),
            ("PUT", "/api/v1/games/1", 405),
            ("PATCH", "/api/v1/games/abc", 404),
        ]:
            with self.subTest(method=method, path=path):
                answer = server.request(method, path)
                self.assertError(answer, status, "")
                if status == 405:
                    self.assertTrue(answer[1]["Allow"])
        self.assertEqual(server.request("PUT", "/api/v1/games/1")[1]["Allow"], "DELETE, PATCH")
        status, headers, body = server.request("HEAD", "/api/v1/health")
        self.assertEqual((status, body, headers["Content-Length"]), (200, b"", "11"))


class Operation(unittest.TestCase):
    def test_two_servers_starting_at_once_on_a_new_database(self):
        if STORE == "postgresql":
            store.sql("CREATE DATABASE fresh")
            url = store.url.rsplit("/", 1)[0] + "/fresh"
        else:
            url = "sqlite:" + os.path.join(folder, "fresh.db")
        servers = []

        def start():
            servers.append(harness.Server(SERVER, url, os.path.join(folder, "site"),
                                          folder=tempfile.mkdtemp(dir=folder)))
        threads = [threading.Thread(target=start) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        try:
            self.assertEqual(len(servers), 2)
            for s in servers:
                self.assertEqual(s.get("/api/v1/health")[:3:2], (200, {"ok": True}))
        finally:
            for s in servers:
                s.stop()

    def test_rate_limits_by_address_and_a_trusted_proxys_forwarded_address(self):
        limited = harness.Server(SERVER, store.url, os.path.join(folder, "site"), "--rate-limit", "3",
                                 "--trusted-proxy", "127.0.0.2", folder=tempfile.mkdtemp(dir=folder))
        try:
            def sessions(source="127.0.0.1", forwarded=None):
                headers = {"X-Forwarded-For": forwarded} if forwarded else {}
                return [limited.post("/api/v1/sessions", {"mode": "free"}, source=source, headers=headers)
                        for _ in range(4)]
            answers = sessions()
            self.assertEqual([a[0] for a in answers], [201, 201, 201, 429])
            self.assertGreaterEqual(int(answers[3][1]["Retry-After"]), 1)
            self.assertIn("too many", answers[3][2]["error"])
            # A client's own X-Forwarded-For counts for nothing.
            self.assertEqual(sessions(forwarded="192.0.2.9")[0][0], 429)
            # Behind the proxy, each forwarded address has its own allowance, the proxy none.
            for forwarded in ("198.51.100.1", "203.0.113.7, 198.51.100.2"):
                self.assertEqual([a[0] for a in sessions("127.0.0.2", forwarded)], [201, 201, 201, 429])
            # Reading takes ten times as many.
            self.assertEqual({limited.get("/api/v1/ranking")[0] for _ in range(20)}, {200})
        finally:
            limited.stop()
        # No address is kept anywhere in the store.
        tables = [row[0] for row in store.sql(
            "SELECT name FROM sqlite_master WHERE type = 'table'" if STORE == "sqlite" else
            "SELECT tablename FROM pg_tables WHERE schemaname = 'public'")]
        self.assertIn("games", tables)
        for table in tables:
            text = " ".join(" ".join(row) for row in store.sql(f"SELECT * FROM {table}"))
            for address in ("127.0.0.", "192.0.2.9", "198.51.100.", "203.0.113.7"):
                self.assertNotIn(address, text, table)

    def test_refusals_at_start_up(self):
        if STORE != "sqlite":
            self.skipTest("once, with the SQLite suite")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            site = os.path.join(folder, "site")
            db = "sqlite:" + os.path.join(folder, "startup.db")
            for args, code, fragment in [
                (["--threads", "x"], 2, "--threads"),
                (["--threads", "0"], 2, "--threads"),
                (["--listen", "localhost:8000"], 2, "--listen"),
                (["--listen", "127.0.0.1:70000"], 2, "--listen"),
                (["--rate-limit", "-1"], 2, "--rate-limit"),
                (["--trusted-proxy", "proxy.example"], 2, "--trusted-proxy"),
                (["--frobnicate"], 2, "unknown option"),
                (["--db"], 2, "needs a value"),
                (["--db", "mysql://x"], 2, "--db"),
                (["--site", os.path.join(folder, "nowhere")], 2, "--site"),
                (["--blocklist", os.path.join(folder, "nowhere")], 2, "--blocklist"),
                (["--db", "postgresql://discfire@127.0.0.1:1/x"], 1, "cannot use the database"),
                (["--db", "sqlite:" + os.path.join(folder, "no", "such", "folder.db")], 1, "cannot use the database"),
                (["--listen", f"127.0.0.1:{port}"], 1, "cannot listen on 127.0.0.1:"),
            ]:
                with self.subTest(args):
                    full = ["--listen", "127.0.0.1:0", "--db", db, "--site", site] + args
                    run = subprocess.run([SERVER] + full, capture_output=True, text=True, timeout=30)
                    self.assertEqual(run.returncode, code, run.stderr)
                    lines = run.stderr.splitlines()
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertTrue(lines[0].startswith("discfire-server: "), lines[0])
                    self.assertIn(fragment, lines[0])


class Site(unittest.TestCase):
    def test_files_with_their_types_and_headers(self):
        for path, type_ in [
            ("/", "text/html; charset=utf-8"),
            ("/index.html", "text/html; charset=utf-8"),
            ("/page.js", "text/javascript"),
            ("/worker.mjs", "text/javascript"),
            ("/discfire.wasm", "application/wasm"),
            ("/manifest.webmanifest", "application/manifest+json"),
            ("/page.css", "text/css; charset=utf-8"),
            ("/icon-192.png", "image/png"),
            ("/DISCFIRE.MID", "audio/midi"),
            ("/discfire.sf2", "application/octet-stream"),
            ("/sub/", "text/html; charset=utf-8"),
            ("/alias.js", "text/javascript"),
            ("/page.js?v=2", "text/javascript"),
            ("/%70age.js", "text/javascript"),
        ]:
            with self.subTest(path):
                status, headers, body = server.get(path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], type_)
                self.assertEqual(headers["Cache-Control"], "no-cache")
                for name, value in SECURITY_HEADERS.items():
                    self.assertEqual(headers[name], value, name)
                self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual(server.get("/")[2], server.get("/index.html")[2])

    def test_etags_for_the_service_workers_checks(self):
        status, headers, body = server.get("/page.js")
        etag = headers["ETag"]
        self.assertTrue(etag)
        for given, expected in [(etag, 304), ("W/" + etag, 304), (f'"x", {etag}', 304), ("*", 304),
                                ('"other"', 200)]:
            with self.subTest(given):
                status, h, b = server.get("/page.js", headers={"If-None-Match": given})
                self.assertEqual(status, expected)
                if status == 304:
                    self.assertEqual((b, h["ETag"]), (b"", etag))
                    self.assertEqual(h["Cross-Origin-Embedder-Policy"], "require-corp")
        path = os.path.join(folder, "site", "page.js")
        with open(path, "ab") as f:
            f.write(b";")
        os.utime(path, (time.time() + 5, time.time() + 5))
        status, headers, _ = server.get("/page.js", headers={"If-None-Match": etag})
        self.assertEqual(status, 200)
        self.assertNotEqual(headers["ETag"], etag)

    def test_head_answers_without_the_body(self):
        status, headers, body = server.request("HEAD", "/discfire.wasm")
        self.assertEqual((status, body, headers["Content-Length"]), (200, b"", "8"))
        self.assertEqual(headers["Content-Type"], "application/wasm")

    def test_nothing_outside_the_site_and_no_listings(self):
        for path, statuses in [
            ("/../etc/passwd", (400, 404)),
            ("/%2e%2e/%2e%2e/etc/passwd", (400, 404)),
            ("/sub/../../etc/passwd", (400, 404)),
            ("/..%2fetc%2fpasswd", (400, 404)),
            ("/sub/..%2f..%2fetc%2fpasswd", (400, 404)),
            ("/%00index.html", (400, 404)),
            ("/outside", (404,)),
            ("/empty/", (404,)),
            ("/missing.js", (404,)),
            ("//etc/passwd", (404,)),
            ("/index.html%", (400,)),
        ]:
            with self.subTest(path):
                status, body = server.raw(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                self.assertIn(status, statuses)
                self.assertNotIn(b"root:", body)
        status, headers, _ = server.get("/sub")
        self.assertEqual((status, headers["Location"]), (301, "/sub/"))
        status, headers, _ = server.get("/empty?x=1")
        self.assertEqual((status, headers["Location"]), (301, "/empty/?x=1"))
        self.assertEqual(server.request("POST", "/index.html", b"x")[0], 405)

    def test_keep_alive_carries_many_requests(self):
        conn = harness.http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        for path in ["/", "/page.js", "/api/v1/health", "/api/v1/ranking", "/missing"] * 3:
            conn.request("GET", path)
            res = conn.getresponse()
            res.read()
            self.assertIn(res.status, (200, 404))
        conn.close()


class BadRequests(unittest.TestCase):
    """What a hostile client sends: each its 4xx, and the server goes on."""

    def test_a_table_of_bad_requests(self):
        big = b"x" * (10 * 1024 * 1024)
        chunked = b"".join(b"10000\r\n" + b"y" * 0x10000 + b"\r\n" for _ in range(160)) + b"0\r\n\r\n"
        many = b"".join(b"X-%d: v\r\n" % i for i in range(3000))
        session = b'{"session":"' + b"A" * 32 + b'","record":{"v":1,"startTick":1,"events":"1"}'

        def post(body, extra=b""):
            return (b"POST /api/v1/games HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra +
                    b"Content-Length: %d\r\n\r\n" % len(body) + body)

        for name, data, statuses in [
            ("broken JSON", post(b'{"session": '), (400,)),
            ("JSON not an object", post(b"[1,2,3]"), (400,)),
            ("wrong types", post(b'{"session": 5, "record": []}'), (400,)),
            ("a huge number", post(session[:-1] + b',"startTick":1' + b"9" * 400 + b"}}"), (400,)),
            ("deep nesting", post(b'{"session":' + b"[" * 100000 + b"]" * 100000 + b"}"), (400,)),
            ("invalid UTF-8", post(session + b',"nickname":"\xff\xfe"}'), (400,)),
            ("an unpaired surrogate", post(session + b',"nickname":"\\ud800"}'), (400,)),
            ("a 10 MB body", post(big), (413,)),
            ("a 10 MB chunked body",
             b"POST /api/v1/games HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n" + chunked, (413,)),
            ("a 1 MB header line",
             b"GET /api/v1/health HTTP/1.1\r\nX-Long: " + b"z" * (1024 * 1024) + b"\r\n\r\n", (431,)),
            ("thousands of headers", b"GET /api/v1/health HTTP/1.1\r\n" + many + b"\r\n", (431,)),
            ("a 1 MB target", b"GET /" + b"a" * (1024 * 1024) + b" HTTP/1.1\r\n\r\n", (431, 414, 400)),
            ("not HTTP", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\0" * 64 + b"\r\n\r\n", (400,)),
            ("a bad chunk size", b"POST /api/v1/sessions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 b"Transfer-Encoding: chunked\r\n\r\nzz\r\n", (400,)),
            ("both lengths", b"POST /api/v1/sessions HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", (400,)),
            ("a negative length", b"POST /api/v1/sessions HTTP/1.1\r\nContent-Length: -1\r\n\r\n", (400,)),
        ]:
            with self.subTest(name):
                status, received = server.raw(data)
                self.assertIn(status, statuses, received[:300])
                head, _, body = received.partition(b"\r\n\r\n")
                self.assertIn(b"\"error\"", body, received[:300])
                self.assertEqual(server.get("/api/v1/health")[0], 200)
        self.assertTrue(server.running())

    def test_expect_100_continue(self):
        body = json.dumps({"mode": "free"}).encode()
        status, received = server.raw(
            b"POST /api/v1/sessions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Expect: 100-continue\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(status, 100)
        self.assertIn(b"HTTP/1.1 201 Created", received)


if __name__ == "__main__":
    unittest.main(verbosity=2)
