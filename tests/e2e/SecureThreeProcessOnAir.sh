#!/usr/bin/env bash
# End to end in secure mode: a server and two clients, three real talvane processes with the
# same secure code and passphrase in their talvane.ini, on 127.0.0.1, on one virtual X display,
# with the WAV audio backend. The clients reach the server through a UDP tap (UdpTap.py) that
# counts every datagram's type, while an outsider with the secure code but no passphrase sends
# the server hellos, voice and forged sealed datagrams. ONAIR on client A is clicked (xdotool),
# A speaks a sentence, and the sentence must come out of client B's playback file; every
# datagram on the wire must be a link handshake step or sealed data (types 95 to 98), and the
# outsider, which also replays recorded sealed datagrams to the server and to the clients, must
# get not a single byte.
# Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
talvane=${1:?usage: SecureThreeProcessOnAir.sh path/to/talvane}
. "$(dirname "$0")/OnAirRun.sh"
port=$(free_port)
tap=$(free_port)
code=$((RANDOM * 32768 + RANDOM + 1))
secret='Passphrase=" e2e secret, with spaces "'
python3 "$(dirname "$0")/UdpTap.py" "$tap" "$port" "$code" "$work/tap.txt" &
pids+=("$!")
make_speech
start server 0 300 "ServerMode=1" "RemotePort=$port" "Username=server" "SecureCode=$code" "$secret"
start a 0 0 "RemoteHost=127.0.0.1" "RemotePort=$tap" "SocketBind=0" "Username=alice" "SecureCode=$code" "$secret"
start b 400 0 "RemoteHost=127.0.0.1" "RemotePort=$tap" "SocketBind=0" "Username=bob" "SecureCode=$code" "$secret"
speak_from_a "${pids[2]}"

echo "tap:" $(cat "$work/tap.txt")
grep -q "^type 95 " "$work/tap.txt" || fail "no handshake passed the tap"
grep -q "^type 98 " "$work/tap.txt" || fail "no sealed datagrams passed the tap"
grep -v "^outsider_bytes" "$work/tap.txt" | grep -qvE "^type (95|96|97|98) " && fail "a datagram went out in clear"
grep -q "^outsider_bytes 0$" "$work/tap.txt" || fail "the outsider got bytes back"
grep -a -q "secure mode on" "$work/server/log.txt" || fail "the server did not start in secure mode"
grep -a -q "secure mode: dropped" "$work/server/log.txt" || fail "the server did not report the drops"
check_b_heard_a
echo "1 passed, 0 failed"
