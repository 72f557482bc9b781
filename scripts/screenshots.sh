#!/usr/bin/env bash
# Takes the README's screenshots of the main window (a server with 16 clients) and the connection
# settings dialog, in English, under Xvfb with a window manager (openbox), so that the captions
# in the title bars show too.
# Needs: xvfb, openbox, xdotool, imagemagick. Writes docs/main-window.png and docs/dialog.png.
set -euo pipefail
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
cd "$(dirname "$0")/.."
root=$(pwd)

for tool in xvfb-run openbox xdotool xwininfo import python3; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool: apt-get install xvfb openbox xdotool x11-utils imagemagick" >&2
        exit 1
    }
done

if [ -z "${TALVANE_SCREENSHOT_INNER:-}" ]; then
    export TALVANE_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill "${app:-}" "${wm:-}" "${sim:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
# A server on port 39013 (ServerMode=1, SocketBind=1), so that the status panel lists its clients.
printf '[\x82\xbd\x82\xe9\x82\xce\x82\xcb]\nWindowX=40\nWindowY=40\nVolumeMic=18\nRemoteHost=127.0.0.1\nRemotePort=39013\nSocketBind=1\nServerMode=1\nUsername=operator\n' \
    > "$work/talvane.ini"

openbox > /dev/null 2>&1 & wm=$!
sleep 1
# The English UI (any locale that is not Japanese).
(cd "$work" && LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 LANGUAGE=en TALVANE_NO_SYSLOG=1 \
    TALVANE_AUDIO=null exec "$root/build/talvane" > /dev/null 2>&1) & app=$!

wid=$(xdotool search --sync --onlyvisible --name 'v1.20' | head -1)
sleep 1.5

# Open the dialog with a real click on the settings button (119, 114, 60 x 14 dialog units in a
# client area of 190 x 138), before clients make the status panel grow.
read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
xdotool mousemove --window "$wid" $((w * 149 / 190)) $((h * 121 / 138)) click 1
did=$(xdotool search --sync --onlyvisible --name '^Settings$' | head -1)
sleep 1
dframe=$(xwininfo -id "$did" -children | awk '/Parent window id/ {print $4}')
import -window "$dframe" "$root/docs/dialog.png"
xdotool key --window "$did" Escape
sleep 0.5

# A full server: 16 clients, each a UDP socket of its own saying hello (LISTEN on) twice a
# second. The header: secure code (little-endian), type 16 (hello), 0, payload length
# (big-endian); the payload two presence records of 20 bytes, the own one, then a copy of the
# last hello received (the server's address check), as every client sends.
python3 - <<'PY' & sim=$!
import socket, struct, time
socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(16)]
echo = [bytes(20)] * 16
for s in socks:
    s.setblocking(False)
for _ in range(60):
    for i, s in enumerate(socks):
        try:
            while True:
                d = s.recv(65536)
                if len(d) >= 28 and d[4] == 16:
                    echo[i] = d[8:28]
        except BlockingIOError:
            pass
        rec = struct.pack("17sBBB", b"listener%02d" % (i + 1), 1, 0, 0)
        payload = rec + echo[i]
        header = struct.pack("<IBB", 0, 16, 0) + struct.pack(">H", len(payload))
        s.sendto(header + payload, ("127.0.0.1", 39013))
    time.sleep(0.5)
PY
sleep 4
# The frame of the window manager sits around the client: take the frame window.
frame=$(xwininfo -id "$wid" -children | awk '/Parent window id/ {print $4}')
import -window "$frame" "$root/docs/main-window.png"

kill "$sim" 2> /dev/null || true
kill -TERM "$app"
wait "$app" || true
echo "docs/main-window.png docs/dialog.png written"
