#!/bin/bash
# Without a display, a program whose port is taken ends with a non-zero code (a service manager
# restarts it) instead of running on with no socket; its log names the port and the reason.
set -u
prog=$1
dir=$(mktemp -d)
trap 'kill $first 2> /dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=null TALVANE_NO_NAT=1  # nothing leaves the machine
fail() { echo "FAIL: $*"; exit 1; }
port=$((20000 + RANDOM % 20000))
printf '[たるばね]\nSocketBind=1\nRemotePort=%d\n' "$port" | iconv -f UTF-8 -t CP932 > talvane.ini
"$prog" > first.log 2>&1 &
first=$!
for _ in $(seq 1 50); do
    grep -q "MessageLoop Start" first.log && break
    sleep 0.1
done
grep -q "MessageLoop Start" first.log || fail "the first copy did not bind port $port: $(cat first.log)"
mkdir second && cp talvane.ini second/ && cd second || exit 1
timeout 20 "$prog" > second.log 2>&1
rc=$?
[ $rc -ne 0 ] && [ $rc -ne 124 ] || fail "the second copy exited with $rc: $(cat second.log)"
grep -q "exiting" second.log || fail "no log line: $(cat second.log)"
echo "ok (exit $rc)"
