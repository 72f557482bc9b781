#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build, the
# AddressSanitizer+UBSan build, the ThreadSanitizer build of the threaded suites, and a short run
# of each libFuzzer target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
threaded_suites=(net_tests session_tests platform_tests onair_tests audio_device_tests
                 wave_backend_tests callback_device_tests trackinfo_tests recording_tests
                 playout_tests)

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package: build and checks"
bash scripts/check-package.sh build

echo "== AddressSanitizer+UBSan build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVANE_SANITIZE=address,undefined \
    -DTALVANE_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE realtime

echo "== ThreadSanitizer build of the threaded suites"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVANE_SANITIZE=thread \
    -DTALVANE_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target "${threaded_suites[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threaded

echo "== Short fuzz runs"
FUZZ_SECONDS=${FUZZ_SECONDS:-20} bash scripts/fuzz.sh
