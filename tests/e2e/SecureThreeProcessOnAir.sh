#!/usr/bin/env bash
# End to end in secure mode: a server and two clients, three real talvane processes with the
# same secure code and passphrase in their talvane.ini, on 127.0.0.1, on one virtual X display,
# with the WAV audio backend. The clients reach the server through a UDP tap (UdpTap.py) that
# counts every datagram's type, while an outsider with the secure code but no passphrase sends
# the server hellos, voice and forged sealed datagrams. ONAIR on client A is clicked (xdotool),
# A speaks a sentence, and the sentence must come out of client B's playback file; every
# datagram on the wire must be sealed (type 94) and the outsider must get not a single byte.
# Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
talvane=${1:?usage: ThreeProcessOnAir.sh path/to/talvane}
for tool in xvfb-run xdotool xwininfo espeak-ng sox; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool missing"; exit 77; }
done

if [ -z "${TALVANE_E2E_INNER:-}" ]; then
    export TALVANE_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for d in server a b; do echo "--- $d"; tail -20 "$work/$d/log.txt"; done; exit 1; }

# Free UDP ports for the server and the tap.
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
tap=$(free_port)
code=$((RANDOM * 32768 + RANDOM + 1))
secret='Passphrase=" e2e secret, with spaces "'
python3 "$(dirname "$0")/UdpTap.py" "$tap" "$port" "$code" "$work/tap.txt" &
tap_pid=$!
pids+=("$tap_pid")
section=$(printf '\x82\xbd\x82\xe9\x82\xce\x82\xcb')  # the section name in CP932

# A's microphone: a spoken sentence, 22050 Hz mono 16-bit as the ADPCM capture opens it.
espeak-ng -w "$work/raw.wav" "Talvane end to end test. One two three four five." || fail "espeak-ng"
sox "$work/raw.wav" -r 22050 -c 1 -b 16 "$work/speech.wav" pad 0.5 0.5 || fail "sox"

start() {  # name x y ini-lines...
    local name=$1 x=$2 y=$3
    shift 3
    mkdir -p "$work/$name"
    { echo "[$section]"; echo "WindowX=$x"; echo "WindowY=$y"; printf '%s\n' "$@"; } \
        > "$work/$name/talvane.ini"
    (cd "$work/$name" && TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=wav \
        TALVANE_AUDIO_IN="$work/$name-in.wav" TALVANE_AUDIO_OUT="$work/$name/out.wav" \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        exec "$talvane" > "$work/$name/log.txt" 2>&1) &
    pids+=($!)
}
cp "$work/speech.wav" "$work/a-in.wav"
start server 0 300 "ServerMode=1" "RemotePort=$port" "Username=server" "SecureCode=$code" "$secret"
start a 0 0 "RemoteHost=127.0.0.1" "RemotePort=$tap" "SocketBind=0" "Username=alice" "SecureCode=$code" "$secret"
start b 400 0 "RemoteHost=127.0.0.1" "RemotePort=$tap" "SocketBind=0" "Username=bob" "SecureCode=$code" "$secret"
pid_a=${pids[2]}

wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid_a" | head -1)
[ -n "$wid" ] || fail "client A's window did not appear"
# Hellos go out once a second: give both clients time to link to the server.
sleep 3
grep -q "waveIn first sample" "$work/a/log.txt" && fail "A captured before ONAIR was pressed"

# ONAIR sits at (119, 90), 30 x 11 dialog units, in a client area of 190 x 138.
read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
xdotool mousemove --window "$wid" $((w * 134 / 190)) $((h * 95 / 138)) click 1
for _ in $(seq 50); do
    grep -q "waveIn first sample" "$work/a/log.txt" && break
    sleep 0.1
done
grep -q "waveIn first sample" "$work/a/log.txt" || fail "the click on ONAIR did not start the capture"
speech_s=$(sox --i -D "$work/speech.wav")
sleep "$(python3 -c "print($speech_s + 1.5)")"

for p in "${pids[@]}"; do kill -TERM "$p"; done
for p in "${pids[@]}"; do wait "$p" || fail "a process did not exit cleanly"; done
pids=()

echo "tap:" $(cat "$work/tap.txt")
grep -q "^type 94 " "$work/tap.txt" || fail "no sealed datagrams passed the tap"
grep -v "^outsider_bytes" "$work/tap.txt" | grep -qv "^type 94 " && fail "a datagram went out in clear"
grep -q "^outsider_bytes 0$" "$work/tap.txt" || fail "the outsider got bytes back"
grep -a -q "secure mode on" "$work/server/log.txt" || fail "the server did not start in secure mode"
grep -a -q "secure mode: dropped" "$work/server/log.txt" || fail "the server did not report the drops"

grep -a -q "AutoOnair=1" "$work/a/talvane.ini" || fail "A's ONAIR button was not down at exit"
rms() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }
dur() { sox --i -D "$1"; }
rms_b=$(rms "$work/b/out.wav")
rms_a=$(rms "$work/a/out.wav")
echo "speech ${speech_s}s; B played $(dur "$work/b/out.wav")s at RMS $rms_b; A played RMS $rms_a"
python3 - "$rms_b" "$rms_a" "$work/b/out.wav" "$work/speech.wav" << 'PY' || fail "no speech in B's output"
import sys, wave, array
rms_b, rms_a = float(sys.argv[1]), float(sys.argv[2])

def seconds_with_sound(path):
    # 10 ms windows whose peak passes -30 dBFS.
    w = wave.open(path)
    pcm = array.array("h", w.readframes(w.getnframes()))
    win = w.getframerate() * w.getnchannels() // 100
    return 0.01 * sum(1 for i in range(0, len(pcm) - win, win)
                      if max(abs(x) for x in pcm[i:i + win]) > 1000)

spoken, heard = seconds_with_sound(sys.argv[4]), seconds_with_sound(sys.argv[3])
print(f"spoken {spoken:.2f} s with sound, B played {heard:.2f} s with sound")
assert rms_b > 0.01, "B's output is silent"
assert rms_a < 0.001, "A heard its own voice"
assert heard > 0.8 * spoken, "too little of the sentence reached B"
PY
echo "1 passed, 0 failed"
