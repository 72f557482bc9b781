#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build, the
# AddressSanitizer+UBSan build, the ThreadSanitizer build of the threaded suites, and a short run
# of each libFuzzer target.
#
# Every stage runs even when an earlier one failed (a stage whose build failed skips its tests),
# so one failure does not hide the others. The last lines name each failed stage and test, and
# the script exits non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
# The real program asks the home router and public STUN servers how it is reached; no test may
# send anything beyond this machine (the router tests unset it inside their own namespaces).
export TALVANE_NO_NAT=1
threaded_suites=(net_tests session_tests platform_tests onair_tests audio_device_tests
                 wave_backend_tests callback_device_tests trackinfo_tests recording_tests
                 playout_tests)
failures=()

# stage NAME COMMAND...: runs the command, remembers the stage when it fails.
stage() {
    local name=$1
    shift
    echo "== $name"
    if "$@"; then
        return 0
    fi
    failures+=("$name")
    return 1
}

# ctest_stage NAME BUILD_DIR CTEST_ARGS...: a test stage that also names its failed tests.
ctest_stage() {
    local name=$1 dir=$2
    shift 2
    if stage "$name" ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"; then
        return 0
    fi
    local log="$dir/Testing/Temporary/LastTestsFailed.log"
    if [ -s "$log" ]; then
        while IFS= read -r line; do
            failures+=("  $name: ${line#*:}")
        done < "$log"
    fi
}

release() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j"$jobs"
}
asan() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTALVANE_SANITIZE=address,undefined \
        -DTALVANE_BUILD_BENCH=OFF && cmake --build build-asan -j"$jobs"
}
tsan() {
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVANE_SANITIZE=thread \
        -DTALVANE_BUILD_BENCH=OFF && cmake --build build-tsan -j"$jobs" --target "${threaded_suites[@]}"
}

if stage "Release build" release; then
    ctest_stage "Release tests" build
    stage "Debian package: build and checks" bash scripts/check-package.sh build
fi

if stage "AddressSanitizer+UBSan build" asan; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
        ctest_stage "AddressSanitizer+UBSan tests" build-asan -LE realtime
fi

if stage "ThreadSanitizer build of the threaded suites" tsan; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest_stage "ThreadSanitizer tests" build-tsan -L threaded
fi

FUZZ_SECONDS=${FUZZ_SECONDS:-20} stage "Short fuzz runs" bash scripts/fuzz.sh

echo
if [ ${#failures[@]} -eq 0 ]; then
    echo "test.sh: every stage passed"
    exit 0
fi
echo "test.sh: failed stages and tests:"
printf '%s\n' "${failures[@]}"
exit 1
