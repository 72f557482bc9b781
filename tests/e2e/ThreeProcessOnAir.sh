#!/usr/bin/env bash
# End to end: a server and two clients, three real talvane processes in their own working
# directories on 127.0.0.1, on one virtual X display, with the WAV audio backend. ONAIR on
# client A is pressed with a real mouse click (xdotool), A speaks a sentence, and the sentence
# must come out of client B's playback file while the file of a silent run stays silent.
# Exits 77 (skipped) when a tool it needs is missing.
set -uo pipefail
talvane=${1:?usage: ThreeProcessOnAir.sh path/to/talvane}
. "$(dirname "$0")/OnAirRun.sh"
port=$(free_port)
make_speech
start server 0 300 "ServerMode=1" "RemotePort=$port" "Username=server"
start a 0 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=alice"
start b 400 0 "RemoteHost=127.0.0.1" "RemotePort=$port" "SocketBind=0" "Username=bob"
speak_from_a "${pids[1]}"
check_b_heard_a
echo "1 passed, 0 failed"
