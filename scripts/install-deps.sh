#!/usr/bin/env bash
# Installs the Debian 12 packages Talvane needs to build, run and test, only those missing.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libqt6dbus6 qt6-tools-dev qt6-l10n-tools libx11-dev
    portaudio19-dev libjack-jackd2-dev libasound2-dev libasound2-plugins
    libmpg123-dev libmp3lame-dev libsodium-dev
    libopus-dev libopusenc-dev libopusfile-dev libspeexdsp-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libavcodec-dev libpulse-dev
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
    espeak-ng sox dbus xvfb xauth xdotool x11-utils trayer pulseaudio alsa-utils python3
    # a window manager that frames windows, for the window-position test
    twm xfonts-base
    # Japanese captions
    fonts-ipafont-gothic
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
