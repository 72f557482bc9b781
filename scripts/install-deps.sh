#!/usr/bin/env bash
# Installs the Debian 12 packages Talvane needs to build, run and test, only those missing.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libqt6dbus6 qt6-tools-dev qt6-l10n-tools libx11-dev
    portaudio19-dev libjack-jackd2-dev libasound2-dev libasound2-plugins
    libmpg123-dev libmp3lame-dev libsodium-dev libnatpmp-dev libminiupnpc-dev
    libopus-dev libopusenc-dev libopusfile-dev libogg-dev libspeexdsp-dev libwebrtc-audio-processing-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libavcodec-dev libpulse-dev
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
    espeak-ng sox dbus xvfb xauth xdotool x11-utils trayer pulseaudio alsa-utils python3
    iproute2 util-linux
    # the Debian package and its checks
    lintian appstream desktop-file-utils systemd groff man-db dpkg-dev
    # the home-router tests: namespaces, NAT, a router daemon, a STUN server, a UPnP client
    nftables miniupnpd miniupnpd-nftables coturn miniupnpc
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
    # The router daemon and the STUN server are only run by the tests, inside namespaces: the
    # packages must neither ask questions nor start a daemon on this machine's own network.
    printf '%s\n' "miniupnpd miniupnpd/start_daemon boolean false" \
        "miniupnpd miniupnpd/listen string" | $SUDO debconf-set-selections
    for daemon in miniupnpd coturn; do
        if [[ " ${missing[*]} " == *" $daemon "* ]] && command -v systemctl > /dev/null; then
            $SUDO systemctl mask "$daemon.service" > /dev/null 2>&1 || true
        fi
    done
    # No package starts a service while it installs (Debian's policy-rc.d convention), put back
    # as it was afterwards.
    policy=/usr/sbin/policy-rc.d
    own_policy=""
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" > /dev/null
        $SUDO chmod 755 "$policy"
        own_policy=1
    fi
    status=0
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" || status=$?
    [ -z "$own_policy" ] || $SUDO rm -f "$policy"
    exit $status
fi
