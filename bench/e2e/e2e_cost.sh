#!/usr/bin/env bash
# Cost run: CPU time (user + system, all threads) and peak RSS of each build/talvane process over
# SECONDS s (default 60) of steady state on 127.0.0.1:
#   - a server relaying one speaker to 15 listeners: 14 simulated by e2e_listener_sim (one UDP
#     socket each, hellos once a second) and one real listening client;
#   - the sending client (WAV capture of looped speech, ONAIR clicked under Xvfb);
#   - the listening client (null audio backend: playback paced like a device, nothing written);
#   - an idle client linked to a second, idle server (both null backend).
# The window starts once the speaker is on the air and everything is linked, so start-up is not
# counted; the peak RSS is the process's whole life.
#
# Usage: bench/e2e/e2e_cost.sh [--seconds 60] [--keep DIR]
# Exit status: 0 all targets met, 3 a target missed, 1 the run could not start.
set -euo pipefail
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

e2e_require espeak-ng sox soxi Xvfb xdotool python3 getconf
e2e_workdir "$keep"
bash "$E2E_ROOT/bench/e2e/make_speech.sh" "$E2E_WORK/speech" $((seconds + 30)) ||
    e2e_fail "could not make the speech"
e2e_start_xvfb
w=$E2E_WORK
code=$((RANDOM * 32768 + RANDOM + 1))
common=(RemoteHost=127.0.0.1 SecureCode=$code UseGogo=0)
headless=(QT_QPA_PLATFORM=offscreen TALVANE_AUDIO=null)

port1=$(e2e_free_port)
e2e_write_ini "$w/server" "${common[@]}" ServerMode=1 RemotePort="$port1" SocketBind=1 \
    AutoListen=0 Username=server
e2e_start_talvane "$w/server" "${headless[@]}"
srv=$E2E_LAST_PID
e2e_write_ini "$w/listener" "${common[@]}" ServerMode=0 RemotePort="$port1" SocketBind=0 \
    AutoListen=1 Username=listener
e2e_start_talvane "$w/listener" "${headless[@]}"
lis=$E2E_LAST_PID
e2e_write_ini "$w/speaker" "${common[@]}" ServerMode=0 RemotePort="$port1" SocketBind=0 \
    AutoListen=0 Username=speaker
e2e_start_talvane "$w/speaker" TALVANE_AUDIO=wav TALVANE_AUDIO_IN="$w/speech/speech22k.wav" \
    DISPLAY="$E2E_DISPLAY"
spk=$E2E_LAST_PID
e2e_start_tool "$w/sim.txt" "$E2E_BUILD/bench/e2e_listener_sim" --server "$port1" --clients 14 \
    --code "$code" --seconds $((seconds + 30))
sim=$E2E_LAST_PID

port2=$(e2e_free_port)
e2e_write_ini "$w/idle-server" "${common[@]}" ServerMode=1 RemotePort="$port2" SocketBind=1 \
    AutoListen=0 Username=idleserver
e2e_start_talvane "$w/idle-server" "${headless[@]}"
srv2=$E2E_LAST_PID
e2e_write_ini "$w/idle" "${common[@]}" ServerMode=0 RemotePort="$port2" SocketBind=0 \
    AutoListen=1 Username=idle
e2e_start_talvane "$w/idle" "${headless[@]}"
idle=$E2E_LAST_PID

sleep 3
e2e_click_onair "$spk" "$w/speaker/log.txt" ||
    e2e_fail "ONAIR did not start the capture (see $w/speaker/log.txt)"
sleep 2

procs=("server:$srv" "speaker:$spk" "listener:$lis" "idle:$idle" "idle-server:$srv2" \
    "listener-sim:$sim")
# Per-thread CPU ticks of a process, "tid ticks" per line.
thread_ticks() {
    local t
    for t in /proc/"$1"/task/*; do
        echo "$(basename "$t") $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat")"
    done | sort -n
}
declare -A t0
for p in "${procs[@]}"; do
    e2e_alive "${p#*:}" || e2e_fail "${p%%:*} is not running (see $w/${p%%:*}/log.txt)"
    t0[${p%%:*}]=$(e2e_cpu_ticks "${p#*:}")
done
thread_ticks "$lis" >"$w/listener-threads0.txt"
thread_ticks "$spk" >"$w/speaker-threads0.txt"
start_ns=$(date +%s%N)
sleep "$seconds"
end_ns=$(date +%s%N)
hz=$(getconf CLK_TCK)
wall=$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
echo "== cost over $wall s of steady state (CPU: user + system, all threads; RSS: kB)"
printf '  %-13s %9s %9s %10s %10s\n' process cpu_s "% core" rss_kb peak_rss_kb
declare -A pct rss
for p in "${procs[@]}"; do
    name=${p%%:*} pid=${p#*:}
    e2e_alive "$pid" || e2e_fail "$name died during the run"
    ticks=$(($(e2e_cpu_ticks "$pid") - ${t0[$name]}))
    cpu=$(awk -v t="$ticks" -v h="$hz" 'BEGIN { printf "%.2f", t / h }')
    pct[$name]=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.3f", 100 * c / w }')
    rss[$name]=$(e2e_status_kb "$pid" VmHWM)
    printf '  %-13s %9s %9s %10s %10s\n' "$name" "$cpu" "${pct[$name]}" \
        "$(e2e_status_kb "$pid" VmRSS)" "${rss[$name]}"
done
# Threads in creation order (main, capture, playback, playback device, ..., socket): the device
# threads of the null and WAV backends pace themselves in 5 ms steps, a cost of the emulation.
for name in listener speaker; do
    pid=$lis
    [ $name = speaker ] && pid=$spk
    thread_ticks "$pid" >"$w/$name-threads1.txt"
    echo "  $name threads (% core, creation order): $(join "$w/$name-threads0.txt" \
        "$w/$name-threads1.txt" | awk -v h="$hz" -v w="$wall" \
        '{ printf "%.2f ", 100 * ($3 - $2) / h / w }')"
done
e2e_stop "$spk" 10 || true
e2e_stop "$sim" 5 || true
echo "  listener-sim counts: $(grep -E '^(voice_per_listener_min|voice_per_listener_max|server_texts|busy_replies)' "$w/sim.txt" | tr '\n' ' ')"

missed=0
check() {  # NAME VALUE LIMIT
    local verdict=met
    if ! awk -v v="$2" -v l="$3" 'BEGIN { exit !(v < l) }'; then
        verdict=MISSED
        missed=1
    fi
    printf '  %-34s %9s < %-6s %s\n' "$1" "$2" "$3" "$verdict"
}
check "server relaying 1->15 (% core)" "${pct[server]}" 1
check "listening client (% core)" "${pct[listener]}" 2
check "idle client (% core)" "${pct[idle]}" 0.2
for name in speaker listener idle; do
    check "$name peak RSS (MB)" "$(awk -v k="${rss[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')" 60
done
[ "$keep" ] && echo "results kept in $E2E_WORK"
exit $((missed ? 3 : 0))
