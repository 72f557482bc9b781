#!/bin/bash
# Two copies started in one folder would share talvane.ini: the second says so, naming the
# folder, and ends with a non-zero code while the first runs on; once the first has ended, a
# copy starts there again. A copy in another folder is not affected.
set -u
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
prog=$1
dir=$(mktemp -d)
first=
other=
trap 'kill $first $other 2> /dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=null LANG=en_US.UTF-8
fail() { echo "FAIL: $*"; exit 1; }
# Any local port: the default one may be taken by another test.
printf '[たるばね]\nSocketBind=0\nUsername=first\n' | iconv -f UTF-8 -t CP932 > talvane.ini
started() {
    for _ in $(seq 1 100); do
        grep -q "MessageLoop Start" "$1" && return 0
        sleep 0.1
    done
    return 1
}
"$prog" > first.log 2>&1 &
first=$!
started first.log || fail "the first copy did not start: $(cat first.log)"
timeout 20 "$prog" > second.log 2>&1
rc=$?
[ $rc -ne 0 ] && [ $rc -ne 124 ] || fail "the second copy exited with $rc: $(cat second.log)"
grep -q "Another copy of Talvane is running in this folder" second.log ||
    fail "the second copy did not say why: $(cat second.log)"
grep -qF "$dir" second.log || fail "the folder is not named: $(cat second.log)"
grep -q "MessageLoop Start" second.log && fail "the second copy opened its socket"
kill -0 $first || fail "the first copy ended"
mkdir other && cp talvane.ini other/
(cd other && exec "$prog" > other.log 2>&1) &
other=$!
started other/other.log || fail "a copy in another folder did not start: $(cat other/other.log)"
kill $other
wait $other
kill $first
wait $first
"$prog" > third.log 2>&1 &
first=$!
started third.log || fail "no copy starts once the first has ended: $(cat third.log)"
echo ok
