#!/usr/bin/env bash
# The capture-processing bench: makes the fixtures (espeak-ng speech, sox noise) in OUTDIR and
# runs both cleaning engines over each in the three capture formats (ADPCM 22050 Hz mono in
# 256-sample blocks, Opus 48 kHz mono in 960-sample blocks, MP3 44100 Hz stereo in 1152-frame
# blocks), one row per run. No recording is shipped: everything is made here.
# Usage: bench/capture/capture_clean.sh BUILD_DIR OUTDIR [ENGINES...]   (default: speex webrtc)
set -euo pipefail
build=${1:?usage: capture_clean.sh BUILD_DIR OUTDIR [ENGINES...]}
out=${2:?usage: capture_clean.sh BUILD_DIR OUTDIR [ENGINES...]}
shift 2
engines=("${@:-speex}")
[ $# -eq 0 ] && engines=(speex webrtc)
tool="$(cd "$build" && pwd)/bench/capture_clean"
for t in espeak-ng sox "$tool"; do
    command -v "$t" > /dev/null || { echo "capture_clean.sh: $t is missing" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"
rate=22050
say() {  # voice text file
    espeak-ng -v "$1" -s 160 -w "raw.wav" "$2"
    sox raw.wav -r $rate -c 1 -b 16 -e signed-integer "$3"
}

# The speech: two sentences with pauses, peaks at -10 dBFS (a fair microphone level).
say en "Please finish the checks on line three and report any faults to the desk. \
The forklift on the north side is out of service until noon." s.wav
sox s.wav clean.wav pad 0.5 0.5 gain -n -10
len=$(soxi -D clean.wav)

# Noises, as long as the speech.
sox -R -n -r $rate -c 1 -b 16 pink.wav synth "$len" pinknoise
sox -n -r $rate -c 4 -b 16 hum4.wav synth "$len" sine 50 sine 100 sine 150 sine 250 gain -12
sox hum4.wav hum.wav remix 1v1,2v0.4,3v0.6,4v0.3
say en+f3 "Visitors will arrive at half past eleven, meet them at the main gate. \
Hand out the safety vests and the badges." b1.wav
say en-us+m3 "The truck is loaded and the pallets are in bay seven, call back when done. \
We will check the tyres in the afternoon." b2.wav
say en+f2 "Can you hear me clearly? Say again, the signal was breaking up, over. \
Roger that, thank you, over and out." b3.wav
sox -m b1.wav b2.wav b3.wav babble_raw.wav
sox babble_raw.wav babble.wav repeat 3 trim 0 "$len"

for snr in 0 5 10; do
    "$tool" mix clean.wav pink.wav $snr pink$snr.wav
    "$tool" mix clean.wav hum.wav $snr hum$snr.wav
done
"$tool" mix clean.wav babble.wav 5 babble5.wav
# Levels: the sentence twice (the gain is judged on the second half), peaks at -40/-26/-6 dBFS.
sox clean.wav twice.wav repeat 1
for lvl in 40 26 6; do sox twice.wav level$lvl.wav gain -n -$lvl; done
rm -f raw.wav s.wav hum4.wav b1.wav b2.wav b3.wav babble_raw.wav

fixtures=(${FIXTURES:-clean pink0 pink5 pink10 hum0 hum5 hum10 babble5 level40 level26 level6})
for f in "${fixtures[@]}"; do
    ref=clean
    [[ $f == level* ]] && ref=twice
    for r in 48000 44100; do
        [ -f "$ref.$r.wav" ] || sox "$ref.wav" -r $r "$ref.$r.wav"
        sox "$f.wav" -r $r "$f.$r.wav"
    done
done
for e in "${engines[@]}"; do
    for f in "${fixtures[@]}"; do
        ref=clean
        [[ $f == level* ]] && ref=twice
        printf '%-8s ' "$f"
        "$tool" run "$e" 22050 1 256 "$ref.wav" "$f.wav" "out-$e-$f.wav"
        printf '%-8s ' "$f"
        "$tool" run "$e" 48000 1 960 "$ref.48000.wav" "$f.48000.wav"
        printf '%-8s ' "$f"
        "$tool" run "$e" 44100 2 1152 "$ref.44100.wav" "$f.44100.wav"
    done
done
