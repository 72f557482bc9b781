#!/bin/bash
# One non-ASCII passphrase, three ways into talvane.ini: typed in the connection dialog (a real
# process on Qt's offscreen platform, in a folder without a settings file), written by hand in
# a CP932 file, written by hand in a UTF-8 file. Every copy must derive the same key, before and
# after a restart (the headless server reads the file, saves it at SIGTERM and reads it again);
# the copies are compared by the key check secure mode logs. A character the CP932 file cannot
# hold is refused by the dialog and the file stays as it was; another passphrase gives another
# key check.
#
# PassphraseKeyTest.sh PROGRAM TYPE_PASSPHRASE
set -u
prog=$1
type_passphrase=$2
dir=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY TALVANE_AUDIO
export TALVANE_NO_SYSLOG=1 TALVANE_NO_NAT=1
fail() { echo "FAIL: $*"; exit 1; }
command -v iconv > /dev/null || { echo "SKIP: iconv missing"; exit 77; }

code=$((RANDOM * 32768 + RANDOM + 1))
secret=' 合言葉は ひみつ '
check_of() { sed -n 's/.*secure mode on (key check \([0-9a-f]\{8\}\)).*/\1/p' "$1" | tail -1; }

# The key check of a headless server started on the folder's talvane.ini; stops it with SIGTERM.
server_check() { # folder log
    "$prog" --server --port 0 --state-dir "$1" > "$2" 2>&1 &
    pid=$!
    local check=""
    for _ in $(seq 1 600); do  # a minute: the key derivation is slow under the sanitizers
        check=$(check_of "$2")
        [ -n "$check" ] && grep -q 'listening on UDP port' "$2" && break
        kill -0 "$pid" 2> /dev/null || fail "the server on $1 ended early: $(cat "$2")"
        sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid" || fail "the server on $1 did not exit cleanly: $(cat "$2")"
    pid=""
    [ -n "$check" ] || fail "the server on $1 logged no key check: $(cat "$2")"
    echo "$check"
}

# 1. Typed in the dialog, in a folder without a settings file (a new file is CP932).
mkdir "$dir/typed"
QT_QPA_PLATFORM=offscreen "$type_passphrase" "$dir/typed" "$code" "$secret" > "$dir/typed.log" 2>&1 \
    || fail "the dialog refused the passphrase: $(cat "$dir/typed.log")"
typed=$(check_of "$dir/typed.log")
[ -n "$typed" ] || fail "the dialog applied no key: $(cat "$dir/typed.log")"
# Saved at OK, the passphrase with its secure code (no exit in between).
saved=$(iconv -f CP932 -t UTF-8 "$dir/typed/talvane.ini") || fail "the dialog's file is not CP932"
echo "$saved" | grep -qx "Passphrase=\"$secret\"" || fail "the dialog did not save the passphrase: $saved"
echo "$saved" | grep -qx "SecureCode=$code" || fail "the dialog did not save the secure code: $saved"
echo "typed in the dialog: key check $typed"

# 2. Written by hand in either encoding (the section's name in that encoding too).
body=$(printf '[たるばね]\nRemotePort=0\nSecureCode=%s\nPassphrase="%s"\n' "$code" "$secret")
mkdir "$dir/cp932" "$dir/utf8"
printf '%s\n' "$body" | iconv -f UTF-8 -t CP932 > "$dir/cp932/talvane.ini"
printf '%s\n' "$body" > "$dir/utf8/talvane.ini"


for where in typed cp932 utf8; do
    for run in 1 2; do
        got=$(server_check "$dir/$where" "$dir/$where-$run.log") || { echo "$got"; exit 1; }
        echo "$where, start $run: key check $got"
        [ "$got" = "$typed" ] || fail "$where, start $run: key check $got, the dialog's was $typed"
    done
done
iconv -f UTF-8 -t UTF-8 "$dir/cp932/talvane.ini" > /dev/null 2>&1 \
    && fail "the CP932 file was rewritten in UTF-8"
grep -qx "Passphrase=\"$secret\"" "$dir/utf8/talvane.ini" || fail "the UTF-8 file lost its encoding"

# 3. A character CP932 lacks is refused in a CP932 file, which stays as it was; the message is
#    in the user's language and never shows the passphrase.
cp "$dir/cp932/talvane.ini" "$dir/before.ini"
for lang in en_US:'cannot hold' ja_JP:'保存できない'; do
    LANG=${lang%%:*}.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES= QT_QPA_PLATFORM=offscreen \
        "$type_passphrase" "$dir/cp932" "$code" "café$secret" > "$dir/refused.log" 2>&1
    rc=$?
    [ $rc -eq 1 ] || fail "a passphrase CP932 cannot hold was not refused ($rc): $(cat "$dir/refused.log")"
    grep -q "${lang#*:}" "$dir/refused.log" || fail "${lang%%:*}: the refusal did not say why: $(cat "$dir/refused.log")"
    grep -q 'café' "$dir/refused.log" && fail "the refusal showed the passphrase"
    cmp -s "$dir/before.ini" "$dir/cp932/talvane.ini" || fail "a refused passphrase changed the file"
done

# 4. The check tells keys apart: another passphrase, another check.
mkdir "$dir/other"
QT_QPA_PLATFORM=offscreen "$type_passphrase" "$dir/other" "$code" "合言葉は ひみつ" > "$dir/other.log" 2>&1 \
    || fail "the dialog refused the other passphrase: $(cat "$dir/other.log")"
other=$(check_of "$dir/other.log")
[ -n "$other" ] && [ "$other" != "$typed" ] || fail "another passphrase gave key check '$other'"
grep -a -q "$secret" "$dir"/*.log && fail "a log holds the passphrase"

# 5. A passphrase beyond the length kept is cut, never emptied: a hand-edited file whose overlong
#    passphrase is one run of UTF-8 continuation bytes must still run in secure mode (both in
#    UTF-8 files with a byte-order mark).
for case in long:'あ' run:'\x80'; do
    mkdir "$dir/${case%%:*}"
    { printf '\xef\xbb\xbf[たるばね]\nRemotePort=0\nSecureCode=%s\nPassphrase="' "$code"
      for _ in $(seq 1 300); do printf "${case#*:}"; done
      printf '"\n'; } > "$dir/${case%%:*}/talvane.ini"
    got=$(server_check "$dir/${case%%:*}" "$dir/${case%%:*}.log") || { echo "$got"; exit 1; }
    echo "overlong passphrase (${case%%:*}): key check $got"
done

# 6. OK in the dialog keeps an untouched passphrase as the file holds it, also bytes of a
#    hand-edited UTF-8 file that are no UTF-8 (the field shows them as U+FFFD): same key check
#    before and after, and the same bytes in the file.
mkdir "$dir/raw"
printf '\xef\xbb\xbf[たるばね]\nRemotePort=0\nSecureCode=%s\nPassphrase="caf\xe9 \xff"\n' "$code" \
    > "$dir/raw/talvane.ini"
before=$(server_check "$dir/raw" "$dir/raw-1.log") || { echo "$before"; exit 1; }
QT_QPA_PLATFORM=offscreen "$type_passphrase" "$dir/raw" "$code" > "$dir/raw-ok.log" 2>&1 \
    || fail "the dialog refused an untouched passphrase: $(cat "$dir/raw-ok.log")"
[ "$(check_of "$dir/raw-ok.log")" = "$before" ] \
    || fail "OK changed the key of an untouched passphrase: $(check_of "$dir/raw-ok.log"), was $before"
LC_ALL=C grep -aqF "$(printf 'Passphrase="caf\xe9 \xff"')" "$dir/raw/talvane.ini" \
    || fail "OK rewrote an untouched passphrase: $(grep -a Passphrase "$dir/raw/talvane.ini")"
echo "untouched passphrase kept: key check $before"
echo "1 passed, 0 failed"
