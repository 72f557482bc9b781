#!/usr/bin/env bash
# A small internet in network namespaces, and the real program in it. A "public" namespace
# holds a STUN server (coturn, STUN only, on two addresses); homes A and B sit behind router
# namespaces that masquerade with nftables and run miniupnpd (UPnP IGD and NAT-PMP); home C
# sits behind a router that picks a new port for every destination (a symmetric NAT).
# Addresses exist only inside these namespaces and nothing is routed out of them.
#
#   upnp     a server in home A maps its port through miniupnpd over UPnP (NAT-PMP off in the
#            router), a client in home B links to router A's public address and speaks; the
#            server plays it; the mapping is listed while the server runs, outlives its 20 s
#            lease (renewed), and is gone after the server's exit
#   natpmp   the same with UPnP off in the router and NAT-PMP on
#   p2p      two clients in homes A and B, no router mapping anything, learn their public
#            address:port from STUN, are given each other's, and talk directly
#   symmetric a copy behind the symmetric NAT says so
#
# Usage: NatNamespaces.sh path/to/talvane SCENARIO. Needs root, ip, nft, miniupnpd,
# turnserver, upnpc and sox; skips (exit 77) where they or namespaces are missing. Every
# namespace and process is gone at the end, also on failure.
set -uo pipefail
talvane=${1:?usage: NatNamespaces.sh path/to/talvane upnp|natpmp|p2p|symmetric}
scenario=${2:?scenario}
skip() { echo "SKIP: $*"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/ClickOnAir.sh"
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip nft miniupnpd turnserver upnpc sox xvfb-run xdotool xwininfo; do
    command -v "$tool" > /dev/null || skip "$tool missing (scripts/install-deps.sh installs it)"
done
# ONAIR is pressed with a real click: the programs share one virtual X display, whose socket
# is a file and so reachable from every namespace.
if [ -z "${TALVANE_E2E_INNER:-}" ]; then
    export TALVANE_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi
tag="t28$$"
ip netns add "$tag-probe" 2> /dev/null || skip "network namespaces cannot be made here"
nft_ok=1
ip netns exec "$tag-probe" nft add table inet probe 2> /dev/null || nft_ok=0
ip netns del "$tag-probe"
[ $nft_ok -eq 1 ] || skip "nftables cannot be used in a namespace here (no nf_tables in the kernel?)"

work=$(mktemp -d)
pids=()
namespaces=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2> /dev/null; done
    wait 2> /dev/null
    for ns in "${namespaces[@]}"; do ip netns pids "$ns" 2> /dev/null | xargs -r kill -KILL; done
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2> /dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP
fail() {
    echo "FAIL: $*"
    for f in "$work"/*.log "$work"/*/log.txt; do [ -e "$f" ] && { echo "--- $f"; tail -25 "$f"; }; done
    exit 1
}
# wait_for SECONDS COMMAND...: polls the command every 0.2 s until it succeeds or time is up.
wait_for() {
    local limit=$(($1 * 5))
    shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.2; done
    return 1
}
in_ns() { local ns=$1; shift; ip netns exec "$tag-$ns" "$@"; }
add_ns() { ip netns add "$tag-$1" || fail "netns $1"; namespaces+=("$tag-$1"); in_ns "$1" ip link set lo up; }
# link NS1 IF1 ADDR1 NS2 IF2 ADDR2: a veth pair between two namespaces with a /24 on each end.
link() {
    ip -n "$tag-$1" link add "$2" type veth peer name "$5" netns "$tag-$4" || fail "veth $2"
    in_ns "$1" ip addr add "$3/24" dev "$2" && in_ns "$1" ip link set "$2" up
    in_ns "$4" ip addr add "$6/24" dev "$5" && in_ns "$4" ip link set "$5" up
}

# The public side: 11.0.N.0/24 per router, STUN on 11.0.9.1 and 11.0.9.2.
add_ns pub
in_ns pub sysctl -qw net.ipv4.ip_forward=1
in_ns pub ip addr add 11.0.9.1/32 dev lo && in_ns pub ip addr add 11.0.9.2/32 dev lo

# router NAME N NAT: router namespace rNAME with wan 11.0.N.2 and lan 192.168.N.1, and home
# namespace hNAME at 192.168.N.2. NAT "cone" masquerades keeping ports; "symmetric" gives
# every destination its own random port.
router() {
    local name=$1 n=$2 nat=$3
    add_ns "r$name"
    add_ns "h$name"
    link pub "r$name" "11.0.$n.1" "r$name" wan "11.0.$n.2"
    link "r$name" lan "192.168.$n.1" "h$name" eth0 "192.168.$n.2"
    in_ns "r$name" sysctl -qw net.ipv4.ip_forward=1
    in_ns "r$name" ip route add default via "11.0.$n.1"
    in_ns "h$name" ip route add default via "192.168.$n.1"
    local masq="masquerade"
    [ "$nat" = symmetric ] && masq="masquerade random"
    # miniupnpd adds its rules to the chains named in its configuration below. Unasked traffic
    # from the outside is dropped, as home routers do: also what keeps a peer's first hello
    # from leaving a connection entry that would make the router pick another port for ours.
    in_ns "r$name" nft -f - << NFT || fail "nftables in r$name"
table inet filter {
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "wan" ct state new drop
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan" $masq
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
NFT
}

# miniupnpd NAME N UPNP NATPMP: the real router daemon on router NAME's lan.
miniupnpd_on() {
    local name=$1 n=$2
    cat > "$work/r$name.conf" << CONF
ext_ifname=wan
listening_ip=lan
http_port=0
enable_upnp=$3
enable_natpmp=$4
secure_mode=yes
min_lifetime=10
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-00123456789$n
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.$n.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
    in_ns "r$name" miniupnpd -d -f "$work/r$name.conf" -P "$work/r$name.pid" > "$work/miniupnpd-$name.log" 2>&1 &
    pids+=($!)
    wait_for 10 grep -q -i "listening\|HTTP listening" "$work/miniupnpd-$name.log" \
        || fail "miniupnpd in r$name did not start"
}

stun_on() {
    in_ns pub turnserver -n --stun-only --no-cli --no-tls --no-dtls -L 11.0.9.1 -L 11.0.9.2 \
        -p 3478 --pidfile "$work/turn.pid" --userdb "$work/turndb" --log-file stdout \
        --simple-log > "$work/turnserver.log" 2>&1 &
    pids+=($!)
    wait_for 10 in_ns pub sh -c 'ss -uln | grep -q "11.0.9.2:3478"' || fail "the STUN server did not start"
}

# The mapping rules miniupnpd keeps for router NAME, and whether one forwards PORT.
mapped_rules() { in_ns "r$1" nft list chain inet filter prerouting_miniupnpd; }
# (Output is taken whole before grep -q: with pipefail, a writer cut short by grep would fail.)
is_mapped() { local rules; rules=$(mapped_rules "$1") && grep -q "dport $2 " <<< "$rules"; }

# A tone for the speaker: no text-to-speech needed.
sox -n -r 22050 -c 1 -b 16 "$work/tone.wav" synth 6 sine 440 gain -6 || fail "sox"
section=$(printf '\x82\xbd\x82\xe9\x82\xce\x82\xcb')  # the section name in CP932

# start NAME HOME ini-lines...: the real program in home namespace hHOME.
start() {
    local name=$1 home=$2
    shift 2
    mkdir -p "$work/$name"
    # A steady tone is what the capture cleaning removes as noise: these runs send it as it is.
    { echo "[$section]"; echo "WindowY=0"; echo "CleanCapture=0"; printf '%s\n' "$@"; } \
        > "$work/$name/talvane.ini"
    (cd "$work/$name" && exec ip netns exec "$tag-h$home" env -u TALVANE_NO_NAT \
        TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=wav TALVANE_AUDIO_IN="$work/tone.wav" \
        TALVANE_AUDIO_OUT="$work/$name/out.wav" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        "$talvane" > "$work/$name/log.txt" 2>&1) &
    pids+=($!)
    eval "pid_$name=$!"
}
stop() {  # NAME: as the close box would
    local pid
    eval "pid=\$pid_$1"
    kill -TERM "$pid" && wait "$pid" || fail "$1 did not exit cleanly"
}
# Clicks ONAIR in a name's window.
press_onair() {
    local pid wid w h
    eval "pid=\$pid_$1"
    wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" | head -1)
    [ -n "$wid" ] || fail "the window of $1 did not appear"
    # ONAIR sits at (119, 90), 30 x 11 dialog units, in a client area of 190 x 138.
    read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    click_onair_until_on "$wid" $((w * 134 / 190)) $((h * 95 / 138)) "$work/$1/log.txt" ||
        fail "ONAIR of $1 did not start"
}
# The program's own account of how it is reachable.
reach_line() { grep -a "reachability:" "$work/$1/log.txt" | tail -1; }
has_reach() { grep -a -q "reachability: $2" "$work/$1/log.txt"; }
# Seconds of sound above -30 dBFS in a name's playback file (44100 Hz stereo 16-bit after a
# 44-byte header; the file grows while the program runs, so its header is not trusted).
heard() {
    python3 - "$work/$1/out.wav" << 'PY'
import sys, array
data = open(sys.argv[1], "rb").read()[44:]
pcm = array.array("h", data[: len(data) // 2 * 2])
win = 882
print(f"{0.01 * sum(1 for i in range(0, len(pcm) - win, win) if max(abs(x) for x in pcm[i:i + win]) > 1000):.2f}")
PY
}
plays() { [ -s "$work/$1/out.wav" ] && [ "$(heard "$1" | tr -d .)" -gt 100 ]; }

common=("StunServers=11.0.9.1:3478 11.0.9.2:3478" "AutoListen=1")
port=$((20000 + RANDOM % 20000))

mapping_scenario() {  # UPNP NATPMP METHOD
    router A 1 cone
    router B 2 cone
    miniupnpd_on A 1 "$1" "$2"
    stun_on
    local t0
    t0=$(date +%s.%N)
    start server A "ServerMode=1" "RemotePort=$port" "Username=server" "PortMappingLease=20" "${common[@]}"
    wait_for 20 grep -a -q "mapped to 11.0.1.2:$port" "$work/server/log.txt" \
        || fail "the server did not map its port by $3: $(reach_line server)"
    echo "mapped by $3 $(python3 -c "print(f'{$(date +%s.%N) - $t0:.1f}')") s after the server started"
    wait_for 20 has_reach server "$3 11.0.1.2:$port" || fail "the server did not map its port by $3: $(reach_line server)"
    wait_for 5 is_mapped A "$port" || fail "no mapping of port $port in miniupnpd's rules: $(mapped_rules A 2>&1)"
    if [ "$1" = yes ]; then
        local listed
        listed=$(in_ns hA upnpc -l 2>&1)
        grep -q "UDP *$port->192.168.1.2:$port" <<< "$listed" \
            || fail "upnpc -l does not list the mapping: $listed"
    fi
    start client B "RemoteHost=11.0.1.2" "RemotePort=$port" "SocketBind=0" "Username=bob" \
        "WindowX=400" "PortMapping=0" "${common[@]}"
    sleep 2  # a hello or two: the client links to the server
    press_onair client
    wait_for 30 plays server || fail "the server did not play the client's speech"
    # A lease of 20 s is renewed at half time: the mapping outlives its first lease.
    sleep 25
    is_mapped A "$port" || fail "the mapping lapsed while the server ran: $(mapped_rules A 2>&1)"
    grep -a -q "port mapping renewal done" "$work/server/log.txt" || fail "no renewal"
    stop client
    stop server
    is_mapped A "$port" && fail "the mapping outlived the server: $(mapped_rules A 2>&1)"
    echo "server: $(reach_line server); played $(heard server) s of the client's tone"
}

p2p_scenario() {
    router A 1 cone
    router B 2 cone
    stun_on
    # Each learns its public address:port; the users tell each other.
    start a A "RemoteHost=11.0.9.1" "RemotePort=$port" "PortMapping=0" "${common[@]}"
    start b B "RemoteHost=11.0.9.1" "RemotePort=$port" "PortMapping=0" "${common[@]}"
    wait_for 20 has_reach a "STUN only" || fail "A learned nothing from STUN"
    wait_for 20 has_reach b "STUN only" || fail "B learned nothing from STUN"
    local addr_a addr_b
    addr_a=$(reach_line a | awk '{print $NF}')
    addr_b=$(reach_line b | awk '{print $NF}')
    stop a
    stop b
    echo "A is $addr_a, B is $addr_b"
    mv "$work/a" "$work/a-learn" && mv "$work/b" "$work/b-learn"
    local t0=$SECONDS
    start a A "RemoteHost=${addr_b%:*}" "RemotePort=${addr_b#*:}" "PortMapping=0" "${common[@]}"
    start b B "RemoteHost=${addr_a%:*}" "RemotePort=${addr_a#*:}" "PortMapping=0" "WindowX=400" "${common[@]}"
    press_onair a
    wait_for 30 plays b || fail "B did not hear A through the two NATs"
    echo "peer to peer: B played A's tone $((SECONDS - t0)) s after both started"
    stop a
    stop b
}

symmetric_scenario() {
    router C 3 symmetric
    stun_on
    start c C "RemoteHost=11.0.9.1" "RemotePort=$port" "PortMapping=0" "${common[@]}"
    wait_for 20 grep -a -q "reachability:" "$work/c/log.txt" || fail "no reachability report"
    grep -q "symmetric NAT" <<< "$(reach_line c)" || fail "the symmetric NAT went unreported: $(reach_line c)"
    echo "c: $(reach_line c)"
    stop c
}

case "$scenario" in
    upnp) mapping_scenario yes no UPnP ;;
    natpmp) mapping_scenario no yes NAT-PMP ;;
    p2p) p2p_scenario ;;
    symmetric) symmetric_scenario ;;
    *) fail "unknown scenario $scenario" ;;
esac
echo "1 passed, 0 failed"
