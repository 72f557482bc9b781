#!/usr/bin/env bash
# Soak run: one server of build/talvane (null audio backend, no display) with CLIENTS simulated
# clients (default 16, the roster's size) saying hello once a second, the first of them speaking
# ADPCM speech without a pause, for SECONDS s (default 600). Every STEP s (default 10) it prints
# the server's RSS, open file descriptors and threads, and at the end whether any of them grew
# after the first minute.
#
# Usage: bench/e2e/e2e_soak.sh [--seconds 600] [--clients 16] [--step 10] [--keep DIR]
# Exit status: 0 nothing grew, 3 something grew, 1 the run could not start.
set -euo pipefail
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
E2E_NAME=e2e_soak.sh
source "$(dirname "$0")/lib.sh"

seconds=600
clients=16
step=10
keep=""
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --clients) clients=$2; shift 2 ;;
        --step) step=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) e2e_fail "unknown argument $1 (see the head of this script)" ;;
    esac
done

e2e_require espeak-ng sox soxi python3
e2e_workdir "$keep"
bash "$E2E_ROOT/bench/e2e/make_speech.sh" "$E2E_WORK/speech" 20 || e2e_fail "could not make the speech"
w=$E2E_WORK
code=$((RANDOM * 32768 + RANDOM + 1))
port=$(e2e_free_port)
e2e_write_ini "$w/server" RemoteHost=127.0.0.1 SecureCode="$code" ServerMode=1 \
    RemotePort="$port" SocketBind=1 AutoListen=0 Username=server UseGogo=0
e2e_start_talvane "$w/server" QT_QPA_PLATFORM=offscreen TALVANE_AUDIO=null
srv=$E2E_LAST_PID
sleep 1
e2e_alive "$srv" || e2e_fail "the server did not start (see $w/server/log.txt)"
e2e_start_tool "$w/sim.txt" "$E2E_BUILD/bench/e2e_listener_sim" --server "$port" \
    --clients "$clients" --code "$code" --seconds "$seconds" --speak "$w/speech/speech22k.wav"
sim=$E2E_LAST_PID

echo "== soak: server with $clients clients, one speaking, for $seconds s"
printf '  %6s %10s %6s %8s %8s\n' t_s rss_kb fds threads cpu_s
hz=$(getconf CLK_TCK)
: >"$w/samples.txt"
t=0
while [ "$t" -le "$seconds" ]; do
    e2e_alive "$srv" || e2e_fail "the server died at about $t s (see $w/server/log.txt)"
    line=$(printf '%6d %10s %6s %8s %8s' "$t" "$(e2e_status_kb "$srv" VmRSS)" \
        "$(e2e_fd_count "$srv")" "$(awk '$1 == "Threads:" { print $2 }' "/proc/$srv/status")" \
        "$(awk -v t="$(e2e_cpu_ticks "$srv")" -v h="$hz" 'BEGIN { printf "%.2f", t / h }')")
    echo "  $line"
    echo "$line" >>"$w/samples.txt"
    [ "$t" -ge "$seconds" ] && break
    sleep "$step"
    t=$((t + step))
done
e2e_wait_log "$w/sim.txt" "^busy_replies" 15 "" || e2e_stop "$sim" 5 || true
e2e_stop "$srv" 10 && echo "  server exit status 0" || echo "  server exit status $?"
echo "  listener-sim: $(grep -E '^(spoken_blocks|voice_per_listener_min|voice_per_listener_max|server_texts|full_replies|busy_replies)' "$w/sim.txt" | tr '\n' ' ')"

# Growth: the last sample against the first one after a minute of warm-up.
awk -v warm=$((seconds < 120 ? seconds / 2 : 60)) '
    $1 >= warm && !have { rss0 = $2; fd0 = $3; th0 = $4; have = 1 }
    { rss = $2; fd = $3; th = $4; rssmax = ($2 > rssmax ? $2 : rssmax) }
    END {
        printf "  after warm-up: rss %d -> %d kB (max %d), fds %d -> %d, threads %d -> %d\n",
            rss0, rss, rssmax, fd0, fd, th0, th
        grew = (rss - rss0 > 1024) || (fd != fd0) || (th != th0)
        print (grew ? "  growth: YES (MISSED)" : "  growth: none (met)")
        exit grew ? 3 : 0
    }' "$w/samples.txt" || { [ "$keep" ] && echo "results kept in $E2E_WORK"; exit 3; }
[ "$keep" ] && echo "results kept in $E2E_WORK"
exit 0
