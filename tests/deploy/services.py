"""What the deployment test and the server's benchmark start: PostgreSQL 15, discfire-server
and nginx as ordinary processes on free loopback ports, in a folder of their own, all
stopped again at the end; and records of short real games made by the replay tool."""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
NGINX = "/usr/sbin/nginx"
# Ten clicks on discs that have not begun to burn: a finished game of five ticks, whatever
# the start tick.
EARLY_CLICKS = [f"{t + i}:{56 + 80 * i}:176" for t in (100, 2100) for i in range(5)]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


def wait_for(what, condition, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise Failure(f"{what}: not within {seconds} s")


class Run:
    """The processes and files of one run, all gone again at its end, also when ctest's
    time limit stops it."""

    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.work, 0o755)
        self.processes = []
        # PostgreSQL refuses to run as root; nginx, run by root, would hand its work to
        # "nobody" anyway. Both run as nobody then, in folders of their own.
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]

        def leave(signum, frame):
            raise SystemExit(128 + signum)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, leave)

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.mkdir(path)
        if self.as_user:
            nobody = pwd.getpwnam("nobody")
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        return path

    def start(self, name, argv, user=False):
        with open(os.path.join(self.work, name + ".log"), "wb") as log:
            p = subprocess.Popen((self.as_user if user else []) + argv, stdout=subprocess.PIPE,
                                 stderr=log, stdin=subprocess.DEVNULL)
        p.name = name
        self.processes.append(p)
        return p

    def log(self, name):
        with open(os.path.join(self.work, name + ".log"), errors="replace") as f:
            return f.read()

    def stop_process(self, p):
        if p.poll() is None:
            # PostgreSQL's fast shutdown; the others stop on either.
            p.send_signal(signal.SIGINT)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop(self):
        for p in reversed(self.processes):
            self.stop_process(p)
        shutil.rmtree(self.work, ignore_errors=True)


def start_postgres(run, settings=()):
    """A cluster of the run's own with a database "discfire"; its port."""
    data = run.folder("pg")
    sockets = run.folder("pg-sockets")
    subprocess.run(run.as_user + [f"{PG_BIN}/initdb", "-D", data, "-U", "postgres", "--auth=trust",
                                  "--no-sync", "--no-locale", "-E", "UTF8"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    port = free_port()
    argv = [f"{PG_BIN}/postgres", "-D", data, "-p", str(port), "-k", sockets,
            "-c", "listen_addresses=127.0.0.1"]
    for s in settings:
        argv += ["-c", s]
    p = run.start("postgres", argv, user=True)

    def ready():
        check(p.poll() is None, "PostgreSQL exited:\n" + run.log("postgres"))
        return subprocess.run([f"{PG_BIN}/pg_isready", "-q", "-h", "127.0.0.1", "-p", str(port)]
                              ).returncode == 0
    wait_for("PostgreSQL ready", ready)
    subprocess.run([f"{PG_BIN}/createdb", "-h", "127.0.0.1", "-p", str(port), "-U", "postgres",
                    "discfire"], check=True)
    return port


def start_server(run, name, program, *options):
    """discfire-server on a free port; the process and its port."""
    p = run.start(name, [program, "--listen", "127.0.0.1:0", *options])
    line = p.stdout.readline().decode().strip()
    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", line)
    check(m, f"{name} printed {line!r}, not its address:\n{run.log(name)}")
    return p, int(m.group(1))


def start_nginx(run, http_conf, workers=1, name="nginx"):
    """nginx as an ordinary process, with `http_conf` in its http block; its port, its
    folder (for logs) and the process. `http_conf` is a function of the port and folder."""
    port = free_port()
    prefix = run.folder(name)
    with open(os.path.join(prefix, "site.conf"), "w") as f:
        f.write(http_conf(port, prefix))
    # Only what nginx needs to run as an ordinary process; no mime.types.
    temp = "\n".join(f"    {kind}_temp_path {prefix}/{kind};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    main_log = os.path.join(prefix, "main.log")
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write(f"""daemon off;
worker_processes {workers};
pid {prefix}/nginx.pid;
error_log {main_log} warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
{temp}
    include {prefix}/site.conf;
}}
""")
    argv = [NGINX, "-p", prefix, "-e", main_log, "-c", f"{prefix}/nginx.conf"]
    out = subprocess.run(run.as_user + argv + ["-t", "-q"], capture_output=True, text=True)
    check(out.returncode == 0, f"nginx -t:\n{out.stderr}")
    p = run.start(name, argv, user=True)

    def up():
        if p.poll() is not None:
            with open(main_log, errors="replace") as f:
                raise Failure("nginx exited:\n" + f.read())
        return connects(port)
    wait_for("nginx listening", up)
    return port, prefix, p


def make_record(replay, start_tick, work):
    """A real game's record for this start tick, and how long the game lasted (ms)."""
    path = os.path.join(work, f"record-{start_tick}.json")
    argv = [replay, "--start-tick", str(start_tick), "--save-record", path]
    for c in EARLY_CLICKS:
        argv += ["--click", c]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    played = subprocess.run([replay, "--play-record", path], check=True, capture_output=True,
                            text=True).stdout
    check(re.search(r"^result finished$", played, re.M), f"the record does not finish:\n{played}")
    game_ms = int(re.search(r"^game-ms (\d+)$", played, re.M).group(1))
    with open(path) as f:
        return f.read(), game_ms


if __name__ == "__main__":
    sys.exit("a module of tests/deploy/deploy_test.py and bench/server_bench.py")
