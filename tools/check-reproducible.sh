#!/usr/bin/env bash
# make dist twice, each in a clean clone of HEAD of its own, in two folders, one after the
# other, the second under another time zone, locale and umask and with an npm cache of its
# own: the two SHA256SUMS must be the same. When they are not, says which files differ and
# in them which members (tools/dist-diff.py), and keeps both clones in WORK_DIR.
#   tools/check-reproducible.sh WORK_DIR
set -euo pipefail
fail() { echo "check-reproducible: $*" >&2; exit 1; }
[ $# = 1 ] || fail "usage: tools/check-reproducible.sh WORK_DIR"
top=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$top" rev-parse --verify HEAD) || fail "$top is not a git checkout"
work=$(realpath -m "$1")
rm -rf "$work"

# build DIR [VAR=VALUE...]: make dist in a fresh clone at DIR, its log beside it.
build() {
    local dir=$1 start=$SECONDS
    shift
    mkdir -p "$(dirname "$dir")"
    git clone -q --no-checkout "$top" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    if ! (cd "$dir" && env npm_config_cache="$dir.npm" "$@" make dist) >"$dir.log" 2>&1; then
        tail -n 30 "$dir.log" >&2
        fail "make dist failed in $dir (log: $dir.log)"
    fi
    echo "make dist in $dir: $((SECONDS - start)) s"
}

echo "make dist of $(git -C "$top" log -1 --format=%h "$commit"), twice"
build "$work/one/discfire" TZ=UTC
build "$work/two/elsewhere/discfire-copy" TZ=Asia/Tokyo LC_ALL=C.UTF-8 \
    bash -c 'umask 0002 && exec "$@"' umask
one=$work/one/discfire/dist
two=$work/two/elsewhere/discfire-copy/dist
if cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS"; then
    echo "reproducible: both builds gave"
    cat "$one/SHA256SUMS"
    rm -rf "$work"
    exit 0
fi
echo "NOT reproducible: the two builds differ (both kept in $work)"
python3 "$top/tools/dist-diff.py" "$one" "$two" || true
exit 1
