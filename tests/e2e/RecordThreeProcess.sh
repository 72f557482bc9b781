#!/usr/bin/env bash
# End to end REC: a server and two clients (three real talvane processes, WAV audio backend, one
# virtual display). B's REC and A's ONAIR are clicked with the mouse, A speaks a sentence in the
# codec given (adpcm, mp3 or opus), and the program ends as the close box would. B's folder must
# then hold exactly one recording (.opus for ADPCM and Opus voice, .mp3 for MP3), it must hold
# the sentence, and B's log must name that file as saved.
# Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
talvane=${1:?usage: RecordThreeProcess.sh path/to/talvane adpcm|mp3|opus}
codec=${2:?usage: RecordThreeProcess.sh path/to/talvane adpcm|mp3|opus}
. "$(dirname "$0")/OnAirRun.sh"
port=$(free_port)
make_speech
case $codec in  # A's microphone in the format its capture opens for the codec
    mp3) sox "$work/speech.wav" -r 44100 -c 2 "$work/a-in.wav" || fail "sox" ;;
    opus) sox "$work/speech.wav" -r 48000 -c 1 "$work/a-in.wav" || fail "sox" ;;
esac
start server 0 300 "ServerMode=1" "RemotePort=$port" "Username=server"
start a 0 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=alice" "Codec=$codec"
start b 400 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=bob"

# REC sits at (149, 102), 30 x 11 dialog units, in a client area of 190 x 138.
wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "${pids[2]}" | head -1)
[ -n "$wid" ] || fail "client B's window did not appear"
read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
xdotool mousemove --window "$wid" $((w * 164 / 190)) $((h * 107 / 138)) click 1
for _ in $(seq 50); do
    [ -n "$(ls "$work/b" | grep -E '\.(mp3|opus)$')" ] && break
    sleep 0.1
done
[ -n "$(ls "$work/b" | grep -E '\.(mp3|opus)$')" ] || fail "the click on REC created no file"
speak_from_a "${pids[1]}"

cd "$work/b" || fail "no folder for B"
files=$(ls | grep -E '\.(mp3|opus)$')
echo "B's recordings: ${files:-none}"
[ "$(echo "$files" | grep -c .)" = 1 ] || fail "not exactly one recording: $files"
want=$([ "$codec" = mp3 ] && echo mp3 || echo opus)
[ "${files##*.}" = "$want" ] || fail "$codec voice went to $files, not a .$want file"
grep -q "REC: saved $files" log.txt || fail "B did not name $files as saved"
[ "$(grep -c "REC: saved" log.txt)" = 1 ] || fail "more than one file named as saved"
python3 - "$files" "$work/speech.wav" << 'PY' || fail "the recording does not hold the sentence"
import ctypes, sys, wave, array

def opus_pcm(path):
    lib = ctypes.CDLL("libopusfile.so.0")
    lib.op_open_file.restype = ctypes.c_void_p
    lib.op_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.op_read.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int, ctypes.c_void_p]
    lib.op_free.argtypes = [ctypes.c_void_p]
    err = ctypes.c_int(0)
    f = lib.op_open_file(path.encode(), ctypes.byref(err))
    assert f, f"libopusfile cannot open {path}: {err.value}"
    buf = (ctypes.c_int16 * 5760)()
    pcm = array.array("h")
    while (n := lib.op_read(f, buf, 5760, None)) > 0:
        pcm.extend(buf[:n])
    assert n == 0, f"decode error {n}"
    lib.op_free(f)
    return pcm, 48000

def mp3_pcm(path):
    lib = ctypes.CDLL("libmpg123.so.0")
    lib.mpg123_new.restype = ctypes.c_void_p
    lib.mpg123_new.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.mpg123_open.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.mpg123_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    lib.mpg123_init()
    err = ctypes.c_int(0)
    h = lib.mpg123_new(None, ctypes.byref(err))
    assert lib.mpg123_open(h, path.encode()) == 0
    buf = ctypes.create_string_buffer(65536)
    done = ctypes.c_size_t(0)
    pcm = array.array("h")
    for _ in range(100000):
        r = lib.mpg123_read(h, buf, 65536, ctypes.byref(done))
        pcm.frombytes(buf.raw[:done.value])
        if r not in (0, -11):  # OK, NEW_FORMAT; DONE (-12) ends
            break
    return pcm, 44100 * 2  # stereo

def seconds_with_sound(pcm, rate):
    win = rate // 100  # 10 ms windows whose peak passes -30 dBFS
    return 0.01 * sum(1 for i in range(0, len(pcm) - win, win) if max(abs(x) for x in pcm[i:i + win]) > 1000)

path, spoken_path = sys.argv[1], sys.argv[2]
pcm, rate = mp3_pcm(path) if path.endswith(".mp3") else opus_pcm(path)
w = wave.open(spoken_path)
spoken = seconds_with_sound(array.array("h", w.readframes(w.getnframes())), w.getframerate())
heard = seconds_with_sound(pcm, rate)
print(f"{path}: {len(pcm) / rate:.2f} s, {heard:.2f} s with sound; spoken {spoken:.2f} s with sound")
assert heard > 0.8 * spoken, "too little of the sentence in the recording"
PY
echo "1 passed, 0 failed"
