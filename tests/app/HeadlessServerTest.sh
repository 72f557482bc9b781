#!/bin/bash
# The headless server as a real process, configured by options only: it loads no Qt platform
# plugin, answers a client's hello on a UDP port of its own choosing with its status text, logs
# the client joining, and on SIGTERM exits 0 leaving talvane.ini in its state folder. A
# passphrase file turns secure mode on (a plain hello is then not answered); bad options and a
# taken port end it with a message and a non-zero code.
#
# HeadlessServerTest.sh PROGRAM   (the build tree's talvane, or one unpacked from the package)
set -u
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
prog=$1
dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null; done
    rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
# No display, no platform asked for, no audio backend asked for: the server needs none of them.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TALVANE_AUDIO
export TALVANE_NO_SYSLOG=1 QT_DEBUG_PLUGINS=1
fail() { echo "FAIL: $*"; exit 1; }
command -v python3 > /dev/null || { echo "SKIP: python3 missing"; exit 77; }

# Starts the server with the given options, logging to $dir/$1.log; sets $pid and $port.
start_server() {
    local name=$1
    shift
    "$prog" "$@" > "$dir/$name.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    port=""
    for _ in $(seq 1 600); do  # a minute: the key derivation is slow under the sanitizers
        port=$(sed -n 's/.*listening on UDP port \([0-9]*\).*/\1/p' "$dir/$name.log")
        [ -n "$port" ] && break
        kill -0 "$pid" 2> /dev/null || fail "$name ended early: $(cat "$dir/$name.log")"
        sleep 0.1
    done
    [ -n "$port" ] || fail "$name never said its port: $(cat "$dir/$name.log")"
    [ "$port" != 9013 ] || fail "$name took the default port"
}

# Sends hellos as a client would (once every half second, echoing the record of the last hello
# it got, which is how a client passes the server's address check) and prints the first status text
# (packet type 32) that comes back, or nothing within $3 seconds.
hello() { # port code seconds
    python3 - "$@" << 'PY'
import socket, struct, sys, time
port, code, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(0.5)
record = b"probe".ljust(17, b"\0") + bytes([1, 0, 0])
payload = record + bytes(20)
packet = struct.pack("<IBB", code, 16, 0) + struct.pack(">H", len(payload)) + payload
end = time.monotonic() + seconds
while time.monotonic() < end:
    s.sendto(packet, ("127.0.0.1", port))
    try:
        data, _ = s.recvfrom(2048)
    except socket.timeout:
        continue
    if len(data) >= 28 and data[4] == 16:
        # The server's address check: a client brings its record back in the next hello.
        payload = record + data[8:28]
        packet = struct.pack("<IBB", code, 16, 0) + struct.pack(">H", len(payload)) + payload
    if len(data) >= 8 and data[4] == 32:
        print(data[8:].split(b"\0")[0].decode("cp932"))
        break
PY
}

stop_server() { # name
    kill -TERM "$pid" || fail "$1 was gone before SIGTERM: $(cat "$dir/$1.log")"
    wait "$pid"
    local rc=$?
    [ $rc -eq 0 ] || fail "$1 exited with $rc after SIGTERM: $(cat "$dir/$1.log")"
}

# 0. --help names every option of the server.
help=$("$prog" --help) || fail "--help exited with $?"
for opt in --server --port --secure-code --passphrase-file --name --codec --state-dir; do
    echo "$help" | grep -q -- "$opt " || fail "--help does not name $opt"
done

# 1. Options only, in a state folder that does not exist yet.
start_server plain --server --port=0 --secure-code 4711 --name 'Hub ハブ' --codec opus \
    --state-dir "$dir/state"
maps=$(cat "/proc/$pid/maps")
if echo "$maps" | grep -Eq 'libq(xcb|offscreen|minimal|wayland|eglfs|linuxfb|vnc)'; then
    fail "a Qt platform plugin was loaded: $(echo "$maps" | grep -E 'libq[a-z]+\.so' | sort -u)"
fi
if grep -q 'platforms' plain.log; then
    fail "Qt looked for a platform plugin: $(grep platforms plain.log | head -3)"
fi
if echo "$maps" | grep -Eq 'libasound_module|/dev/snd'; then
    fail "a sound device was opened"
fi
grep -q 'library not loaded' plain.log && fail "the encoder library was not found: $(cat plain.log)"
status=$(hello "$port" 4711 20)
[ -n "$status" ] || fail "no status text came back: $(cat plain.log)"
echo "$status" | grep -q 'Hub ハブ' || fail "the status text lacks the server's name: $status"
echo "$status" | grep -q 'probe' || fail "the status text lacks the client: $status"
[ -z "$(hello "$port" 4712 2)" ] || fail "a hello with another secure code was answered"
for _ in $(seq 1 100); do
    grep -q 'client joined: "probe"' plain.log && break
    sleep 0.1
done
grep -q 'client joined: "probe" (127.0.0.1:' plain.log || fail "no join line: $(cat plain.log)"
# A client's name is the sender's to choose: its control bytes (an escape sequence for the
# terminal that shows the log) are not written to the log.
python3 - "$port" << 'PY'
import socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(0.5)
record = b"esc\x1b[31mred\x07".ljust(17, b"\0") + bytes([1, 0, 0])
echo = bytes(20)
for _ in range(20):
    payload = record + echo
    s.sendto(struct.pack("<IBB", 4711, 16, 0) + struct.pack(">H", len(payload)) + payload,
             ("127.0.0.1", int(sys.argv[1])))
    try:
        data = s.recv(2048)
    except socket.timeout:
        continue
    if len(data) >= 28 and data[4] == 16:
        echo = data[8:28]
    if data[4] == 32:
        break
PY
for _ in $(seq 1 100); do
    grep -q 'client joined: "esc' plain.log && break
    sleep 0.1
done
grep -q 'client joined: "esc?\[31mred?" (127.0.0.1:' plain.log \
    || fail "a name's control bytes reached the log: $(grep -a 'joined: "esc' plain.log | od -c | head)"
stop_server plain
[ "$(stat -c %a "$dir/state")" = 700 ] || fail "the state folder is not private"
ini=$(iconv -f CP932 -t UTF-8 "$dir/state/talvane.ini") || fail "no state file: $(ls -la "$dir/state")"
for line in 'ServerMode=1' 'SecureCode=4711' 'Username=Hub ハブ' 'Codec=opus' 'RemotePort=0'; do
    echo "$ini" | grep -qx "$line" || fail "the state file lacks $line: $ini"
done
[ ! -e "$dir/talvane.ini" ] || fail "settings written to the working directory"

# 2. The state file's settings stand where no option is given; a passphrase file turns secure
#    mode on, so a plain hello gets no answer, and the passphrase is never written down.
printf 'correct horse battery\n' > "$dir/pass"
chmod 600 "$dir/pass"
start_server secure --server --port 0 --passphrase-file pass --state-dir state
grep -q 'headless server "Hub ハブ".*codec opus, secure mode on' secure.log \
    || fail "the state file's name and codec or secure mode were not taken: $(cat secure.log)"
[ -z "$(hello "$port" 4711 3)" ] || fail "a plain hello was answered in secure mode"
# A second server in the same state folder would share its talvane.ini: it is refused.
timeout 30 "$prog" --server --port 0 --state-dir state > second.log 2>&1
rc=$?
[ $rc -eq 1 ] || fail "a second server in the state folder exited with $rc: $(cat second.log)"
grep -q 'another copy runs in' second.log || fail "the second server did not say why: $(cat second.log)"
stop_server secure
grep -qi 'passphrase\|correct horse' "$dir/state/talvane.ini" && fail "the passphrase was saved"

# 2b. A state file given a passphrase by hand, readable by others, is made private at start.
printf 'Passphrase="by hand"\n' >> "$dir/state/talvane.ini"
chmod 644 "$dir/state/talvane.ini"
start_server byhand --server --port 0 --state-dir state
[ "$(stat -c %a "$dir/state/talvane.ini")" = 600 ] || fail "the state file with a passphrase is $(stat -c %a "$dir/state/talvane.ini")"
grep -q 'mode was changed from 644 to 600' byhand.log || fail "no log line on tightening: $(cat byhand.log)"
stop_server byhand

# 2c. A hand-edited number that is none (50 000 digits) is logged once, shortened, and kept in
#     the file as it was; the default stands in for it.
mkdir "$dir/badini"
{ printf '[\x82\xbd\x82\xe9\x82\xce\x82\xcb]\nRemotePort=0\nSecureCode='; head -c 50000 /dev/zero | tr '\0' 9; echo; } \
    > "$dir/badini/talvane.ini"
start_server badini --server --state-dir badini
line=$(grep -a 'SecureCode "' badini.log)
[ "$(echo "$line" | wc -l)" = 1 ] || fail "the bad SecureCode was not logged once: $(cut -c1-200 badini.log)"
[ ${#line} -lt 300 ] || fail "the bad SecureCode's log line is ${#line} characters long"
echo "$line" | grep -q '(50000 bytes)' || fail "the log line does not give the value's size: $line"
[ -n "$(hello "$port" 0 20)" ] || fail "the default secure code 0 was not used"
stop_server badini
grep -q "^SecureCode=$(head -c 50000 /dev/zero | tr '\0' 9)\$" "$dir/badini/talvane.ini" \
    || fail "the bad SecureCode was not kept in the file"

# 3. Refused: a mistyped option, a server option without --server, an unreadable passphrase
#    file, a taken port. None of them leaves a process or a state file behind.
mkdir "$dir/bad" && cd "$dir/bad" || exit 1
check_refused() { # expected-code pattern args...
    local want=$1 pattern=$2
    shift 2
    timeout 30 "$prog" "$@" > out.log 2>&1
    local rc=$?
    [ $rc -eq "$want" ] || fail "talvane $* exited with $rc, not $want: $(cat out.log)"
    grep -q -- "$pattern" out.log || fail "talvane $* did not say \"$pattern\": $(cat out.log)"
}
check_refused 2 'unknown argument: --prot' --server --prot 5000
check_refused 2 '--port wants a number' --server --port 70000
check_refused 2 'add --server' --port 5000
check_refused 2 '--codec wants' --server --codec flac
check_refused 1 'cannot read the passphrase file' --server --port 0 --passphrase-file missing
# /dev/zero's first line is all NULs: no passphrase, not secure mode silently off.
check_refused 1 'holds no passphrase' --server --port 0 --passphrase-file /dev/zero
python3 -c 'import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 0))
print(s.getsockname()[1], flush=True)
time.sleep(60)' > taken &
holder=$!
pids+=("$holder")
for _ in $(seq 1 100); do [ -s taken ] && break; sleep 0.1; done
check_refused 1 'no socket could be bound' --server --port "$(cat taken)"
kill "$holder" && wait "$holder" 2> /dev/null
[ ! -e talvane.ini ] || fail "a refused start wrote settings"
echo "ok"
