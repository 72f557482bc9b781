#!/usr/bin/env bash
# Cost run: CPU time (on-CPU time of every thread, from /proc/PID/task/TID/schedstat) and peak
# RSS of build/talvane processes over SECONDS s (default 60) of steady state on 127.0.0.1, and
# the server side by side with a bare relay loop carrying the same traffic:
#   1. our server relaying one speaker to 15 listeners: e2e_listener_sim speaks ADPCM in real
#      time from its first socket and listens on 13 more, the 15th listener is a real listening
#      client (null audio backend: playback paced like a device, nothing written). Beside it an
#      idle client linked to an idle server (both null backend) is measured over the same window.
#   2. e2e_bare_relay (one blocking recvfrom, then one sendto per other sender) fed by the same
#      simulator with 16 sockets: the same speaker and 15 listeners.
# Each window starts once the speaker talks and everything is linked, so start-up is not counted;
# the peak RSS is the process's whole life. Prints per-process and per-thread figures and
#   server cost ratio ours/bare: X
#
# Usage: bench/e2e/e2e_cost.sh [--seconds 60] [--keep DIR]
# Exit status: 0 all targets met, 3 a target missed, 1 the run could not start.
set -euo pipefail
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
E2E_NAME=e2e_cost.sh
source "$(dirname "$0")/lib.sh"

seconds=60
keep=""
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) e2e_fail "unknown argument $1 (see the head of this script)" ;;
    esac
done

e2e_require espeak-ng sox soxi python3
[ -x "$E2E_BUILD/bench/e2e_bare_relay" ] || e2e_fail "$E2E_BUILD/bench/e2e_bare_relay is missing"
e2e_workdir "$keep"
bash "$E2E_ROOT/bench/e2e/make_speech.sh" "$E2E_WORK/speech" 30 >/dev/null ||
    e2e_fail "could not make the speech"
w=$E2E_WORK
speech=$w/speech/speech22k.wav
code=$((RANDOM * 32768 + RANDOM + 1))
common=(RemoteHost=127.0.0.1 SecureCode=$code UseGogo=0)
headless=(QT_QPA_PLATFORM=offscreen TALVANE_AUDIO=null)
warmup=5  # the simulator speaks 2 s after its first hellos; the roster is full by then

# On-CPU nanoseconds of every thread of PID: "tid ns name" per line, sorted for join.
thread_ns() {
    local t
    for t in /proc/"$1"/task/*; do
        printf '%s %s %s\n' "$(basename "$t")" "$(awk '{ print $1 }' "$t/schedstat")" \
            "$(tr ' ' '_' <"$t/comm")"
    done 2>/dev/null | sort
}
# Percent of a core per thread between two thread_ns files (threads alive at both ends) over
# WALL s: "tid name pct" per line.
thread_pct() {
    join "$1" "$2" | sort -n | awk -v w="$3" '{ printf "%s %s %.3f\n", $1, $3, ($4 - $2) / 1e7 / w }'
}
# Measures PIDS (NAME:PID ...) over SECONDS; fills pct[NAME] and writes WORK/NAME-threads.txt.
declare -A pct rss
measure() {
    local p name pid
    for p in "$@"; do
        e2e_alive "${p#*:}" || e2e_fail "${p%%:*} is not running (see $w/${p%%:*}/log.txt)"
        thread_ns "${p#*:}" >"$w/${p%%:*}-ns0.txt"
    done
    local start_ns end_ns
    start_ns=$(date +%s%N)
    sleep "$seconds"
    end_ns=$(date +%s%N)
    wall=$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    for p in "$@"; do
        name=${p%%:*} pid=${p#*:}
        e2e_alive "$pid" || e2e_fail "$name died during the run"
        thread_ns "$pid" >"$w/$name-ns1.txt"
        thread_pct "$w/$name-ns0.txt" "$w/$name-ns1.txt" "$wall" >"$w/$name-threads.txt"
        pct[$name]=$(awk '{ s += $3 } END { printf "%.3f", s }' "$w/$name-threads.txt")
        rss[$name]=$(e2e_status_kb "$pid" VmHWM)
    done
}
report() {  # NAME...
    local name
    for name in "$@"; do
        printf '  %-13s %8s %% core  peak RSS %6s kB  threads: %s\n' "$name" "${pct[$name]}" \
            "${rss[$name]:-?}" "$(awk '{ printf "%s %s%%  ", $2, $3 }' "$w/$name-threads.txt")"
    done
}

# start_pair SERVER CLIENT PORT: a headless server on PORT and one listening client of it, in
# $w/SERVER and $w/CLIENT (also their user names). Sets pair_srv and pair_cli to their pids.
start_pair() {
    e2e_write_ini "$w/$1" "${common[@]}" ServerMode=1 RemotePort="$3" SocketBind=1 \
        AutoListen=0 Username="$1"
    e2e_start_talvane "$w/$1" "${headless[@]}"
    pair_srv=$E2E_LAST_PID
    e2e_write_ini "$w/$2" "${common[@]}" ServerMode=0 RemotePort="$3" SocketBind=0 \
        AutoListen=1 Username="$2"
    e2e_start_talvane "$w/$2" "${headless[@]}"
    pair_cli=$E2E_LAST_PID
}

# Idle pair, measured alongside our server.
port2=$(e2e_free_port)
start_pair idle-server idle "$port2"
srv2=$pair_srv idle=$pair_cli

# 1. Our server: the simulated speaker and 14 simulated listeners, and a real listening client.
port1=$(e2e_free_port)
start_pair server listener "$port1"
srv=$pair_srv lis=$pair_cli
sleep 2
e2e_start_tool "$w/sim-ours.txt" "$E2E_BUILD/bench/e2e_listener_sim" --server "$port1" \
    --clients 15 --code "$code" --speak "$speech" --seconds $((seconds + warmup + 2))
sim=$E2E_LAST_PID
sleep "$warmup"
measure "server:$srv" "listener:$lis" "idle:$idle" "idle-server:$srv2"
wall_ours=$wall
e2e_stop "$sim" 10 >/dev/null || true
e2e_stop "$lis" 10 >/dev/null || true
e2e_stop "$srv" 10 >/dev/null || true

# 2. The bare loop: the same speaker, 15 simulated listeners.
port3=$(e2e_free_port)
e2e_start_tool "$w/bare.txt" "$E2E_BUILD/bench/e2e_bare_relay" --port "$port3" \
    --seconds $((seconds + warmup + 10))
bare=$E2E_LAST_PID
e2e_start_tool "$w/sim-bare.txt" "$E2E_BUILD/bench/e2e_listener_sim" --server "$port3" \
    --clients 16 --code "$code" --speak "$speech" --seconds $((seconds + warmup + 2))
simb=$E2E_LAST_PID
sleep "$warmup"
measure "bare-relay:$bare"
wall_bare=$wall
e2e_stop "$simb" 10 >/dev/null || true
e2e_stop "$bare" 5 >/dev/null || true

echo "== cost over $wall_ours s (ours) and $wall_bare s (bare loop) of steady state" \
    "(% of one core: on-CPU time of every thread)"
report server listener idle idle-server bare-relay
for f in sim-ours sim-bare; do
    echo "  $f: $(grep -E '^(spoken_blocks|voice_per_listener_min|voice_per_listener_max|busy_replies)' \
        "$w/$f.txt" | tr '\n' ' ')"
done
echo "  bare relay: $(tr '\n' ' ' <"$w/bare.txt")"
ratio=$(awk -v a="${pct[server]}" -v b="${pct[bare-relay]}" \
    'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
echo "server cost ratio ours/bare: $ratio"

missed=0
check() {  # NAME VALUE LIMIT
    local verdict=met
    if ! awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
        verdict=MISSED
        missed=1
    fi
    printf '  %-34s %9s <= %-6s %s\n' "$1" "$2" "$3" "$verdict"
}
check "server cost ratio ours/bare" "$ratio" 1.5
check "listening client (% core)" "${pct[listener]}" 1
check "idle client (% core)" "${pct[idle]}" 0.1
for name in listener idle; do
    check "$name peak RSS (MB)" "$(awk -v k="${rss[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')" 60
done
[ "$keep" ] && echo "results kept in $E2E_WORK"
exit $((missed ? 3 : 0))
