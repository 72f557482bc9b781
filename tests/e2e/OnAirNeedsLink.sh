#!/usr/bin/env bash
# End to end: a client whose server is not running yet, a real process on a virtual X display.
# ONAIR clicked with xdotool stays up (no capture starts, the refusal is logged); once the
# server runs and the client is linked, a click puts it on the air.
# Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
talvane=${1:?usage: OnAirNeedsLink.sh path/to/talvane}
. "$(dirname "$0")/OnAirRun.sh"
port=$(free_port)
make_speech
start a 0 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=alice"
wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "${pids[0]}" | head -1)
[ -n "$wid" ] || fail "client A's window did not appear"
click_onair() {
    local w h
    # ONAIR sits at (119, 90), 30 x 11 dialog units, in a client area of 190 x 138.
    read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    xdotool mousemove --window "$wid" $((w * 134 / 190)) $((h * 95 / 138)) click 1
}
# Seconds (at most $1) until A's log has the line $2.
wait_log() {
    for _ in $(seq $(($1 * 5))); do
        grep -q "$2" "$work/a/log.txt" && return 0
        sleep 0.2
    done
    return 1
}
click_onair
wait_log 10 "ONAIR refused: no link" || fail "ONAIR without a link was not refused"
grep -q "waveIn first sample" "$work/a/log.txt" && fail "A captured without a link"
echo "PASS: ONAIR stays up while no server answers"

start server 0 300 "ServerMode=1" "RemotePort=$port" "Username=server"
# A links at its next hello (once a second); until then each click is refused again.
for _ in $(seq 30); do
    click_onair
    wait_log 1 "waveIn first sample" && break
done
grep -q "waveIn first sample" "$work/a/log.txt" || fail "ONAIR did not go down once linked"
echo "PASS: once linked, ONAIR goes down"
for p in "${pids[@]}"; do kill -TERM "$p"; done
for p in "${pids[@]}"; do wait "$p" || fail "a process did not exit cleanly"; done
pids=()
echo "2 passed, 0 failed"
