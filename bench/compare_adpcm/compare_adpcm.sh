#!/usr/bin/env bash
# Times our ADPCM encoder and decoder against libavcodec's adpcm_ima_wav on 60 s of synthetic
# speech (espeak-ng, resampled by sox to 22050 Hz mono 16-bit) and prints the throughputs and
# the ratios ours/ffmpeg (above 1: ours is faster).
# Usage: bench/compare_adpcm/compare_adpcm.sh [build folder, default build] [runs, default 9]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-9}
prog=$build/bench/compare_adpcm

if [ ! -x "$prog" ]; then
    echo "compare_adpcm.sh: $prog is missing; install libavcodec-dev (bash scripts/install-deps.sh)" \
        "and build: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j2" >&2
    exit 1
fi
for tool in espeak-ng sox soxi; do
    if ! command -v "$tool" >/dev/null; then
        echo "compare_adpcm.sh: $tool is missing; run bash scripts/install-deps.sh" >&2
        exit 1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/text.txt" <<'TEXT'
Good morning everyone, this is the control room speaking. The second shift starts in ten
minutes, so please finish the checks on line three and report any faults to the desk. The
forklift on the north side is out of service until noon. Visitors will arrive at half past
eleven; meet them at the main gate and hand out the safety vests. Can you hear me clearly?
Say again, the signal was breaking up. Roger that, we will move the pallets to bay seven and
call back when the truck is loaded. Thank you, over and out.
TEXT
espeak-ng -v en -s 165 -w "$tmp/voice.wav" -f "$tmp/text.txt"
sox "$tmp/voice.wav" -r 22050 -c 1 -b 16 -e signed-integer "$tmp/voice22.wav"
seconds=$(soxi -D "$tmp/voice22.wav")
repeats=$(awk -v s="$seconds" 'BEGIN { r = int(60 / s); print (r < 1 ? 1 : r) }')
sox "$tmp/voice22.wav" -t raw -r 22050 -c 1 -b 16 -e signed-integer -L "$tmp/speech.raw" \
    repeat "$repeats" trim 0 60

if command -v taskset >/dev/null; then
    taskset -c 0 "$prog" "$tmp/speech.raw" "$runs"
else
    "$prog" "$tmp/speech.raw" "$runs"
fi
