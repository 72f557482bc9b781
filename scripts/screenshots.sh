#!/usr/bin/env bash
# Takes the README's screenshots of the main window and the connection settings dialog under
# Xvfb with a window manager (openbox), so that the captions in the title bars show too.
# Needs: xvfb, openbox, xdotool, imagemagick. Writes docs/main-window.png and docs/dialog.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

for tool in xvfb-run openbox xdotool xwininfo import; do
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
trap 'kill "${app:-}" "${wm:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
printf '[\x82\xbd\x82\xe9\x82\xce\x82\xcb]\nWindowX=40\nWindowY=40\nVolumeMic=18\nRemoteHost=127.0.0.1\n' \
    > "$work/talvane.ini"

openbox > /dev/null 2>&1 & wm=$!
sleep 1
(cd "$work" && TALVANE_NO_SYSLOG=1 TALVANE_AUDIO=null exec "$root/build/talvane" > /dev/null 2>&1) & app=$!

wid=$(xdotool search --sync --onlyvisible --name 'v1.20' | head -1)
sleep 1.5
# The frame of the window manager sits around the client: take the frame window.
frame=$(xwininfo -id "$wid" -children | awk '/Parent window id/ {print $4}')
import -window "$frame" "$root/docs/main-window.png"

# Open the dialog with a real click on the settings button (119, 114, 60 x 14 dialog units in a
# client area of 190 x 138).
read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
xdotool mousemove --window "$wid" $((w * 149 / 190)) $((h * 121 / 138)) click 1
did=$(xdotool search --sync --onlyvisible --name '通信設定' | head -1)
sleep 1
dframe=$(xwininfo -id "$did" -children | awk '/Parent window id/ {print $4}')
import -window "$dframe" "$root/docs/dialog.png"

kill -TERM "$app"
wait "$app" || true
echo "docs/main-window.png docs/dialog.png written"
