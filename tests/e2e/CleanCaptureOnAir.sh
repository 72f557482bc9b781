#!/usr/bin/env bash
# End to end: the capture cleaning on its default setting. Client A's microphone is speech in
# pink noise at 5 dB SNR; A speaks through the server to client B, and B's playback file must
# be cleaner than A's microphone by the bench's measures (segmental SNR and STOI against the
# clean speech). Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
talvane=${1:?usage: CleanCaptureOnAir.sh path/to/talvane path/to/capture_clean}
measure_tool=${2:?usage: CleanCaptureOnAir.sh path/to/talvane path/to/capture_clean}
. "$(dirname "$0")/OnAirRun.sh"
port=$(free_port)

# The sentence after 2 s of noise alone, as a microphone in a noisy room would start.
make_speech
sox "$work/speech.wav" "$work/clean.wav" pad 1.5 0 || fail "sox"
cp "$work/clean.wav" "$work/speech.wav"
len=$(sox --i -D "$work/clean.wav")
sox -n -r 22050 -c 1 -b 16 "$work/pink.wav" synth "$len" pinknoise || fail "sox"
"$measure_tool" mix "$work/clean.wav" "$work/pink.wav" 5 "$work/a-in.wav" || fail "mix"

start server 0 300 "ServerMode=1" "RemotePort=$port" "Username=server"
start a 0 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=alice"
start b 400 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=bob"
speak_from_a "${pids[1]}"
grep -a -q "CleanCapture=1" "$work/a/talvane.ini" || fail "the cleaning is not on by default"

read -r _ snr_in _ stoi_in _ < <("$measure_tool" measure "$work/clean.wav" "$work/a-in.wav")
read -r _ snr_out _ stoi_out _ asl_out _ lag < <("$measure_tool" measure "$work/clean.wav" \
    "$work/b/out.wav")
echo "A's microphone: segSNR $snr_in dB, STOI $stoi_in"
echo "B's playback:   segSNR $snr_out dB, STOI $stoi_out, active level $asl_out dB, lag $lag ms"
# Margins a loaded machine's playout (a concealed or shed block now and then) cannot eat, and
# that a run without the cleaning misses by far (segmental SNR below the microphone's, STOI
# 0.15 lower).
awk -v a="$snr_in" -v b="$snr_out" 'BEGIN { exit !(b >= a + 1.5) }' ||
    fail "B's speech is not cleaner: segmental SNR $snr_in -> $snr_out dB"
awk -v a="$stoi_in" -v b="$stoi_out" 'BEGIN { exit !(b >= a - 0.05) }' ||
    fail "B's speech lost intelligibility: STOI $stoi_in -> $stoi_out"
echo "1 passed, 0 failed"
