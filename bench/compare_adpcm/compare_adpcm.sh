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
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The same speech the end-to-end runs use, 60 s of it, as raw samples.
bash "$root/bench/e2e/make_speech.sh" "$tmp" 60
sox "$tmp/speech22k.wav" -t raw -r 22050 -c 1 -b 16 -e signed-integer -L "$tmp/speech.raw"

if command -v taskset >/dev/null; then
    taskset -c 0 "$prog" "$tmp/speech.raw" "$runs"
else
    "$prog" "$tmp/speech.raw" "$runs"
fi
