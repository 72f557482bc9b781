#!/bin/bash
# The real program started in an empty folder: with a display (Xvfb) the connection settings
# open by themselves with a welcome, Esc closes them and the program runs on and saves its
# settings; the next start in that folder opens nothing. Without a display (offscreen, as a
# server without a desktop runs) nothing opens and nothing waits.
# Exits 77 (skipped) when Xvfb or xdotool is not installed.
set -u
prog=$1
for tool in xvfb-run xdotool; do
    command -v $tool > /dev/null || exit 77
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export TALVANE_NO_SYSLOG=1 TALVANE_NO_NAT=1 TALVANE_AUDIO=null DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

# Offscreen: the start needs no answer from anyone, and no settings window is opened.
mkdir "$dir/offscreen" && cd "$dir/offscreen" || exit 1
QT_QPA_PLATFORM=offscreen "$prog" > run.log 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    grep -q "MessageLoop Start" run.log && break
    sleep 0.2
done
grep -q "MessageLoop Start" run.log || fail "offscreen: the network did not start: $(cat run.log)"
kill -TERM $pid
wait $pid || fail "offscreen: exit code $?"
grep -q "first start" run.log && fail "offscreen: the settings were opened"
[ -f talvane.ini ] || fail "offscreen: no settings saved at exit"
echo "PASS: offscreen first start opens nothing"

mkdir "$dir/desktop" && cd "$dir/desktop" || exit 1
cat > session.sh << 'SESSION'
set -u
prog=$1
fail() { echo "FAIL: $*"; exit 1; }
# The visible window of the program whose title is $1 ("" when there is none). xdotool's own
# name search does not match a Japanese title: the titles are compared here.
window_of() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2> /dev/null); do
        [ "$(xdotool getwindowname "$w")" = "$1" ] && echo "$w" && return
    done
}
# Waits until that window exists (or, with "gone", until it does not).
wait_window() {
    for _ in $(seq 1 100); do
        win=$(window_of "$1")
        if [ "${2:-}" = gone ]; then [ -z "$win" ] && return 0; else [ -n "$win" ] && return 0; fi
        sleep 0.2
    done
    return 1
}
unset QT_QPA_PLATFORM
"$prog" > run1.log 2>&1 &
pid=$!
wait_window "通信設定" || fail "no settings dialog on the first start: $(cat run1.log)"
grep -q "first start" run1.log || fail "the first start was not logged"
xdotool windowfocus --sync "$win" key Escape
wait_window "通信設定" gone || fail "Esc did not close the settings dialog"
wait_window "たるばね v1.20 b22d" || fail "the main window is gone"
kill -TERM $pid
wait $pid || fail "first run: exit code $?"
[ -f talvane.ini ] || fail "no settings saved at exit"
echo "PASS: the first start opens the settings; Esc closes them"
"$prog" > run2.log 2>&1 &
pid=$!
wait_window "たるばね v1.20 b22d" || fail "no main window on the second start: $(cat run2.log)"
kill -TERM $pid
wait $pid || fail "second run: exit code $?"
grep -q "first start" run2.log && fail "the settings opened again though talvane.ini exists"
echo "PASS: a start with a settings file opens nothing"
SESSION
LANG=ja_JP.UTF-8 xvfb-run -a bash session.sh "$prog" || fail "$(cat run1.log run2.log 2> /dev/null | tail -20)"
echo "3 passed, 0 failed"
