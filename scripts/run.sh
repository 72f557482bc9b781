#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in this folder's "run/" directory
# (talvane.ini and recordings are kept in the working directory).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
# Only the program: the tests and benchmarks take minutes more and are not needed to run it.
cmake --build build -j"$(nproc)" --target talvane

if [ ! -x build/talvane ]; then
    echo "The desktop program is not built yet: this version has the libraries and tests only." >&2
    exit 1
fi
mkdir -p run
cd run
exec ../build/talvane
