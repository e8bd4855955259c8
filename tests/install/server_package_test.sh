#!/usr/bin/env bash
# The server's Debian package: lintian clean with every library it loads declared (the
# game package's checks), and, as root, installed: systemd finds nothing wrong in its
# service and rates the sandbox's exposure low, the service's command line with the
# installed settings serves the packaged site and the API and takes a real game, making no
# system call the service's filter refuses, and a purge takes it all away.
#
# Usage: server_package_test.sh BUILD_DIR
# The package carries the web build's site the build was configured with (make web builds
# it); where none is built, a page stands in.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
site=$(sed -n 's/^DISCFIRE_SERVER_SITE:PATH=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
server_pid=""
installed=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$installed" ] && dpkg --purge discfire-server >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/server-err" ] && sed "s/^/server: /" "$work/server-err" >&2
    exit 1
}

if [ ! -f "$site/index.html" ]; then
    mkdir "$work/site"
    printf '<!doctype html>\n<title>焼き加減メーター</title>\n' >"$work/site/index.html"
    export DISCFIRE_SERVER_SITE=$work/site
    site=$work/site
fi

"$here/package_lint_test.sh" "$build" CPackServerConfig.cmake discfire-server \
    usr/sbin/discfire-server

if [ "$(id -u)" -ne 0 ]; then
    echo "the package was not installed: that needs root"
    exit 0
fi
cpack -G DEB --config "$build/CPackServerConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$work"/pkg/discfire-server_*.deb)
installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
unit=/lib/systemd/system/discfire-server.service
for f in /usr/sbin/discfire-server /usr/share/discfire-server/site/index.html "$unit" \
         /usr/share/man/man8/discfire-server.8.gz /usr/share/doc/discfire-server/copyright; do
    [ -f "$f" ] || fail "the package installed no $f"
done
conffiles=$(dpkg-query -W -f='${Conffiles}' discfire-server | awk '{print $1}' | sort | paste -sd' ')
[ "$conffiles" = "/etc/default/discfire-server /etc/discfire-server/blocklist.txt" ] ||
    fail "conffiles: $conffiles"

# The manual page's options are the program's.
options() { grep -o -- '--[a-z][a-z-]*' | sort -u | paste -sd' '; }
told=$(/usr/sbin/discfire-server --help | options)
described=$(LC_ALL=C MANWIDTH=200 man 8 discfire-server 2>/dev/null |
    sed -n '/^OPTIONS/,/^FILES/p' | options)
[ -n "$told" ] && [ "$told" = "$described" ] ||
    fail "the manual page's options ($described) are not the program's ($told)"

out=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$out" ] || fail "systemd-analyze verify: $out"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security rated nothing"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "the service's exposure is $exposure"

# The service's own command line, with its defaults and the installed settings, on a free
# port and a database of the test's, as an unprivileged user as under DynamicUser, every
# system call of it and of its replay workers traced.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
chown nobody:nogroup "$work"
(
    set -a
    eval "$(sed -n 's/^Environment=//p' "$unit")"
    # shellcheck disable=SC1091
    . /etc/default/discfire-server
    DISCFIRE_LISTEN=127.0.0.1:0
    DISCFIRE_DB=sqlite:$work/ranking.db
    set +a
    eval "exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
        strace -f -qq -o $work/trace $exec_start"
) >"$work/server-out" 2>"$work/server-err" &
tracer_pid=$!
for _ in $(seq 100); do
    grep -q '^http://' "$work/server-out" 2>/dev/null && break
    kill -0 "$tracer_pid" 2>/dev/null || fail "the installed server exited"
    sleep 0.1
done
url=$(head -n 1 "$work/server-out")
[ -n "$url" ] || fail "the installed server printed no address"
# The first process strace names is the server.
server_pid=$(awk '{print $1; exit}' "$work/trace")
python3 "$here/server_calls.py" play "$url" "$site/index.html" "$build/discfire-replay" \
    "$work" || fail "the installed server's answers"
kill "$server_pid"
wait "$tracer_pid" || fail "the server did not stop cleanly on SIGTERM"
server_pid=""
calls=$(python3 "$here/server_calls.py" filter "$unit" "$work/trace") ||
    fail "the service's system call filter"

dpkg --purge discfire-server >/dev/null 2>&1 || fail "dpkg --purge failed"
installed=""
for f in /usr/sbin/discfire-server "$unit" /etc/default/discfire-server /etc/discfire-server; do
    [ ! -e "$f" ] || fail "$f is still there after the purge"
done
echo "discfire-server: installed, its service checked (exposure $exposure), its command line" \
    "served the site, the API and a game ($calls), purged"
