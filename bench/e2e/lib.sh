# Shared pieces of the end-to-end scripts (sourced, not run). Every process they start is
# recorded by pid and stopped by pid at exit; every address is 127.0.0.1.

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_BUILD=${E2E_BUILD:-$E2E_ROOT/build}
E2E_PIDS=()
E2E_XVFB_PID=""
E2E_DISPLAY=""

e2e_fail() {
    echo "$E2E_NAME: $*" >&2
    exit 1
}

# Checks that the program, its encoder library, the helper programs and the tools exist.
e2e_require() {
    local f
    for f in "$E2E_BUILD/talvane" "$E2E_BUILD/bench/e2e_wav_compare" \
        "$E2E_BUILD/bench/e2e_udp_impair" "$E2E_BUILD/bench/e2e_listener_sim"; do
        [ -x "$f" ] || e2e_fail "$f is missing; build first: cmake -S . -B build" \
            "-DCMAKE_BUILD_TYPE=Release && cmake --build build -j2"
    done
    for f in "$@"; do
        command -v "$f" >/dev/null || e2e_fail "$f is missing; run bash scripts/install-deps.sh"
    done
}

# Makes (or reuses) the working folder: $1 = a folder to keep the results in, or empty for a
# temporary one removed at exit.
e2e_workdir() {
    if [ -n "${1:-}" ]; then
        mkdir -p "$1"
        E2E_WORK=$(cd "$1" && pwd)
        E2E_KEEP=1
    else
        E2E_WORK=$(mktemp -d /tmp/talvane-e2e.XXXXXX)
        E2E_KEEP=0
    fi
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    local i
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        e2e_stop "${E2E_PIDS[$i]}" 5 >/dev/null 2>&1 || true
    done
    if [ -n "$E2E_XVFB_PID" ]; then
        e2e_stop "$E2E_XVFB_PID" 5 >/dev/null 2>&1 || true
    fi
    if [ "${E2E_KEEP:-0}" = 0 ] && [ -n "${E2E_WORK:-}" ]; then
        rm -rf "$E2E_WORK"
    fi
}

# A free UDP port on 127.0.0.1 (the system picks one; nothing holds it afterwards).
e2e_free_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM);
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Writes DIR/talvane.ini: the one section (its name in CP932) with KEY=VALUE arguments.
e2e_write_ini() {
    local dir=$1
    shift
    mkdir -p "$dir"
    {
        printf '[\x82\xbd\x82\xe9\x82\xce\x82\xcb]\r\n'
        local kv
        for kv in "$@"; do
            printf '%s\r\n' "$kv"
        done
    } >"$dir/talvane.ini"
}

# Starts the program in DIR with the environment assignments that follow; its standard output
# and error go to DIR/log.txt. Sets E2E_LAST_PID.
e2e_start_talvane() {
    local dir=$1
    shift
    # No system log and no session bus: the log goes to log.txt, no media player is watched.
    (cd "$dir" && exec env TALVANE_NO_SYSLOG=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        "$@" "$E2E_BUILD/talvane" >"$dir/log.txt" 2>&1) &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
}

# Starts a helper program with its output in FILE. Sets E2E_LAST_PID.
e2e_start_tool() {
    local out=$1
    shift
    "$@" >"$out" 2>&1 &
    E2E_LAST_PID=$!
    E2E_PIDS+=("$E2E_LAST_PID")
}

e2e_alive() {
    kill -0 "$1" 2>/dev/null
}

# Waits up to SECONDS for PATTERN (extended regex) in FILE while PID lives.
e2e_wait_log() {
    local file=$1 pattern=$2 seconds=$3 pid=${4:-}
    local end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do
        if grep -Eq "$pattern" "$file" 2>/dev/null; then
            return 0
        fi
        if [ -n "$pid" ] && ! e2e_alive "$pid"; then
            return 1
        fi
        sleep 0.2
    done
    return 1
}

# SIGTERM, then SIGKILL after SECONDS; prints and returns the exit status (137 for a kill).
e2e_stop() {
    local pid=$1 seconds=${2:-10} i
    if ! e2e_alive "$pid"; then
        wait "$pid" 2>/dev/null
        return $?
    fi
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < seconds * 10; i++)); do
        e2e_alive "$pid" || break
        sleep 0.1
    done
    if e2e_alive "$pid"; then
        echo "pid $pid did not stop in $seconds s: killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null
}

# The CLOCK_MONOTONIC seconds a backend logged for its first sample: e2e_first_sample LOG waveIn
e2e_first_sample() {
    grep -Eo "$2 first sample at CLOCK_MONOTONIC [0-9]+\.[0-9]+" "$1" | tail -1 | awk '{print $6}'
}

# CPU time (user + system, all threads) of PID in clock ticks.
e2e_cpu_ticks() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# A field of /proc/PID/status in kB (VmRSS, VmHWM).
e2e_status_kb() {
    awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"
}

e2e_fd_count() {
    ls "/proc/$1/fd" 2>/dev/null | wc -l
}

# A display of our own for the program that must be clicked (ONAIR has no other switch than its
# button). Sets E2E_DISPLAY.
e2e_start_xvfb() {
    local fdfile=$E2E_WORK/xvfb.display
    : >"$fdfile"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$fdfile" >"$E2E_WORK/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
        if [ -s "$fdfile" ]; then
            E2E_DISPLAY=:$(head -1 "$fdfile" | tr -d '[:space:]')
            return 0
        fi
        sleep 0.1
    done
    e2e_fail "Xvfb did not start (see $E2E_WORK/xvfb.log)"
}

# Clicks ONAIR in the main window of PID on E2E_DISPLAY and waits for the capture device to
# start (its first-sample line in LOG). The button sits at (119..149, 90..101) of the window's
# 190 x 138 dialog units, which scale with the window on each axis.
e2e_click_onair() {
    local pid=$1 log=$2 wid="" try
    for ((try = 0; try < 50; try++)); do
        wid=$(DISPLAY=$E2E_DISPLAY xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
        [ -z "$wid" ] || break
        sleep 0.2
    done
    [ -n "$wid" ] || return 1
    local WIDTH HEIGHT
    eval "$(DISPLAY=$E2E_DISPLAY xdotool getwindowgeometry --shell "$wid" | grep -E '^(WIDTH|HEIGHT)=')"
    local x=$((WIDTH * 134 / 190)) y=$((HEIGHT * 191 / 276))
    for ((try = 0; try < 3; try++)); do
        DISPLAY=$E2E_DISPLAY xdotool mousemove --window "$wid" "$x" "$y" click 1
        if e2e_wait_log "$log" "waveIn first sample at" 5 "$pid"; then
            return 0
        fi
    done
    return 1
}

# Value of KEY in a "key value" result file.
e2e_get() {
    awk -v k="$2" '$1 == k { print $2 }' "$1"
}

# A private PulseAudio server in DIR (the first argument) with the null sinks named in the
# others (each has a monitor source NAME.monitor). Its debug log goes to DIR/pulse.log, where the
# server notes every playback stream that ran dry ("underrun"). Sets E2E_PULSE (the socket) and
# E2E_PULSE_PID; stop it with e2e_stop before starting the next one.
e2e_start_pulse() {
    local dir=$1 sink
    shift
    mkdir -p "$dir"
    E2E_PULSE=$dir/native
    local modules=(-L "module-native-protocol-unix socket=$E2E_PULSE auth-anonymous=1")
    for sink in "$@"; do
        modules+=(-L "module-null-sink sink_name=$sink")
    done
    HOME=$dir XDG_RUNTIME_DIR=$dir pulseaudio -n --daemonize=no --exit-idle-time=-1 \
        --system=false --use-pid-file=false --disable-shm=yes --log-level=debug \
        --log-target="file:$dir/pulse.log" "${modules[@]}" >"$dir/stdout.txt" 2>&1 &
    E2E_PULSE_PID=$!
    E2E_PIDS+=("$E2E_PULSE_PID")
    local i
    for ((i = 0; i < 150; i++)); do
        [ -S "$E2E_PULSE" ] && pactl -s "unix:$E2E_PULSE" info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    e2e_fail "pulseaudio did not start (see $dir/pulse.log)"
}

# Writes an ALSA configuration FILE whose default device plays to SINK and captures from SOURCE
# of the private server, for a process started with ALSA_CONFIG_PATH=FILE.
e2e_alsa_pulse_config() {
    cat >"$1" <<CONF
pcm.!default {
  type asym
  playback.pcm { type pulse server "unix:$E2E_PULSE" device "$2" }
  capture.pcm { type pulse server "unix:$E2E_PULSE" device "$3" }
}
CONF
}

# CLOCK_MONOTONIC now, in seconds.
e2e_monotonic() {
    python3 -c 'import time; print("%.6f" % time.clock_gettime(time.CLOCK_MONOTONIC))'
}

# Two busy loops at normal priority, one per core, until the script ends.
e2e_start_cpu_hog() {
    local i
    for i in 1 2; do
        sh -c 'while :; do :; done' &
        E2E_PIDS+=("$!")
    done
}

# The last playout summary line of a program's LOG for CODEC (adpcm, mp3 or opus) as
# "played N concealed N late N shed N"; zeros when the program logged none.
e2e_playout_summary() {
    local line stream=$2
    line=$(grep -Eo "playout $stream: played [0-9]+ concealed [0-9]+ late [0-9]+ shed [0-9]+" "$1" |
        tail -1)
    [ -n "$line" ] && echo "${line#playout $stream: }" || echo "played 0 concealed 0 late 0 shed 0"
}
