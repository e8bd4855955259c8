#!/usr/bin/env bash
# A game played for real in Xvfb with --record, clicked at random, then played again from its
# record by the replay tool: the same end (a finished game) and, pixel for pixel, the board
# the player saw under the game-over box. An unwritable record is a failed run.
#   record_test.sh GAME REPLAY XCLOSE
set -euo pipefail

game=$(realpath "$1")
replay=$(realpath "$2")
xclose=$(realpath "$3")
work=$(mktemp -d)
xvfb_pid=""
game_pid=""
cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/game-err" ] && sed "s/^/game: /" "$work/game-err" >&2
    for f in "$work"/*.png "$work"/*.json; do
        [ -f "$f" ] && cp "$f" "${TEST_OUTPUT_DIR:-/tmp}/record-$(basename "$f")"
    done
    exit 1
}

# shellcheck source=lib.sh
source "$(dirname "$(realpath "$0")")/lib.sh"
start_xvfb

(cd "$work" && exec "$game" --record "$work/game.json") 2>"$work/game-err" &
game_pid=$!
board=$(through_intro_to_board)

# The game-over box, if it is up now (find_window waits for one).
box_up() {
    local id
    for id in $(xdotool search --onlyvisible --class discfire 2>/dev/null); do
        [ "$id" != "$board" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = 焼き加減メーター ] &&
            { echo "$id"; return 0; }
    done
    return 1
}

# Clicks on the discs at random moments until the game is over: some early, some on time,
# some after the disc burnt through.
RANDOM=7
over=""
for _ in $(seq 200); do
    xdotool mousemove --window "$board" $((40 + 80 * (RANDOM % 5) + RANDOM % 33)) $((160 + RANDOM % 33)) \
        click 1 2>/dev/null || true
    sleep "0.$((RANDOM % 6))"
    if over=$(box_up); then break; fi
done
[ -n "$over" ] || fail "the game did not end"
import -window "$board" "$work/seen.png"
# The box stands over part of the board in the screenshot: that part is left out of both.
eval "$(xdotool getwindowgeometry --shell "$board" | sed 's/^/BOARD_/')"
eval "$(xdotool getwindowgeometry --shell "$over" | sed 's/^/BOX_/')"
cover="rectangle $((BOX_X - BOARD_X)),$((BOX_Y - BOARD_Y)) $((BOX_X - BOARD_X + BOX_WIDTH)),$((BOX_Y - BOARD_Y + BOX_HEIGHT))"
xdotool mousemove --window "$over" 5 5 key Return
rating=$(find_window box) || fail "no rating box"
xdotool mousemove --window "$rating" 5 5 key Return
for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
rc=0
wait "$game_pid" || rc=$?
game_pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ -s "$work/game.json" ] || fail "no record written"

"$replay" --play-record "$work/game.json" >"$work/replay.txt" || fail "the record does not replay: $(grep ^result "$work/replay.txt")"
grep -qx "result finished" "$work/replay.txt" || fail "$(grep ^result "$work/replay.txt")"
end=$(awk '/^game-ms / {print $2}' "$work/replay.txt")
"$replay" --play-record "$work/game.json" --frame "$((end - 1)):$work/replayed.png" >/dev/null
for f in seen replayed; do convert "$work/$f.png" -fill black -draw "$cover" "$work/$f-covered.png"; done
differ=$(compare -metric AE "$work/seen-covered.png" "$work/replayed-covered.png" null: 2>&1 || true)
[ "$differ" = 0 ] || fail "the replayed board differs from the one seen in $differ pixels"

# Where the record cannot be written the game still runs, and its exit says so.
(cd "$work" && exec "$game" --record "$work/no/such/folder/game.json") 2>"$work/game-err" &
game_pid=$!
through_intro_to_board >/dev/null
board=$(find_window board)
"$xclose" "$board"
for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
rc=0
wait "$game_pid" || rc=$?
game_pid=""
[ "$rc" -ne 0 ] || fail "an unwritten record was reported as success"
grep -q "cannot write the record" "$work/game-err" || fail "no message for the unwritten record"

echo "a real game's record replays to the board its player saw ($(grep -c '^verdict' "$work/replay.txt") verdicts, $(grep '^ticks' "$work/replay.txt"))"
