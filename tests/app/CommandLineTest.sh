#!/bin/bash
# The real program's command line: --help and --version print and exit 0 before the playback
# device exists (the WAV backend would create its output file), and any other argument, Qt's
# own options included, leaves a normal run unchanged.
set -u
prog=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export QT_QPA_PLATFORM=offscreen TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=wav TALVANE_AUDIO_OUT="$dir/out.wav"
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
fail() { echo "FAIL: $*"; exit 1; }

for args in "--help" "--version" "--bogus --help" "--version -platform nonexistent"; do
    # shellcheck disable=SC2086
    out=$("$prog" $args) || fail "talvane $args exited with $?"
    case "$args" in
        *--help*) pattern="^Usage: talvane" ;;
        *) pattern="^talvane [0-9]+\.[0-9]+" ;;
    esac
    echo "$out" | grep -Eq "$pattern" || fail "talvane $args printed: $out"
    [ ! -e out.wav ] || fail "talvane $args opened the playback device"
    [ ! -e talvane.ini ] || fail "talvane $args wrote settings"
done

# A normal run with arguments Qt would otherwise act on (a missing platform plugin aborts).
printf '[たるばね]\nSocketBind=0\nRemotePort=0\n' | iconv -f UTF-8 -t CP932 > talvane.ini
"$prog" -platform nonexistent --unknown extra > run.log 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    [ -e out.wav ] && break
    sleep 0.1
done
sleep 1
kill -TERM $pid 2> /dev/null || fail "the program ended early: $(cat run.log)"
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "the run exited with $rc: $(cat run.log)"
[ -e out.wav ] || fail "the run never opened the playback device"
iconv -f CP932 -t UTF-8 talvane.ini | grep -q '^Username=unnamed' || fail "no settings saved"

# Started as the desktop launcher starts it: the settings go to the per-user folder, created on
# first start ($XDG_DATA_HOME/talvane, else ~/.local/share/talvane), not the working directory.
grep -q '^Exec=env TALVANE_IN_DATA_HOME=1 talvane$' "$here/../../res/talvane.desktop" \
    || fail "the launcher does not ask for the per-user folder"
run_from_menu() { # $1: expected folder; the rest: environment
    local want=$1
    shift
    mkdir -p "$dir/start"
    (cd "$dir/start" && exec env "$@" TALVANE_IN_DATA_HOME=1 "$prog" > "$dir/menu.log" 2>&1) &
    local pid=$!
    for _ in $(seq 1 100); do
        [ -d "$want" ] && break
        sleep 0.1
    done
    sleep 1
    kill -TERM $pid 2> /dev/null || fail "the menu run ended early: $(cat "$dir/menu.log")"
    wait $pid || fail "the menu run exited with $?: $(cat "$dir/menu.log")"
    [ -e "$want/talvane.ini" ] || fail "no settings in $want: $(ls -la "$want" 2>&1)"
    [ ! -e "$dir/start/talvane.ini" ] || fail "settings written to the working directory"
    [ "$(stat -c %a "$want")" = 700 ] || fail "$want is not private"
}
run_from_menu "$dir/home/.local/share/talvane" -u XDG_DATA_HOME HOME="$dir/home"
run_from_menu "$dir/xdg/talvane" XDG_DATA_HOME="$dir/xdg" HOME="$dir/home"
echo "ok"
