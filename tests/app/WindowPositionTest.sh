#!/bin/bash
# The real program under a window manager that frames its window (twm on Xvfb): the window comes
# back exactly where it was saved, start after start, also after it was moved.
# Exits 77 (skipped) when Xvfb, twm, xdotool or xwininfo is not installed.
set -u
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
prog=$1
for tool in xvfb-run twm xdotool xwininfo; do
    command -v $tool > /dev/null || exit 77
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
printf 'TitleFont "fixed"\nResizeFont "fixed"\nMenuFont "fixed"\nIconFont "fixed"\n' > twmrc
printf 'IconManagerFont "fixed"\nRandomPlacement\n' >> twmrc
# Any local port: the default one may be taken by another test.
printf '[たるばね]\nSocketBind=0\nWindowX=100\nWindowY=120\n' | iconv -f UTF-8 -t CP932 > talvane.ini
cat > session.sh << 'SESSION'
set -u
prog=$1
fail() { echo "FAIL: $*"; kill $wm 2> /dev/null; exit 1; }
LANG=C LC_ALL=C twm -f twmrc > twm.log 2>&1 &
wm=$!
# The client area's corner on the screen, once the window manager has framed the window.
corner() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                             END {print x "," y}'
}
framed() {
    xwininfo -id "$1" | awk '/Relative upper-left Y/ {exit !($NF > 0)}'
}
saved() {
    awk -F= '/^WindowX=/ {x=$2} /^WindowY=/ {y=$2} END {print x "," y}' talvane.ini | tr -d '\r'
}
for run in 1 2 3 4; do
    TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=null "$prog" > run$run.log 2>&1 &
    pid=$!
    win=
    for _ in $(seq 1 100); do
        win=$(xdotool search --name "v1\.20" 2> /dev/null | head -1)
        [ -n "$win" ] && framed "$win" 2> /dev/null && break
        sleep 0.2
    done
    [ -n "$win" ] || fail "run $run: no window: $(cat run$run.log)"
    framed "$win" || fail "run $run: the window manager did not frame the window"
    expected=$(saved)
    for _ in $(seq 1 50); do
        [ "$(corner "$win")" = "$expected" ] && break
        sleep 0.2
    done
    [ "$(corner "$win")" = "$expected" ] || fail "run $run: shown at $(corner "$win"), saved $expected"
    if [ $run = 2 ]; then
        xdotool windowmove "$win" 300 200
        for _ in $(seq 1 50); do
            [ "$(corner "$win")" != "$expected" ] && break
            sleep 0.2
        done
        moved=$(corner "$win")
    fi
    kill -TERM $pid
    wait $pid
    if [ $run = 2 ]; then
        [ "$(saved)" = "$moved" ] || fail "moved to $moved, saved $(saved)"
    else
        [ "$(saved)" = "$expected" ] || fail "run $run: shown at $expected, saved $(saved)"
    fi
done
kill $wm
echo "ok: $(saved)"
SESSION
xvfb-run -a -s "-screen 0 1024x768x24" bash session.sh "$prog"
