#!/usr/bin/env python3
"""The installed server's side of server_package_test.sh.

  server_calls.py play URL SITE_INDEX REPLAY WORK_DIR
      the site's page, health, and a real game through a session of its own
  server_calls.py filter UNIT TRACE
      every system call in strace's TRACE passes the unit's SystemCallFilter
"""

import json
import os
import re
import subprocess
import sys
import time
import urllib.request

# Ten clicks on discs that have not begun to burn: a finished game of five ticks.
EARLY_CLICKS = [a for t in (100, 2100) for i in range(5)
                for a in ("--click", f"{t + i}:{56 + 80 * i}:176")]


def play(url, index, replay, work):
    with urllib.request.urlopen(url) as r:
        assert r.read() == open(index, "rb").read(), "/ is not the packaged site's index.html"
    with urllib.request.urlopen(url + "api/v1/health") as r:
        assert json.load(r) == {"ok": True}, "not healthy"

    def post(path, body):
        req = urllib.request.Request(url + path, json.dumps(body).encode(),
                                     {"Content-Type": "application/json"})
        with urllib.request.urlopen(req) as r:
            return json.load(r)
    session = post("api/v1/sessions", {"mode": "daily"})
    record = os.path.join(work, "record.json")
    subprocess.run([replay, "--start-tick", str(session["startTick"]), "--save-record", record,
                    *EARLY_CLICKS], check=True, stdout=subprocess.DEVNULL)
    played = subprocess.run([replay, "--play-record", record], check=True, capture_output=True,
                            text=True).stdout
    game_ms = int(re.search(r"^game-ms (\d+)$", played, re.M).group(1))
    # No sooner than the game could have been played since its session began.
    time.sleep(game_ms / 1000 + 0.3)
    with open(record) as f:
        game = post("api/v1/games", {"session": session["session"], "record": json.load(f)})
    assert game["rating"] == 0 and game["of"] == 1, game


def expand(name, groups={}):
    if not name.startswith("@"):
        return {name}
    if name not in groups:
        out = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                             capture_output=True, text=True).stdout
        groups[name] = set().union(*(expand(m) for m in
                                     re.findall(r"^\s+(@?[a-z0-9_-]+)$", out, re.M)))
    return groups[name]


def check_filter(unit, trace):
    # As systemd reads it: the first list allows, then each ~list takes away and each list
    # adds.
    allowed = None
    for line in open(unit):
        m = re.match(r"SystemCallFilter=(~?)(.*)", line.strip())
        if m:
            names = set().union(*(expand(n) for n in m.group(2).split()))
            if allowed is None:
                allowed = names
            else:
                allowed = allowed - names if m.group(1) else allowed | names
    assert allowed, "the unit has no SystemCallFilter"
    used = set(re.findall(r"^\d+ +([a-z0-9_]+)\(", open(trace).read(), re.M))
    assert len(used) > 30, f"only {len(used)} system calls traced"
    refused = sorted(used - allowed)
    assert not refused, f"the server made system calls the unit refuses: {refused}"
    print(f"{len(used)} system calls made, all within the unit's filter")


if __name__ == "__main__":
    if sys.argv[1] == "play":
        play(*sys.argv[2:6])
    else:
        check_filter(*sys.argv[2:4])
