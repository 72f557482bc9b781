#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer+UBSan) and runs each one for a
# bounded time on its seed corpus in tests/fuzz/corpus/. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVANE_FUZZ=ON -DTALVANE_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_ini fuzz_datagram fuzz_mp3_decoder fuzz_mp3_play_decoder fuzz_track \
    fuzz_unseal fuzz_opus_payload fuzz_cp932 fuzz_wav_header fuzz_registry fuzz_stun

status=0
for target in build-fuzz/fuzz/fuzz_*; do
    name=$(basename "$target")
    corpus="tests/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    cp -r "$corpus"/. "$work"/ 2>/dev/null || true
    echo "== $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" >"$work.log" 2>&1; then
        tail -n 40 "$work.log"
        status=1
    else
        grep -E 'stat::number_of_executed_units|Done ' "$work.log" | tail -n 2 || true
    fi
    rm -rf "$work" "$work.log"
done
if [ $status -eq 0 ]; then
    echo "fuzz: $(ls build-fuzz/fuzz/fuzz_* | wc -l) passed, 0 failed"
fi
exit $status
