#!/usr/bin/env bash
# Makes the test speech of the end-to-end scripts: SECONDS s (default 20) of English spoken by
# espeak-ng, as OUTDIR/speech22k.wav (22050 Hz mono 16-bit, the ADPCM capture format) and
# OUTDIR/speech44k.wav (44100 Hz stereo 16-bit, the MP3 capture format).
# Usage: bench/e2e/make_speech.sh OUTDIR [SECONDS]
set -euo pipefail
out=${1:?usage: make_speech.sh OUTDIR [SECONDS]}
seconds=${2:-20}
for tool in espeak-ng sox soxi; do
    if ! command -v "$tool" >/dev/null; then
        echo "make_speech.sh: $tool is missing; run bash scripts/install-deps.sh" >&2
        exit 1
    fi
done
mkdir -p "$out"
cat >"$out/text.txt" <<'TEXT'
Good morning everyone, this is the control room speaking. The second shift starts in ten
minutes, so please finish the checks on line three and report any faults to the desk. The
forklift on the north side is out of service until noon. Visitors will arrive at half past
eleven; meet them at the main gate and hand out the safety vests. Can you hear me clearly?
Say again, the signal was breaking up. Roger that, we will move the pallets to bay seven and
call back when the truck is loaded. Thank you, over and out.
TEXT
espeak-ng -v en -s 165 -w "$out/voice.wav" -f "$out/text.txt"
# espeak-ng speaks softly; bring the peaks to -3 dBFS as a microphone at a fair level would.
sox "$out/voice.wav" -r 22050 -c 1 -b 16 -e signed-integer "$out/voice22.wav" gain -n -3
spoken=$(soxi -D "$out/voice22.wav")
repeats=$(awk -v s="$spoken" -v t="$seconds" 'BEGIN { r = int(t / s); print (r < 1 ? 1 : r) }')
sox "$out/voice22.wav" "$out/speech22k.wav" repeat "$repeats" trim 0 "$seconds" pad 0 "$seconds"
sox "$out/speech22k.wav" "$out/speech22k.tmp.wav" trim 0 "$seconds"
mv "$out/speech22k.tmp.wav" "$out/speech22k.wav"
sox "$out/speech22k.wav" -r 44100 -c 2 -b 16 -e signed-integer "$out/speech44k.wav"
sox "$out/speech22k.wav" -r 48000 -c 1 -b 16 -e signed-integer "$out/speech48k.wav"
rm -f "$out/voice.wav" "$out/voice22.wav" "$out/text.txt"
