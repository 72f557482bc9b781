# Shared by the end-to-end runs: three real talvane processes (server, A, B) in their own
# working directories on one virtual X display with the WAV audio backend; A's ONAIR is clicked
# and A speaks a sentence that must come out of B's playback file. Sourced by the caller with
# its own arguments: exits 77 (skipped) when a tool is missing, re-runs the caller under
# xvfb-run, then sets $work, $section and the pids array.

for tool in xvfb-run xdotool xwininfo espeak-ng sox; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool missing"; exit 77; }
done

if [ -z "${TALVANE_E2E_INNER:-}" ]; then
    export TALVANE_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
. "$(dirname "${BASH_SOURCE[0]}")/ClickOnAir.sh"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for d in server a b; do echo "--- $d"; tail -20 "$work/$d/log.txt"; done; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
section=$(printf '\x82\xbd\x82\xe9\x82\xce\x82\xcb')  # the section name in CP932

# A's microphone: a spoken sentence, 22050 Hz mono 16-bit as the ADPCM capture opens it.
make_speech() {
    espeak-ng -w "$work/raw.wav" "Talvane end to end test. One two three four five." || fail "espeak-ng"
    sox "$work/raw.wav" -r 22050 -c 1 -b 16 "$work/speech.wav" pad 0.5 0.5 || fail "sox"
    cp "$work/speech.wav" "$work/a-in.wav"
}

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

# Waits for A's window, lets the clients link, clicks ONAIR, lets A speak its sentence, then
# ends every process as the close box would.
speak_from_a() {  # pid of A
    local wid w h
    wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$1" | head -1)
    [ -n "$wid" ] || fail "client A's window did not appear"
    # Hellos go out once a second: give both clients time to link to the server.
    sleep 3
    grep -q "waveIn first sample" "$work/a/log.txt" && fail "A captured before ONAIR was pressed"
    # ONAIR sits at (119, 90), 30 x 11 dialog units, in a client area of 190 x 138.
    read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    click_onair_until_on "$wid" $((w * 134 / 190)) $((h * 95 / 138)) "$work/a/log.txt" ||
        fail "the click on ONAIR did not start the capture"
    speech_s=$(sox --i -D "$work/speech.wav")
    sleep "$(python3 -c "print($speech_s + 1.5)")"
    for p in "${pids[@]}"; do kill -TERM "$p"; done
    for p in "${pids[@]}"; do wait "$p" || fail "a process did not exit cleanly"; done
    pids=()
}

# The sentence came out of B's playback and A did not hear itself.
check_b_heard_a() {
    grep -a -q "AutoOnair=1" "$work/a/talvane.ini" || fail "A's ONAIR button was not down at exit"
    rms() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }
    local rms_b rms_a
    rms_b=$(rms "$work/b/out.wav")
    rms_a=$(rms "$work/a/out.wav")
    echo "speech ${speech_s}s; B played $(sox --i -D "$work/b/out.wav")s at RMS $rms_b; A played RMS $rms_a"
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
}
